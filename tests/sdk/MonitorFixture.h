// Runs a monitor against fakes of the adapter table, the physical-adapter test and the device
// tree, on a manual clock: a test steps the monitor one cycle at a time.
#ifndef ORVANE_TESTS_SDK_MONITORFIXTURE_H
#define ORVANE_TESTS_SDK_MONITORFIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/PhysicalAdapters.h"
#include "sdk/OrvaneSDKImpl.h"
#include "support/CountingClock.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakeNetworkChanges.h"
#include "support/FakePhysicalAdapters.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace testing_support {

// Records every list the monitor hands to the client.
class Notifications {
public:
    std::function<void(const std::list<NetworkInfo>&)> Callback() {
        return [this](const std::list<NetworkInfo>& networks) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lists.push_back(networks);
        };
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lists.size();
    }
    std::list<NetworkInfo> Last() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lists.empty() ? std::list<NetworkInfo>() : m_lists.back();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::list<NetworkInfo>> m_lists;
};

// The clock part alone, for monitors on real adapters.
class MonitorClockFixture : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kPollPause{1500};

    // Every monitor cycle ends in one pause on the clock: the first cycle of a new monitor
    // is over when one more pause has begun than before it was made.
    int PausesSoFar() const { return m_clock->Waits(); }
    void AwaitCycleEnd(int pausesBefore) { ASSERT_TRUE(m_clock->WaitForWaits(pausesBefore + 1)); }
    // Ends the current pause and waits until the cycle after it is over.
    void NextCycle() {
        const int before = PausesSoFar();
        m_manual->Advance(kPollPause);
        AwaitCycleEnd(before);
    }

    std::shared_ptr<ManualClock> m_manual = std::make_shared<ManualClock>();
    std::shared_ptr<CountingClock> m_clock = std::make_shared<CountingClock>(m_manual);
    os::ScopedOverride<os::Clock> m_clockOverride{m_clock};
    // Notifications come only when the test fires them: a change elsewhere on the machine
    // must not add cycles.
    std::shared_ptr<FakeNetworkChanges> m_changes = std::make_shared<FakeNetworkChanges>();
    os::ScopedOverride<os::NetworkChanges> m_changesOverride{m_changes};
    LogCapture m_log;
};

class MonitorFixture : public MonitorClockFixture {
protected:
    std::shared_ptr<FakeAdapterTable> m_table = std::make_shared<FakeAdapterTable>();
    std::shared_ptr<FakePhysicalAdapters> m_physical = std::make_shared<FakePhysicalAdapters>();
    std::shared_ptr<FakeDeviceTree> m_devices = std::make_shared<FakeDeviceTree>();
    os::ScopedOverride<os::AdapterTable> m_tableOverride{m_table};
    os::ScopedOverride<os::PhysicalAdapters> m_physicalOverride{m_physical};
    os::ScopedOverride<os::DeviceTree> m_devicesOverride{m_devices};

    // Makes this PC a v machine (the board's USB device present) or not, for the next object's
    // first device test.
    void SetVMachine(bool vMachine) {
        m_devices->SetDevices(
            os::kUsbDeviceClass,
            vMachine ? std::vector<os::DeviceProperties>{{L"", L"USB\\VID_2A7D&PID_0F26", L"", L""}}
                     : std::vector<os::DeviceProperties>{});
        OrvaneSDK::Impl::s_pollCounter = 0;
    }
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_SDK_MONITORFIXTURE_H
