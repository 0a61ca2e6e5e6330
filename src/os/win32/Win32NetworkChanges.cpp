// NotifyIpInterfaceChange and NotifyUnicastIpAddressChange for IPv4. The system's callbacks
// only mark a change; the coalescer's thread reports it, then holds off, so a storm is reported
// once per hold-off whatever its rate. Cancelling waits for a callback in progress, and the
// coalescer is destroyed after it, so no report runs after the watch is gone.
// Order matters: the IP helper declarations need the socket definitions first.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <netioapi.h>

#include <functional>
#include <memory>
#include <utility>

#include "os/ChangeCoalescer.h"
#include "os/NetworkChanges.h"

namespace os {
namespace {

class Win32Watch : public NetworkChangeWatch {
public:
    explicit Win32Watch(std::function<void()> onChange) : m_coalescer(std::move(onChange)) {}

    bool Register() {
        if (NotifyIpInterfaceChange(AF_INET, &Win32Watch::OnInterface, this, FALSE,
                                    &m_interfaceHandle) != NO_ERROR) {
            m_interfaceHandle = nullptr;
        }
        if (NotifyUnicastIpAddressChange(AF_INET, &Win32Watch::OnAddress, this, FALSE,
                                         &m_addressHandle) != NO_ERROR) {
            m_addressHandle = nullptr;
        }
        return m_interfaceHandle != nullptr || m_addressHandle != nullptr;
    }

    ~Win32Watch() override {
        if (m_interfaceHandle != nullptr) {
            CancelMibChangeNotify2(m_interfaceHandle);
        }
        if (m_addressHandle != nullptr) {
            CancelMibChangeNotify2(m_addressHandle);
        }
    }

private:
    static VOID NETIOAPI_API_ OnInterface(PVOID context, PMIB_IPINTERFACE_ROW,
                                          MIB_NOTIFICATION_TYPE type) {
        if (type != MibInitialNotification) {
            static_cast<Win32Watch*>(context)->m_coalescer.Mark();
        }
    }
    static VOID NETIOAPI_API_ OnAddress(PVOID context, PMIB_UNICASTIPADDRESS_ROW,
                                        MIB_NOTIFICATION_TYPE type) {
        if (type != MibInitialNotification) {
            static_cast<Win32Watch*>(context)->m_coalescer.Mark();
        }
    }

    ChangeCoalescer m_coalescer;
    HANDLE m_interfaceHandle = nullptr;
    HANDLE m_addressHandle = nullptr;
};

class Win32NetworkChanges : public NetworkChanges {
public:
    std::unique_ptr<NetworkChangeWatch> Watch(std::function<void()> onChange) override {
        auto watch = std::make_unique<Win32Watch>(std::move(onChange));
        if (!watch->Register()) {
            return nullptr;
        }
        return watch;
    }
};

}  // namespace

template <>
std::shared_ptr<NetworkChanges> CreateDefault<NetworkChanges>() {
    return std::make_shared<Win32NetworkChanges>();
}

}  // namespace os
