// Every sleep, wait and time-out of the system goes through this clock, so tests drive time.
#ifndef ORVANE_OS_CLOCK_H
#define ORVANE_OS_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "os/Platform.h"

#ifndef _WIN32
#include <poll.h>
#endif

namespace os {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint Now() = 0;
    virtual void SleepFor(Duration duration) = 0;
    // Waits on cv (lock held by the caller) until pred() holds or the deadline passes on this
    // clock. Returns pred(). Whoever makes pred() true notifies cv under the same mutex.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           TimePoint deadline, const std::function<bool()>& pred) = 0;

    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& pred) {
        return WaitUntil(lock, cv, Now() + timeout, pred);
    }

#ifndef _WIN32
    // poll() with the deadline on this clock: how many of fds are ready, 0 once the deadline
    // has passed, -1 on an error other than an interruption.
    virtual int Poll(pollfd* fds, nfds_t count, TimePoint deadline) = 0;
#endif
};

// The steady clock of the machine; the default on both targets.
class SteadyClock : public Clock {
public:
    TimePoint Now() override;
    void SleepFor(Duration duration) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline, const std::function<bool()>& pred) override;
#ifndef _WIN32
    int Poll(pollfd* fds, nfds_t count, TimePoint deadline) override;
#endif
};

template <>
std::shared_ptr<Clock> CreateDefault<Clock>();

inline void SleepMs(long ms) {
    Get<Clock>()->SleepFor(std::chrono::milliseconds(ms));
}

}  // namespace os

#endif  // ORVANE_OS_CLOCK_H
