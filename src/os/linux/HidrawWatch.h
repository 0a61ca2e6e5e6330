// HID interface arrivals and removals on Linux: the kernel's uevents of the hidraw subsystem,
// turned into the interface paths the HID bus gives the same nodes, and posted into the watching
// thread's queue for its observer.
#ifndef ORVANE_OS_LINUX_HIDRAWWATCH_H
#define ORVANE_OS_LINUX_HIDRAWWATCH_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/DeviceNotifications.h"
#include "os/MessageQueue.h"
#include "os/linux/Uevent.h"
#include "os/linux/UeventSocket.h"

namespace os {

// Which interface paths each hidraw node stands for. They are read when the node arrives (and
// for the nodes present at the start), because sysfs no longer has them when it is removed.
class HidrawChangeTracker {
public:
    // The interface paths of a present node ("hidraw3"); empty when it cannot be read.
    using Resolver = std::function<std::vector<std::string>(const std::string& node)>;

    struct Change {
        bool arrived = false;  // else removed
        std::string path;
    };

    explicit HidrawChangeTracker(Resolver resolve) : m_resolve(std::move(resolve)) {}

    void Remember(const std::string& node);
    // The interface changes a uevent stands for; none for other subsystems and actions.
    std::vector<Change> Changes(const Uevent& event);

private:
    Resolver m_resolve;
    std::map<std::string, std::vector<std::string>> m_paths;
};

// The hidraw nodes below <sysRoot>/class/hidraw and their interface paths, as the HID bus
// names them.
std::vector<std::string> PresentHidrawNodes(const std::string& sysRoot);
std::vector<std::string> HidrawNodePaths(const std::string& sysRoot, const std::string& node);

// One watch: a uevent socket read on a thread of its own until the watch is destroyed, its changes
// told to the observer on the watching thread.
class HidrawWatch : public DeviceWatch {
public:
    HidrawWatch(DeviceObserver& observer, ThreadId watcher, std::string sysRoot);
    ~HidrawWatch() override;
    HidrawWatch(const HidrawWatch&) = delete;
    HidrawWatch& operator=(const HidrawWatch&) = delete;

    // Opens the socket and starts reading; false when the socket cannot be had.
    bool Start();
    // Queues the changes for the observer, in order; any thread. The reader's own step.
    void Tell(const std::vector<HidrawChangeTracker::Change>& changes);

private:
    void Run();

    // Outlives the watch in changes still queued; cleared when the watch ends, so that they
    // reach no one.
    struct Target {
        explicit Target(DeviceObserver* o) : observer(o) {}
        std::atomic<DeviceObserver*> observer;
    };

    const std::shared_ptr<Target> m_target;
    const ThreadId m_watcher;
    const std::string m_sysRoot;
    HidrawChangeTracker m_tracker;
    UeventSocket m_socket;
    int m_stopFd = -1;
    std::thread m_thread;
};

}  // namespace os

#endif  // ORVANE_OS_LINUX_HIDRAWWATCH_H
