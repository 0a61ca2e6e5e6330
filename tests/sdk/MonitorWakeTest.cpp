// The system's change notification cuts the monitor's pause short, on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "mqtt/Eventually.h"
#include "sdk/MonitorFixture.h"
#include "sdk/OrvaneSDKImpl.h"

using testing_support::AdapterTableState;
using testing_support::Eventually;
using testing_support::MonitorFixture;
using testing_support::Notifications;

namespace {

constexpr std::chrono::milliseconds kSettle{10};

class MonitorWakeTest : public MonitorFixture {
protected:
    void SetUp() override {
        m_table->AddAdapter("{LAN}", 1, "10.0.1.1");
        OrvaneSDK::Impl::s_pollCounter = 0;
    }

    int Reads() const { return m_table->Snapshot().adapterReads; }

    // Steps the clock in settle-sized steps until a cycle has read the adapters once more and
    // the monitor is back in its pause. Returns how much clock time that took.
    std::chrono::milliseconds DriveToNextRead() {
        const int before = Reads();
        std::chrono::milliseconds advanced{0};
        while (Reads() == before && advanced < 2 * kPollPause) {
            EXPECT_TRUE(m_manual->WaitForWaiters(1));
            if (Eventually([&] { return Reads() != before; }, std::chrono::milliseconds(2))) {
                break;
            }
            m_manual->Advance(kSettle);
            advanced += kSettle;
        }
        EXPECT_TRUE(m_manual->WaitForWaiters(1));
        return advanced;
    }

    // A change notification, and the early cycle it brings.
    void WokenCycle() {
        m_changes->Fire();
        EXPECT_LT(DriveToNextRead(), kPollPause);
    }

    // Proves that no cycle starts within step: a read would be held.
    void ExpectNoCycleWithin(std::chrono::milliseconds step) {
        m_table->HoldReads();
        m_manual->Advance(step);
        EXPECT_FALSE(m_table->WaitForHeldRead(std::chrono::milliseconds(100)));
        m_table->ReleaseReads();
    }
};

TEST_F(MonitorWakeTest, ABurstOfNotificationsRunsOneCycleEarly) {
    const struct {
        const char* when;
        bool duringCycle;
    } cases[] = {{"while the monitor pauses", false}, {"while a cycle runs", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        m_table->Update([](AdapterTableState& s) { s.adapters[0].ipAddresses = {"10.0.1.1"}; });
        Notifications notifications;
        const int pausesBefore = PausesSoFar();
        OrvaneSDK sdk(notifications.Callback(), false);
        AwaitCycleEnd(pausesBefore);
        m_table->Update([](AdapterTableState& s) { s.adapters[0].ipAddresses = {"10.0.1.2"}; });

        if (c.duringCycle) {
            m_table->HoldReads();
            m_manual->Advance(kPollPause);
            ASSERT_TRUE(m_table->WaitForHeldRead());
            for (int i = 0; i < 20; ++i) {
                m_changes->Fire();
            }
            m_table->ReleaseReads();
            ASSERT_TRUE(Eventually([&] { return notifications.Count() == 1; }));
        } else {
            for (int i = 0; i < 20; ++i) {
                m_changes->Fire();
            }
        }
        const int readsBefore = Reads();
        EXPECT_LT(DriveToNextRead(), std::chrono::milliseconds(100)) << "no full pause";
        EXPECT_EQ(Reads(), readsBefore + 1);
        ASSERT_EQ(notifications.Count(), 1u) << "the change is reported once";
        EXPECT_EQ(notifications.Last().front().ip, "10.0.1.2");

        ExpectNoCycleWithin(kSettle);  // nothing of the burst is left over
        // The pause after an early cycle is a whole one.
        m_table->HoldReads();
        m_manual->Advance(kPollPause - kSettle);
        EXPECT_TRUE(m_table->WaitForHeldRead());
        m_table->ReleaseReads();
    }
}

TEST_F(MonitorWakeTest, EarlyCyclesDoNotSpeedUpTheDeviceTest) {
    m_devices->SetDevices(os::kUsbDeviceClass, {{L"", L"USB\\VID_2A7D&PID_0F26", L"", L""}});
    const int pausesBefore = PausesSoFar();
    OrvaneSDK::Impl monitor(false);
    AwaitCycleEnd(pausesBefore);
    ASSERT_EQ(m_devices->Reads(os::kUsbDeviceClass), 1) << "the first cycle tests";

    // 'w': a notification brings a cycle forward; 'f': a cycle after a whole pause. Only the
    // latter count: the fourth of them tests again.
    const struct {
        char cycle;
        int deviceReads;
    } steps[] = {{'w', 1}, {'f', 1}, {'w', 1}, {'w', 1}, {'f', 1},
                 {'f', 1}, {'w', 1}, {'f', 2}, {'w', 2}};
    int reads = Reads();
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(1, step.cycle) + " after " + std::to_string(reads) + " reads");
        if (step.cycle == 'w') {
            WokenCycle();
        } else {
            NextCycle();
        }
        ASSERT_EQ(Reads(), ++reads);
        EXPECT_EQ(m_devices->Reads(os::kUsbDeviceClass), step.deviceReads);
    }
    EXPECT_EQ(OrvaneSDK::Impl::s_pollCounter.load(), 5u);
}

TEST_F(MonitorWakeTest, WithoutNotificationsTheMonitorOnlyPolls) {
    m_changes->SetAvailable(false);
    const int pausesBefore = PausesSoFar();
    auto monitor = std::make_unique<OrvaneSDK::Impl>(false);
    AwaitCycleEnd(pausesBefore);
    ExpectNoCycleWithin(kPollPause - std::chrono::milliseconds(1));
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
