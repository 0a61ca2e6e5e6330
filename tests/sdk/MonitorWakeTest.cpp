// The system's change notification brings the monitor's cycles forward, on the manual clock:
// a first change at once, a storm at a bounded rate with its last state reported, and the
// device test at the polling pace whatever the traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mqtt/Eventually.h"
#include "sdk/MonitorFixture.h"
#include "sdk/MonitorPacing.h"
#include "sdk/OrvaneSDKImpl.h"

using testing_support::AdapterTableState;
using testing_support::Eventually;
using testing_support::MonitorFixture;
using testing_support::Notifications;

namespace {

using std::chrono::milliseconds;
constexpr auto kGap = milliseconds(100);  // the least gap between cycles

class MonitorWakeTest : public MonitorFixture {
protected:
    void SetUp() override {
        m_table->AddAdapter("{LAN}", 1, "10.0.1.1");
        OrvaneSDK::Impl::s_pollCounter = 0;
    }

    int Reads() const { return m_table->Snapshot().adapterReads; }
    void SetIp(const std::string& ip) {
        m_table->Update([&](AdapterTableState& s) { s.adapters[0].ipAddresses = {ip}; });
    }

    // The clock does not move: only a notification can bring a cycle. Waits until that cycle
    // is over and the monitor pauses again.
    void ExpectCycleWithoutTime(int readsBefore) {
        EXPECT_TRUE(Eventually([&] { return Reads() == readsBefore + 1; })) << "no cycle came";
        EXPECT_TRUE(m_manual->WaitForWaiters(1));
    }

