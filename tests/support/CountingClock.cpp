#include "support/CountingClock.h"

#include <thread>

namespace testing_support {

bool CountingClock::WaitForWaits(int n, std::chrono::milliseconds realLimit) {
    const auto giveUp = std::chrono::steady_clock::now() + realLimit;
    while (m_waits.load() < n) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace testing_support
