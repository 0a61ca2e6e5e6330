// The build's own device notifications, with the watches made and ended recorded. Making a watch
// can be held, to catch a thread before it watches, or refused. A test tells the newest watch's
// observer of HID interface changes on the watching thread, as the system would, through the
// watched message queue.
#ifndef ORVANE_TESTS_RECORDINGDEVICENOTIFICATIONS_H
#define ORVANE_TESTS_RECORDINGDEVICENOTIFICATIONS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "os/DeviceNotifications.h"
#include "support/WatchedMessageQueue.h"

namespace testing_support {

class RecordingDeviceNotifications : public os::DeviceNotifications {
public:
    // Without a queue, nothing can be told.
    explicit RecordingDeviceNotifications(std::shared_ptr<WatchedMessageQueue> queue = nullptr);

    std::unique_ptr<os::DeviceWatch> WatchHidInterfaces(os::DeviceObserver& observer) override;

    // Making a watch waits until released, or fails.
    void HoldCreation();
    void ReleaseCreation();
    bool WaitForHeldCreation(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void RefuseCreation();

    // Watches made and not yet ended; watches made in all.
    size_t Open() const;
    size_t Made() const;

    // Tell the newest open watch, once there is one (real time, bounded); false when none came.
    bool Arrive(const std::string& path);
    bool Remove(const std::string& path);
    // The system closes the watch.
    bool Close();

    struct Book;

private:
    bool Tell(const std::function<void(os::DeviceObserver&)>& what);

    std::shared_ptr<os::DeviceNotifications> m_real;
    std::shared_ptr<WatchedMessageQueue> m_queue;
    std::shared_ptr<Book> m_book;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_RECORDINGDEVICENOTIFICATIONS_H
