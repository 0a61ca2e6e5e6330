// NotifyIpInterfaceChange and NotifyUnicastIpAddressChange for IPv4. The system's callbacks
// only mark a change, which wakes the monitor when it listens; during a storm it does not, so
// marks cost a flag whatever their rate.
//
// The callbacks come on the system's threads, and may come before a registration returns its
// handle: they use nothing but the marks, which exist before the first registration. Cancelling
// waits for a callback in progress, so it is never done on a callback's thread nor while
// holding what a callback takes (the marks' lock); the marks are destroyed after both cancels.
// A registration that answers success without a handle (Wine's stub) counts as failed.
#include "os/win32/Win32NetworkChanges.h"

#include "os/ChangeMarks.h"

namespace os {
namespace win32_backend {
namespace {

class Win32Watch : public NetworkChangeWatch {
public:
    explicit Win32Watch(const IpChangeApi& api) : m_api(api) {}

    bool Register() {
        if (m_api.notifyInterface(AF_INET, &Win32Watch::OnInterface, this, FALSE,
                                  &m_interfaceHandle) != NO_ERROR) {
            m_interfaceHandle = nullptr;
        }
        if (m_api.notifyAddress(AF_INET, &Win32Watch::OnAddress, this, FALSE, &m_addressHandle) !=
            NO_ERROR) {
            m_addressHandle = nullptr;
        }
        return m_interfaceHandle != nullptr || m_addressHandle != nullptr;
    }

    ~Win32Watch() override {
        if (m_interfaceHandle != nullptr) {
            m_api.cancel(m_interfaceHandle);
        }
        if (m_addressHandle != nullptr) {
            m_api.cancel(m_addressHandle);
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

    const IpChangeApi m_api;
    ChangeMarks m_marks;
    HANDLE m_interfaceHandle = nullptr;
    HANDLE m_addressHandle = nullptr;
};

class Win32NetworkChanges : public NetworkChanges {
public:
    explicit Win32NetworkChanges(const IpChangeApi& api) : m_api(api) {}

    std::unique_ptr<NetworkChangeWatch> Watch() override {
        auto watch = std::make_unique<Win32Watch>(m_api);
        if (!watch->Register()) {
            return nullptr;
        }
        return watch;
    }

private:
    const IpChangeApi m_api;
};

}  // namespace

IpChangeApi SystemIpChangeApi() {
    IpChangeApi api;
    api.notifyInterface = &NotifyIpInterfaceChange;
    api.notifyAddress = &NotifyUnicastIpAddressChange;
    api.cancel = &CancelMibChangeNotify2;
    return api;
}

std::shared_ptr<NetworkChanges> MakeNetworkChanges(const IpChangeApi& api) {
    return std::make_shared<Win32NetworkChanges>(api);
}

}  // namespace win32_backend

template <>
std::shared_ptr<NetworkChanges> CreateDefault<NetworkChanges>() {
    return win32_backend::MakeNetworkChanges(win32_backend::SystemIpChangeApi());
}

}  // namespace os
