// The monitor's memory does not grow with the number of cycles it has run.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/NetworkChanges.h"
#include "os/PhysicalAdapters.h"
#include "sdk/OrvaneSDKImpl.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakeNetworkChanges.h"
#include "support/FakePhysicalAdapters.h"
#include "support/ManualClock.h"

using namespace testing_support;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kCannotMeasure =
    "a sanitizer's own bookkeeping (quarantine, shadow) dominates the resident size";
#elif defined(_WIN32)
constexpr const char* kCannotMeasure = "the resident size is read from /proc";
#else
// Null lets the test run; a text from one of the other branches becomes its skip message.
constexpr const char* kCannotMeasure = nullptr;
#endif

// Resident set size in bytes, from /proc/self/statm (pages).
long long ResidentBytes() {
    // The first two fields are the total and the resident size. If the file cannot be opened both
    // stay 0, and so does the result.
    std::ifstream statm("/proc/self/statm");
    long long sizePages = 0;
    long long residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * 4096;
}

TEST(MonitorMemorySoak, TenThousandCyclesCostNoMoreResidentMemoryThanAHundred) {
    if (kCannotMeasure != nullptr) {
        GTEST_SKIP() << kCannotMeasure;
    }
    auto table = std::make_shared<FakeAdapterTable>();
    table->AddAdapter("{LAN}", 1, "10.0.1.1");
    table->AddAdapter("{LAN2}", 2, "10.0.2.1");
    table->AddAdapter("{WIFI}", 3, "10.0.3.1", os::kIfTypeIeee80211);
    auto clock = std::make_shared<ManualClock>();
    // The overrides are in place before the monitor is constructed and, being declared earlier,
    // are removed after it is destroyed.
    os::ScopedOverride<os::Clock> clockOverride(clock);
    os::ScopedOverride<os::AdapterTable> tableOverride(table);
    os::ScopedOverride<os::PhysicalAdapters> physical(std::make_shared<FakePhysicalAdapters>());
    os::ScopedOverride<os::DeviceTree> devices(std::make_shared<FakeDeviceTree>());
    os::ScopedOverride<os::NetworkChanges> changes(std::make_shared<FakeNetworkChanges>());

    OrvaneSDK::Impl monitor(false);
    int reported = 0;
    monitor.RegisterNetworkNotify([&reported](const std::list<NetworkInfo>&) { ++reported; });
    // The monitor's own thread parks in its pause on a clock that does not move; the cycles
    // run here, every other one with a change to store and report.
    ASSERT_TRUE(clock->WaitForWaiters(1));
    // The range is half-open, so the two calls below run 10000 cycles in all. The address
    // alternates with the parity of i, also from 99 to 100 where the calls meet, so from i = 1 on
    // each cycle finds a different address from the one before.
    auto runCycles = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            table->Update([i](AdapterTableState& s) {
                s.adapters[0].ipAddresses = {i % 2 == 0 ? "10.0.1.1" : "10.0.1.2"};
            });
            monitor.RunCycle();
        }
    };
    // The first hundred cycles let one-time allocations and growing buffers settle, so they do not
    // count as growth.
    runCycles(0, 100);
    const long long after100 = ResidentBytes();
    runCycles(100, 10000);
    const long long after10000 = ResidentBytes();

    // Without this, a monitor that did nothing in its cycles would pass the memory check.
    EXPECT_GE(reported, 9990) << "the cycles stored and reported changes";
    // 64 KiB over 9900 cycles is about 6.6 bytes a cycle, so even a small leak in each one goes
    // over it. The difference is signed, and a shrinking process passes.
    EXPECT_LE(after10000 - after100, 64 * 1024)
        << "after 100 cycles: " << after100 << " bytes, after 10000: " << after10000;
}

}  // namespace
