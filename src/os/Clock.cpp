#include "os/Clock.h"

#include <thread>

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

template <>
std::shared_ptr<Clock> CreateDefault<Clock>() {
    return std::make_shared<SteadyClock>();
}

}  // namespace os