    // Proves that no cycle starts within step: a read would be held.
    void ExpectNoCycleWithin(milliseconds step) {
        m_table->HoldReads();
        m_manual->Advance(step);
        EXPECT_FALSE(m_table->WaitForHeldRead(milliseconds(100)));
        m_table->ReleaseReads();
    }
    // Moves the clock by step and proves that exactly then a cycle starts.
    void ExpectCycleAfter(milliseconds step) {
        if (step > milliseconds(1)) {
            ExpectNoCycleWithin(step - milliseconds(1));
        }
        const int before = Reads();
        m_manual->Advance(milliseconds(1));
        ExpectCycleWithoutTime(before);
    }
};

TEST_F(MonitorWakeTest, TheFirstChangeAfterQuietStartsACycleAtOnce) {
    const struct {
        const char* when;
        bool duringCycle;
    } cases[] = {{"while the monitor pauses", false}, {"while a polling cycle runs", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        SetIp("10.0.1.1");
        Notifications notifications;
        const int pausesBefore = PausesSoFar();
        OrvaneSDK sdk(notifications.Callback(), false);
        AwaitCycleEnd(pausesBefore);
        SetIp("10.0.1.2");
        if (c.duringCycle) {
            // The cycle cannot tell whether its read came after the change: one more cycle
            // follows at once.
            m_table->HoldReads();
            m_manual->Advance(kPollPause);
            ASSERT_TRUE(m_table->WaitForHeldRead());
            SetIp("10.0.1.3");
            for (int i = 0; i < 20; ++i) {
                m_changes->Fire();
            }
            const int readsBefore = Reads();
            m_table->ReleaseReads();
            ExpectCycleWithoutTime(readsBefore + 1);  // the held read, then one more
            ASSERT_EQ(notifications.Count(), 1u);
            EXPECT_EQ(notifications.Last().front().ip, "10.0.1.3");
        } else {
            const int readsBefore = Reads();
            for (int i = 0; i < 20; ++i) {
                m_changes->Fire();
            }
            ExpectCycleWithoutTime(readsBefore);
            ASSERT_EQ(notifications.Count(), 1u) << "the burst is reported once";
            EXPECT_EQ(notifications.Last().front().ip, "10.0.1.2");
        }
        ExpectNoCycleWithin(kGap);  // nothing of the burst is left over
    }
}

// Changes every 10 ms for two seconds: a cycle per gap, each reporting what it read, and the
// trailing one the storm's last state; then the polling pace again.
TEST_F(MonitorWakeTest, AStormRunsAtMostTenCyclesASecondAndItsLastChangeIsReported) {
    Notifications notifications;
    const int pausesBefore = PausesSoFar();
    OrvaneSDK sdk(notifications.Callback(), false);
    AwaitCycleEnd(pausesBefore);
    m_manual->Advance(kPollPause / 3);

    int readsBefore = Reads();
    SetIp("10.0.2.0");
    m_changes->Fire();
    ExpectCycleWithoutTime(readsBefore);  // the leading edge
    const milliseconds step(10);
    int ip = 0;
    for (int window = 0; window < 20; ++window) {
        SCOPED_TRACE("window " + std::to_string(window));
        readsBefore = Reads();
        m_table->HoldReads();
        for (milliseconds t{0}; t < kGap; t += step) {
            SetIp("10.0.2." + std::to_string(++ip));
            m_changes->Fire();
            EXPECT_FALSE(m_table->WaitForHeldRead(milliseconds(t == milliseconds(0) ? 50 : 1)))
                << "a cycle within the gap, " << t.count() << " ms in";
            m_manual->Advance(step);
        }
        m_table->ReleaseReads();
        ExpectCycleWithoutTime(readsBefore);
        EXPECT_EQ(notifications.Last().front().ip, "10.0.2." + std::to_string(ip));
    }
    EXPECT_EQ(notifications.Count(), 21u) << "one list per cycle, none repeated";

    // The storm is over: what follows is polling, with nothing more to report.
    ExpectNoCycleWithin(kGap);
    NextCycle();
    EXPECT_EQ(notifications.Count(), 21u);
}

// A notification every 200 ms, each answered at once: the device test still runs on every
// fourth polling cycle, so the v-machine flag follows the board device within four periods.
TEST_F(MonitorWakeTest, TheDeviceTestKeepsThePollingPaceUnderSteadyNotifications) {
    m_devices->SetDevices(os::kUsbDeviceClass, {});
    const int pausesBefore = PausesSoFar();
    OrvaneSDK::Impl monitor(false);
    AwaitCycleEnd(pausesBefore);
    ASSERT_EQ(m_devices->Reads(os::kUsbDeviceClass), 1) << "the first cycle tests";
    ASSERT_FALSE(monitor.IsVMachine());

    const milliseconds every(200);
    const milliseconds plugAt(3000);
    milliseconds now{0};
    milliseconds flagAt{-1};
    for (; now < milliseconds(30000); now += every) {
        // Steps of the notification period, each with the cycles it brings.
        for (milliseconds t{0}; t < every; t += kGap) {
            const int before = Reads();
            m_manual->Advance(kGap);
            // A polling cycle may be due in this step.
            if (Eventually([&] { return Reads() != before; }, milliseconds(2))) {
                ASSERT_TRUE(m_manual->WaitForWaiters(1));
            }
        }
        if (now + every == plugAt) {
            m_devices->SetDevices(os::kUsbDeviceClass,
                                  {{L"", L"USB\\VID_2A7D&PID_0F26", L"", L""}});
        }
        const int before = Reads();
        m_changes->Fire();
        ExpectCycleWithoutTime(before);
        if (flagAt < milliseconds(0) && monitor.IsVMachine()) {
            flagAt = now + every;
        }
    }
    ASSERT_GE(flagAt, plugAt) << "the flag never followed the device";
    EXPECT_LE(flagAt - plugAt, 4 * kPollPause + 2 * kGap);
    // 30 s of polling: a device test about every 6 s, not one per fourth notification.
    const int tests = m_devices->Reads(os::kUsbDeviceClass);
    EXPECT_GE(tests, 5);
    EXPECT_LE(tests, 6);
}

TEST_F(MonitorWakeTest, WithoutNotificationsTheMonitorOnlyPolls) {
    m_changes->SetAvailable(false);
    const int pausesBefore = PausesSoFar();
    auto monitor = std::make_unique<OrvaneSDK::Impl>(false);
    AwaitCycleEnd(pausesBefore);
    ExpectNoCycleWithin(kPollPause - milliseconds(1));
    NextCycle();
    EXPECT_EQ(Reads(), 3) << "the initial picture and two cycles";
    monitor.reset();  // ends the pause at once, as ever
    EXPECT_EQ(m_log.WithMessage("Thread quit").size(), 1u);
}

TEST_F(MonitorWakeTest, NoNotificationReachesAMonitorBeingDestroyed) {
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        while (!stop) {
            m_changes->Fire();
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto monitor = std::make_unique<OrvaneSDK::Impl>(false);
        EXPECT_EQ(m_changes->LiveWatches(), 1);
        monitor.reset();
        EXPECT_EQ(m_changes->LiveWatches(), 0);
    }
    stop = true;
    notifier.join();
    EXPECT_EQ(m_changes->WatchesMade(), 20);
}

}  // namespace
