#include "support/ManualClock.h"

#ifndef _WIN32
#include <errno.h>
#endif

#include "support/PollUntil.h"

namespace testing_support {

namespace {
// How often a wait on a foreign condition variable looks at the manual time again. Only the
// latency of noticing an Advance depends on it, never a result.
constexpr auto kPollSlice = std::chrono::microseconds(500);

struct WaiterCount {
    explicit WaiterCount(std::atomic<int>& count) : m_count(count) { ++m_count; }
    ~WaiterCount() { --m_count; }
    std::atomic<int>& m_count;
};
}  // namespace

ManualClock::TimePoint ManualClock::Now() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

void ManualClock::SleepFor(Duration duration) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const TimePoint until = m_now + duration;
    WaiterCount counted(m_waiters);
    m_advanced.wait(lock, [&] { return m_now >= until; });
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& pred) {
    WaiterCount counted(m_waiters);
    while (!pred()) {
        if (Now() >= deadline) {
            return pred();
        }
        cv.wait_for(lock, kPollSlice);
    }
    return true;
}

#ifndef _WIN32
int ManualClock::Poll(pollfd* fds, nfds_t count, TimePoint deadline) {
    WaiterCount counted(m_waiters);
    for (;;) {
        // Descriptors wake the wait at once; the manual time is looked at every millisecond.
        const int ready = poll(fds, count, 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready != 0 || Now() >= deadline) {
            return ready;
        }
    }
}
#endif

void ManualClock::Advance(Duration step) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += step;
    }
    m_advanced.notify_all();
}

bool ManualClock::WaitForWaiters(int n, std::chrono::milliseconds realLimit) {
    return PollUntil([this, n] { return m_waiters.load() >= n; }, realLimit);
}

}  // namespace testing_support
