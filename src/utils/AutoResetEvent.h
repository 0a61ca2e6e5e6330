// An auto-reset event: Set lets exactly one wait return (now or later), and the wait consumes
// the signal. Waits run on the seam's clock, so tests drive their time-outs.
#ifndef ORVANE_UTILS_AUTORESETEVENT_H
#define ORVANE_UTILS_AUTORESETEVENT_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace OrvaneUtils {

class AutoResetEvent {
public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    // True when the event was signalled (and is reset again), false on time-out.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

}  // namespace OrvaneUtils

#endif  // ORVANE_UTILS_AUTORESETEVENT_H
