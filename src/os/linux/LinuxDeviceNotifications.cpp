// Linux: HID interface changes from the kernel's hidraw uevents, posted into the watching
// thread's own queue.
#include <memory>

#include "os/DeviceNotifications.h"
#include "os/linux/HidrawWatch.h"
#include "os/linux/LinuxThreadQueues.h"

namespace os {
namespace {

class LinuxDeviceNotifications : public DeviceNotifications {
public:
    std::unique_ptr<DeviceWatch> WatchHidInterfaces(DeviceObserver& observer) override {
        linux_backend::EnsureOwnQueue();
        auto watch =
            std::make_unique<HidrawWatch>(observer, linux_backend::CurrentThreadId(), "/sys");
        // Without a uevent socket the watch tells nothing, as a failed registration on Windows.
        watch->Start();
        return watch;
    }
};

}  // namespace

template <>
std::shared_ptr<DeviceNotifications> CreateDefault<DeviceNotifications>() {
    return std::make_shared<LinuxDeviceNotifications>();
}

}  // namespace os
