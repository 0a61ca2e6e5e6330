// A clock that moves only when the test says so. Waits on it return when the test advances
// past their deadline (or their condition comes true), so a 5 s time-out costs no real time.
#ifndef ORVANE_TESTS_MANUALCLOCK_H
#define ORVANE_TESTS_MANUALCLOCK_H

#include <atomic>
#include <chrono>
#include <memory>

#include "os/Clock.h"

namespace testing_support {

class ManualClock : public os::Clock {
public:
    TimePoint Now() override;
    void SleepFor(Duration duration) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline, const std::function<bool()>& pred) override;
#ifndef _WIN32
    int Poll(pollfd* fds, nfds_t count, TimePoint deadline) override;
#endif

    void Advance(Duration step);
    // Threads currently blocked in a timed wait or sleep on this clock.
    int Waiters() const {
        return m_waiters.load();
    }
    // Blocks (in real time, bounded) until at least n threads wait on this clock.
    bool WaitForWaiters(int n, std::chrono::milliseconds realLimit = std::chrono::seconds(10));

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_advanced;
    TimePoint m_now{std::chrono::hours(1)};
    std::atomic<int> m_waiters{0};
};

// Installs a fresh manual clock as the process clock for the scope's lifetime.
class ScopedManualClock {
public:
    ScopedManualClock() : m_clock(std::make_shared<ManualClock>()), m_override(m_clock) {}
    ManualClock& operator*() { return *m_clock; }
    ManualClock* operator->() { return m_clock.get(); }

private:
    std::shared_ptr<ManualClock> m_clock;
    os::ScopedOverride<os::Clock> m_override;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_MANUALCLOCK_H
