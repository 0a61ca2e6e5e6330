// A thread that watches HID interface changes and pumps its message queue, recording what its
// observer is told, until it is stopped or its watch is closed. The watch is made and ended on
// that thread, as the owner of a watch must.
#ifndef ORVANE_TESTS_WATCHINGTHREAD_H
#define ORVANE_TESTS_WATCHINGTHREAD_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/DeviceNotifications.h"
#include "os/MessageQueue.h"

namespace testing_support {

class WatchingThread : public os::DeviceObserver {
public:
    using MakeWatch = std::function<std::unique_ptr<os::DeviceWatch>(os::DeviceObserver&)>;

    struct Told {
        enum Kind { Arrived, Removed, Closed } kind;
        std::string path;
        bool onTheWatchingThread;
        bool operator==(const Told& o) const {
            return kind == o.kind && path == o.path && onTheWatchingThread == o.onTheWatchingThread;
        }
    };

    // By default the build's own device notifications make the watch.
    explicit WatchingThread(MakeWatch make = nullptr);
    ~WatchingThread() override;
    WatchingThread(const WatchingThread&) = delete;
    WatchingThread& operator=(const WatchingThread&) = delete;

    bool Watching() const { return m_watching; }
    os::ThreadId Id() const { return m_id; }
    // Ends the loop, and the watch on its thread, and joins.
    void Stop();
    // Blocks (real time, bounded) until the observer was told this many things.
    bool WaitForTold(size_t count) const;
    std::vector<Told> ToldSoFar() const;

    void OnHidInterfaceArrived(const std::string& path) override;
    void OnHidInterfaceRemoved(const std::string& path) override;
    void OnWatchClosed() override;

private:
    void Record(Told::Kind kind, const std::string& path);

    mutable std::mutex m_mutex;
    std::vector<Told> m_told;
    bool m_watching = false;
    os::ThreadId m_id = 0;
    std::thread::id m_threadId;
    std::thread m_thread;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_WATCHINGTHREAD_H
