// A clock that passes everything to another clock and counts the timed waits that begin. The
// monitor ends each cycle with one wait, so a test knows a cycle is over when the next wait
// has begun.
#ifndef ORVANE_TESTS_COUNTINGCLOCK_H
#define ORVANE_TESTS_COUNTINGCLOCK_H

#include <atomic>
#include <chrono>
#include <memory>

#include "os/Clock.h"

namespace testing_support {

class CountingClock : public os::Clock {
public:
    explicit CountingClock(std::shared_ptr<os::Clock> inner) : m_inner(std::move(inner)) {}

    TimePoint Now() override { return m_inner->Now(); }
    void SleepFor(Duration duration) override { m_inner->SleepFor(duration); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline, const std::function<bool()>& pred) override {
        ++m_waits;
        return m_inner->WaitUntil(lock, cv, deadline, pred);
    }
#ifndef _WIN32
    int Poll(pollfd* fds, nfds_t count, TimePoint deadline) override {
        ++m_waits;
        return m_inner->Poll(fds, count, deadline);
    }
#endif

    int Waits() const {
        return m_waits.load();
    }
    // Blocks (in real time, bounded) until at least n waits have begun.
    bool WaitForWaits(int n, std::chrono::milliseconds realLimit = std::chrono::seconds(10));

private:
    std::shared_ptr<os::Clock> m_inner;
    std::atomic<int> m_waits{0};
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_COUNTINGCLOCK_H
