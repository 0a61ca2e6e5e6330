// Marks from any thread become reports on the coalescer's thread, on the manual clock.
#include "os/ChangeCoalescer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "os/NetworkChanges.h"
#include "support/ManualClock.h"
#include "support/PollUntil.h"

namespace {

using testing_support::PollUntil;

class ChangeCoalescerTest : public ::testing::Test {
protected:
    // Polls in real time, because the report is counted on another thread. The test for at least n
    // lets an extra report through; ReportsStayAt and the plain comparisons of m_reports catch
    // that one.
    bool ReportsReach(int n) {
        return PollUntil([&] { return m_reports.load() >= n; }, std::chrono::seconds(5));
    }
    // A negative: bounded and short, the clock standing still.
    bool ReportsStayAt(int n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return m_reports.load() == n;
    }
    // The thread waits out a hold-off on the clock, or waits for a mark.
    bool HoldingOff() {
        // Checked before each Advance: time moved before the thread has begun its wait would not
        // count towards the hold-off, and the thread would then wait for an advance that nobody
        // makes.
        return PollUntil([&] { return m_clock->Waiters() == 1; });
    }
    bool Idle() {
        return PollUntil([&] { return m_clock->Waiters() == 0; });
    }

    // The order of these members matters: the coalescer is made last and destroyed first, so its
    // thread finds the manual clock in place and its callback can count into m_reports until the
    // end.
    testing_support::ScopedManualClock m_clock;
    std::atomic<int> m_reports{0};
    std::unique_ptr<os::ChangeCoalescer> m_coalescer =
        std::make_unique<os::ChangeCoalescer>([this] { ++m_reports; });
};

TEST_F(ChangeCoalescerTest, AStormFromManyThreadsIsReportedOncePerHoldOff) {
    m_coalescer->Mark();
    ASSERT_TRUE(ReportsReach(1)) << "the first mark at once";
    ASSERT_TRUE(HoldingOff());

    std::vector<std::thread> markers;
    for (int t = 0; t < 4; ++t) {
        markers.emplace_back([this] {
            for (int i = 0; i < 100; ++i) {
                m_coalescer->Mark();
            }
        });
    }
    for (std::thread& t : markers) {
        t.join();
    }
    // The 400 marks all fall into the first hold-off, so they may add one report when it ends and
    // none before.
    EXPECT_TRUE(ReportsStayAt(1)) << "held off while the clock stands";

    m_clock->Advance(os::kReportHoldOff);
    EXPECT_TRUE(ReportsReach(2)) << "the storm, once";
    // The second report starts a hold-off of its own. No mark falls into it, so its end brings the
    // thread back to waiting for a mark without a third report.
    ASSERT_TRUE(HoldingOff());
    m_clock->Advance(os::kReportHoldOff);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_reports.load(), 2) << "nothing was left over";

    m_coalescer->Mark();
    EXPECT_TRUE(ReportsReach(3)) << "after a quiet hold-off: at once";
}

TEST_F(ChangeCoalescerTest, DestructionEndsAHoldOffAtOnceAndNoReportFollows) {
    m_coalescer->Mark();
    ASSERT_TRUE(ReportsReach(1));
    ASSERT_TRUE(HoldingOff());
    m_coalescer->Mark();  // would be reported when the hold-off ends
    const auto before = std::chrono::steady_clock::now();
    m_coalescer.reset();
    // The clock is not advanced here, so a destructor that waited out the hold-off would not
    // return.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(m_reports.load(), 1);
}

}  // namespace
