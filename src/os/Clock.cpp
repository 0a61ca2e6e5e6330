/*
 * Implements the clock with the machine's steady clock, the standard library's waits and poll(),
 * and supplies it as the default for Get<Clock>().
 */
#include "os/Clock.h"

#include <algorithm>
#include <thread>

#ifndef _WIN32
#include <errno.h>

#include <climits>
#endif

namespace os {

Clock::TimePoint SteadyClock::Now() {
    return std::chrono::steady_clock::now();
}

void SteadyClock::SleepFor(Duration duration) {
    std::this_thread::sleep_for(duration);
}

bool SteadyClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& pred) {
    return cv.wait_until(lock, deadline, pred);
}

#ifndef _WIN32
int SteadyClock::Poll(pollfd* fds, nfds_t count, TimePoint deadline) {
    for (;;) {
        // Taken anew each round, so an interrupted poll resumes with the time left, not the full
        // wait.
        const TimePoint now = Now();
        // Rounded up, so the wait never ends before the deadline; at the deadline, ready
        // descriptors still count.
        const long long ms =
            now >= deadline ? 0
                            : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // poll() takes its time-out as an int, so a wait beyond INT_MAX ms (about 24.8 days) runs
        // in several rounds; a round that ends early with 0 loops again.
        const int ready = poll(fds, count, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready != 0 || ms == 0 || Now() >= deadline) {
            return ready;
        }
    }
}
#endif

template <>
std::shared_ptr<Clock> CreateDefault<Clock>() {
    return std::make_shared<SteadyClock>();
}

}  // namespace os
