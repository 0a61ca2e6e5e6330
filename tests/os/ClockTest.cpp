/*
 * Checks the manual clock by blocking a second thread on it, waiting until the clock counts that
 * thread as a waiter, and then advancing time or making the condition true. The count has to come
 * first: an advance made before the wait began would not count towards it, and the join would
 * hang. WaitFor returns what the condition says at the end, so false means that the time ran out.
 * One last test runs the real clock through the same call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/ManualClock.h"

using namespace std::chrono_literals;
using testing_support::ManualClock;

TEST(ManualClock, TimedWaitEndsOnlyWhenTimeIsAdvancedPastTheDeadline) {
    ManualClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    // Starts as the opposite of what is expected, so the final check also proves that WaitFor
    // returned and was stored.
    bool result = true;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = clock.WaitFor(lock, cv, 1500ms, [] { return false; });
        done = true;
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(1499ms);
    std::this_thread::sleep_for(5ms);
    // 1499 of 1500 ms have passed; the short real sleep gives a waiter that ended too early the
    // time to show it.
    EXPECT_FALSE(done.load());
    clock.Advance(1ms);
    waiter.join();
    EXPECT_FALSE(result);
}

TEST(ManualClock, TimedWaitEndsAtOnceWhenTheConditionComesTrue) {
    ManualClock clock;
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    bool result = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = clock.WaitFor(lock, cv, 5s, [&] { return flag; });
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    {
        // The flag changes under the waiter's mutex, or the notification could fall between its
        // check and its sleep and be lost.
        std::lock_guard<std::mutex> lock(m);
        flag = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(ManualClock, SleepLastsUntilAdvanced) {
    ManualClock clock;
    const auto start = clock.Now();
    std::thread sleeper([&] { clock.SleepFor(2000ms); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(2000ms);
    sleeper.join();
    EXPECT_EQ(clock.Now() - start, 2000ms);
    EXPECT_EQ(clock.Waiters(), 0);
}

TEST(SteadyClock, WaitsInRealTime) {
    os::SteadyClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.WaitFor(lock, cv, 20ms, [] { return false; }));
    // Only the lower bound is checked, as a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}
