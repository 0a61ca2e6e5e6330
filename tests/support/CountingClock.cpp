/*
 * Polls the wait counter until it reaches n or the real-time limit passes.
 */
#include "support/CountingClock.h"

#include "support/PollUntil.h"

namespace testing_support {

bool CountingClock::WaitForWaits(int n, std::chrono::milliseconds realLimit) {
    return PollUntil([this, n] { return m_waits.load() >= n; }, realLimit);
}

}  // namespace testing_support
