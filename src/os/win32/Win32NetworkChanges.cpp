// NotifyIpInterfaceChange and NotifyUnicastIpAddressChange for IPv4. The system's callbacks
// only mark a change; a thread of the watch reports it, then holds off, so a storm is reported
// once per hold-off whatever its rate. Cancelling waits for a callback in progress, and the
// thread is joined after it, so none runs after the watch is gone.
// Order matters: the IP helper declarations need the socket definitions first.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <netioapi.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/Clock.h"
#include "os/NetworkChanges.h"

namespace os {
namespace {

class Win32Watch : public NetworkChangeWatch {
public:
    explicit Win32Watch(std::function<void()> onChange) : m_onChange(std::move(onChange)) {}

    bool Register() {
        m_thread = std::thread(&Win32Watch::Run, this);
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
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    static VOID NETIOAPI_API_ OnInterface(PVOID context, PMIB_IPINTERFACE_ROW,
                                          MIB_NOTIFICATION_TYPE type) {
        if (type != MibInitialNotification) {
            static_cast<Win32Watch*>(context)->Mark();
        }
    }
    static VOID NETIOAPI_API_ OnAddress(PVOID context, PMIB_UNICASTIPADDRESS_ROW,
                                        MIB_NOTIFICATION_TYPE type) {
        if (type != MibInitialNotification) {
            static_cast<Win32Watch*>(context)->Mark();
        }
    }

    void Mark() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed = true;
        // During the hold-off the thread is not woken: it looks when the hold-off ends.
        if (m_idle) {
            m_cv.notify_one();
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_idle = true;
            m_cv.wait(lock, [this] { return m_changed || m_stopping; });
            m_idle = false;
            if (m_stopping) {
                return;
            }
            m_changed = false;
            lock.unlock();
            m_onChange();
            lock.lock();
            if (os::Get<os::Clock>()->WaitFor(lock, m_cv, kReportHoldOff,
                                              [this] { return m_stopping; })) {
                return;
            }
        }
    }

    std::function<void()> m_onChange;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_changed = false;
    bool m_idle = false;
    bool m_stopping = false;
    std::thread m_thread;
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
