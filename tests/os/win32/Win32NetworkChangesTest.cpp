// The Win32 change watch over a stand-in for the IP Helper's notifications (Wine's answer
// success and register nothing): registrations that fail in each way, callbacks on other
// threads during registration, while a wait listens and while the watch is destroyed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "FakeIpChange.h"
#include "os/win32/Win32NetworkChanges.h"

namespace {

using std::chrono::milliseconds;
using win32_test::FakeIpChange;

os::Clock::TimePoint In(milliseconds from) {
    return os::Get<os::Clock>()->Now() + from;
}

std::unique_ptr<os::NetworkChangeWatch> WatchOver(FakeIpChange&) {
    return os::win32_backend::MakeNetworkChanges(FakeIpChange::Api())->Watch();
}

TEST(Win32NetworkChanges, AWatchNeedsOneRegistrationWithAHandleAndCancelsWhatItGot) {
    const FakeIpChange::Registration ok;
    FakeIpChange::Registration refused;
    refused.result = ERROR_NOT_SUPPORTED;
    FakeIpChange::Registration noHandle;
    noHandle.handle = false;
    const struct {
        const char* what;
        FakeIpChange::Registration interfaces;
        FakeIpChange::Registration addresses;
        bool watch;
        int cancels;
    } cases[] = {
        {"both registered", ok, ok, true, 2},
        {"interfaces refused", refused, ok, true, 1},
        {"addresses refused", ok, refused, true, 1},
        {"both refused", refused, refused, false, 0},
        {"success without handles", noHandle, noHandle, false, 0},
        {"one without a handle", noHandle, ok, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeIpChange fake;
        fake.Script(c.interfaces, c.addresses);
        auto watch = WatchOver(fake);
        EXPECT_EQ(static_cast<bool>(watch), c.watch);
        EXPECT_EQ(fake.Taken().registrations, 2);
        watch.reset();
        const FakeIpChange::Counts counts = fake.Taken();
        EXPECT_EQ(counts.cancels, c.cancels);
        EXPECT_EQ(counts.cancelsOfNull, 0);
        EXPECT_EQ(counts.cancelsOfUnknown, 0) << "a failed registration's handle was cancelled";
        EXPECT_EQ(fake.LiveCount(), 0u);
    }
}

TEST(Win32NetworkChanges, CallbacksBeforeTheHandleIsReturnedCountOnlyForAChange) {
    const struct {
        const char* what;
        std::vector<MIB_NOTIFICATION_TYPE> callbacks;
        bool marked;
    } cases[] = {
        {"the initial notification", {MibInitialNotification}, false},
        {"a change", {MibParameterNotification}, true},
        {"the initial notification, then an added address",
         {MibInitialNotification, MibAddInstance},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeIpChange fake;
        FakeIpChange::Registration during;
        during.callbacks = c.callbacks;
        fake.Script(during, during);
        auto watch = WatchOver(fake);
        ASSERT_TRUE(watch);
        EXPECT_EQ(fake.Taken().callbacks, 2 * static_cast<int>(c.callbacks.size()));
        EXPECT_EQ(watch->WaitUntil(In(milliseconds(0)), true), c.marked);
        // Taken in by the wait that returned for it: the next one waits.
        EXPECT_FALSE(watch->WaitUntil(In(milliseconds(0)), true));
    }
}

TEST(Win32NetworkChanges, AChangeOnTheSystemsThreadEndsTheListeningWaitAndAReadTakesItIn) {
    FakeIpChange fake;
    auto watch = WatchOver(fake);
    ASSERT_TRUE(watch);
    auto waiting = std::async(std::launch::async,
                              [&] { return watch->WaitUntil(In(std::chrono::hours(1)), true); });
    fake.Fire(MibAddInstance);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());

    fake.Fire(MibDeleteInstance);
    fake.Fire(MibInitialNotification);
    watch->BeforeRead();
    EXPECT_FALSE(watch->WaitUntil(In(milliseconds(0)), true)) << "the read took the change in";
    fake.Fire(MibInitialNotification);
    EXPECT_FALSE(watch->WaitUntil(In(milliseconds(0)), true));
}

TEST(Win32NetworkChanges, InterruptEndsTheWaitAndEveryLaterOneAtOnce) {
    FakeIpChange fake;
    auto watch = WatchOver(fake);
    ASSERT_TRUE(watch);
    auto waiting = std::async(std::launch::async,
                              [&] { return watch->WaitUntil(In(std::chrono::hours(1)), true); });
    const auto before = std::chrono::steady_clock::now();
    watch->Interrupt();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    fake.Fire(MibParameterNotification);
    EXPECT_FALSE(watch->WaitUntil(In(std::chrono::hours(1)), true));
    EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
}

// The system's callbacks are in progress when the watch is destroyed, and call into it only
// while it cancels: the cancel waits for them, so the watch must hold nothing they take.
TEST(Win32NetworkChanges, DestroyedDuringCallbacksItWaitsForThemAndNoneComesAfter) {
    FakeIpChange fake;
    auto watch = WatchOver(fake);
    ASSERT_TRUE(watch);
    fake.Hold(MibParameterNotification);
    auto destroyed = std::async(std::launch::async, [&] { watch.reset(); });
    ASSERT_TRUE(fake.WaitForWaitingCancel());
    EXPECT_EQ(destroyed.wait_for(milliseconds(20)), std::future_status::timeout)
        << "the watch went before the system's callback returned";
    fake.Release();
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(12)), std::future_status::ready);
    const FakeIpChange::Counts counts = fake.Taken();
    EXPECT_EQ(counts.callbacks, 2);
    EXPECT_EQ(counts.cancels, 2);
    EXPECT_GE(counts.cancelsThatWaited, 1);
    EXPECT_EQ(counts.cancelsTimedOut, 0) << "a callback waited for what the cancel held";
    EXPECT_EQ(counts.cancelsFromCallback, 0);
    EXPECT_EQ(fake.LiveCount(), 0u);
    fake.Fire(MibParameterNotification);
    EXPECT_EQ(fake.Taken().callbacks, 2) << "a callback came after the cancel";
}

}  // namespace
