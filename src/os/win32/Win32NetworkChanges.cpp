// NotifyIpInterfaceChange and NotifyUnicastIpAddressChange for IPv4. The system's callbacks
// only mark a change, which wakes the monitor when it listens; during a storm it does not, so
// marks cost a flag whatever their rate. Cancelling waits for a callback in progress, and the
// marks are destroyed after it.
// Order matters: the IP helper declarations need the socket definitions first.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <netioapi.h>

#include <memory>

#include "os/ChangeMarks.h"
#include "os/NetworkChanges.h"

namespace os {
namespace {

class Win32Watch : public NetworkChangeWatch {
public:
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

    bool WaitUntil(Clock::TimePoint deadline, bool listen) override {
        return m_marks.WaitUntil(deadline, listen);
    }
    void BeforeRead() override { m_marks.BeforeRead(); }
    void Interrupt() override { m_marks.Interrupt(); }

private:
    static VOID NETIOAPI_API_ OnInterface(PVOID context, PMIB_IPINTERFACE_ROW,
                                          MIB_NOTIFICATION_TYPE type) {
        if (type != MibInitialNotification) {
            static_cast<Win32Watch*>(context)->m_marks.Mark();
        }
    }
    static VOID NETIOAPI_API_ OnAddress(PVOID context, PMIB_UNICASTIPADDRESS_ROW,
                                        MIB_NOTIFICATION_TYPE type) {
        if (type != MibInitialNotification) {
            static_cast<Win32Watch*>(context)->m_marks.Mark();
        }
    }

    ChangeMarks m_marks;
    HANDLE m_interfaceHandle = nullptr;
    HANDLE m_addressHandle = nullptr;
};

class Win32NetworkChanges : public NetworkChanges {
public:
    std::unique_ptr<NetworkChangeWatch> Watch() override {
        auto watch = std::make_unique<Win32Watch>();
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
