// Linux: windows of our own queues, and HID notifications from the kernel's hidraw uevents.
#include <map>
#include <memory>
#include <mutex>

#include "os/DeviceNotifications.h"
#include "os/linux/HidrawWatch.h"
#include "os/linux/LinuxWindows.h"

namespace os {
namespace {

class LinuxDeviceNotifications : public DeviceNotifications {
public:
    bool RegisterWindowClass(const wchar_t* className, WindowProc proc) override {
        return linux_backend::RegisterWindowClass(className, proc);
    }

    WindowHandle CreateHiddenWindow(const wchar_t* className) override {
        return linux_backend::CreateWindowOfClass(className);
    }

    bool DestroyWindow(WindowHandle window) override {
        return linux_backend::DestroyOwnWindow(window);
    }

    DeviceNotifyHandle RegisterHidNotifications(WindowHandle window) override {
        auto watch = std::make_unique<HidrawWatch>(window, "/sys");
        if (!watch->Start()) {
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        const DeviceNotifyHandle handle = m_next++;
        m_watches[handle] = std::move(watch);
        return handle;
    }

    bool UnregisterNotifications(DeviceNotifyHandle registration) override {
        std::unique_ptr<HidrawWatch> watch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_watches.find(registration);
            if (it == m_watches.end()) {
                return false;
            }
            watch = std::move(it->second);
            m_watches.erase(it);
        }
        // Joined outside the lock: its thread never takes it, but other registrations may.
        watch.reset();
        return true;
    }

private:
    std::mutex m_mutex;
    DeviceNotifyHandle m_next = 1;
    std::map<DeviceNotifyHandle, std::unique_ptr<HidrawWatch>> m_watches;
};

}  // namespace

template <>
std::shared_ptr<DeviceNotifications> CreateDefault<DeviceNotifications>() {
    return std::make_shared<LinuxDeviceNotifications>();
}

}  // namespace os
