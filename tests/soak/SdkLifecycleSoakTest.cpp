// Many SDK objects made and destroyed in a row, with notifications arriving meanwhile: no
// leak (LeakSanitizer), no race (ThreadSanitizer), no hang (the watchdog).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/NetworkChanges.h"
#include "os/PhysicalAdapters.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakeNetworkChanges.h"
#include "support/FakePhysicalAdapters.h"
#include "support/LogCapture.h"
#include "support/PollUntil.h"
#include "support/Watchdog.h"

using namespace testing_support;

namespace {

TEST(SdkLifecycleSoak, AThousandSdksWithoutTheServiceComeAndGo) {
    auto table = std::make_shared<FakeAdapterTable>();
    table->AddAdapter("{LAN}", 1, "10.0.1.1");
    table->AddAdapter("{WIFI}", 2, "10.0.2.1", os::kIfTypeIeee80211);
    auto changes = std::make_shared<FakeNetworkChanges>();
    os::ScopedOverride<os::AdapterTable> tableOverride(table);
    os::ScopedOverride<os::PhysicalAdapters> physical(std::make_shared<FakePhysicalAdapters>());
    os::ScopedOverride<os::DeviceTree> devices(std::make_shared<FakeDeviceTree>());
    os::ScopedOverride<os::NetworkChanges> changesOverride(changes);
    LogCapture log;

    // Changes and their notifications keep coming, with quiet gaps longer than the monitor's
    // settling time, so woken cycles run and report while objects go.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (uint32_t n = 0; !stop; ++n) {
            table->Update([n](AdapterTableState& s) {
                s.adapters[0].ipAddresses = {"10.0.1." + std::to_string(1 + n % 200)};
            });
            changes->Fire();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });

    constexpr int kCycles = 1000;
    std::atomic<int> reported{0};
    {
        Watchdog watchdog("an OrvaneSDK construct/destroy cycle", std::chrono::seconds(30));
        for (int i = 0; i < kCycles; ++i) {
            auto sdk = std::make_unique<OrvaneSDK>(
                [&reported](const std::list<NetworkInfo>&) { ++reported; }, false);
            if (i % 2 == 0) {
                EXPECT_EQ(sdk->GetNetworkInfos().size(), 2u);
            }
            if (i % 100 == 0) {
                // Now and then one lives long enough for a woken cycle to report.
                const int before = reported.load();
                PollUntil([&] { return reported != before; }, std::chrono::seconds(5),
                          std::chrono::milliseconds(1));
            }
            sdk.reset();
            watchdog.Pet();
        }
    }
    stop = true;
    churn.join();

    EXPECT_EQ(changes->WatchesMade(), kCycles);
    EXPECT_EQ(changes->LiveWatches(), 0);
    EXPECT_EQ(log.Count("Thread started"), static_cast<size_t>(kCycles));
    EXPECT_EQ(log.Count("Thread quit"), static_cast<size_t>(kCycles));
    EXPECT_GE(reported.load(), kCycles / 100) << "woken cycles reported the changes";
}

}  // namespace
