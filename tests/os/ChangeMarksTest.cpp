/*
 * Checks a wait that can be ended by a mark, by its deadline on the clock or by an interrupt, and
 * returns true only for a mark. A helper runs the wait on a second thread and returns once the
 * manual clock counts it as waiting, so the test marks, interrupts or advances at a known point.
 * Waits made directly on the test's thread have to end at once, since nobody else would move the
 * clock.
 */
#include "os/ChangeMarks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/ManualClock.h"

namespace {

using std::chrono::milliseconds;

class ChangeMarksTest : public ::testing::Test {
protected:
    os::Clock::TimePoint In(milliseconds from) { return m_clock->Now() + from; }
    // Waits on another thread; the clock moves only when the test says.
    std::future<bool> Wait(milliseconds deadline, bool listen) {
        // The deadline is fixed before the thread starts, so it does not depend on when that
        // thread gets to run.
        const os::Clock::TimePoint at = In(deadline);
        auto wait = std::async(std::launch::async, [=] { return m_marks.WaitUntil(at, listen); });
        EXPECT_TRUE(m_clock->WaitForWaiters(1));
        return wait;
    }
    static bool Ended(std::future<bool>& wait) {
        return wait.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }

    testing_support::ScopedManualClock m_clock;
    os::ChangeMarks m_marks;
};

TEST_F(ChangeMarksTest, AMarkEndsAListeningWait) {
    auto wait = Wait(milliseconds(1000), true);
    m_marks.Mark();
    ASSERT_TRUE(Ended(wait));
    EXPECT_TRUE(wait.get());
    m_marks.Mark();
    m_marks.Mark();
    EXPECT_TRUE(m_marks.WaitUntil(In(milliseconds(1000)), true)) << "marked before: at once";
    // A deadline of now makes the wait a mere query. The wait before it used up both marks, so
    // nothing is left to find.
    EXPECT_FALSE(m_marks.WaitUntil(In(milliseconds(0)), true)) << "many marks, one change";
}

TEST_F(ChangeMarksTest, MarksWhileNobodyListensWaitForTheNextListenerUnlessAReadTookThemIn) {
    auto wait = Wait(milliseconds(100), false);
    m_marks.Mark();
    // These 20 ms are real time while the manual clock stands, so the deadline cannot be what ends
    // the wait.
    EXPECT_EQ(wait.wait_for(milliseconds(20)), std::future_status::timeout) << "not woken";
    m_clock->Advance(milliseconds(100));
    ASSERT_TRUE(Ended(wait));
    EXPECT_FALSE(wait.get());
    EXPECT_TRUE(m_marks.WaitUntil(In(milliseconds(0)), true)) << "kept for the listener";

    m_marks.Mark();
    m_marks.BeforeRead();
    // BeforeRead clears what was marked up to then, since the read that follows sees those changes
    // anyway.
    EXPECT_FALSE(m_marks.WaitUntil(In(milliseconds(0)), true)) << "the read took it in";
}

TEST_F(ChangeMarksTest, InterruptEndsEveryWaitForGood) {
    auto wait = Wait(milliseconds(1000), false);
    m_marks.Interrupt();
    ASSERT_TRUE(Ended(wait));
    EXPECT_FALSE(wait.get());
    m_marks.Mark();
    // The clock stands still and a mark is pending, so this returns false at once only if the
    // interrupt lasts and outranks the mark.
    EXPECT_FALSE(m_marks.WaitUntil(In(milliseconds(1000)), true));
}

}  // namespace
