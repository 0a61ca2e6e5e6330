// Bounded real-time polling, for what a test can only look at again and again (another thread's
// progress, a broker, the kernel). Only how soon a change is noticed depends on the step, never
// a result: the condition gets one last look at the limit.
#ifndef ORVANE_TESTS_POLLUNTIL_H
#define ORVANE_TESTS_POLLUNTIL_H

#include <chrono>
#include <thread>

namespace testing_support {

template <class Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::microseconds step = std::chrono::microseconds(200)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return condition();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace testing_support

#endif  // ORVANE_TESTS_POLLUNTIL_H
