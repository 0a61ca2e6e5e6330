// The cost of one adapter enumeration and of one monitor cycle, on the machine's own adapters.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#ifndef _WIN32
#include <ifaddrs.h>
#endif

#include "OrvaneSDK.h"
#include "network/DeviceInfoHelper.h"
#include "sdk/OrvaneSDKImpl.h"
#include "support/ManualClock.h"

namespace {

void BM_GetNetworks(benchmark::State& state) {
    for (auto _ : state) {
        NetworkInfoList list;
        NetworkUtils::GetNetworks(list, nullptr, nullptr);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_GetNetworks)->Unit(benchmark::kMicrosecond);

void BM_DeviceTest(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(DeviceInfoHelper::IsVMachine());
    }
}
BENCHMARK(BM_DeviceTest)->Unit(benchmark::kMicrosecond);

// The monitor's thread runs its first cycle and then parks in its pause on a clock that never
// moves; the benchmark runs the cycles meanwhile. Every fourth one includes the device test,
// as on the monitor's own thread.
void BM_MonitorCycle(benchmark::State& state) {
    auto clock = std::make_shared<testing_support::ManualClock>();
    os::ScopedOverride<os::Clock> parked(clock);
    OrvaneSDK::Impl monitor(false);
    if (!clock->WaitForWaiters(1)) {
        state.SkipWithError("the monitor thread did not park");
        return;
    }
    for (auto _ : state) {
        monitor.RunCycle();
    }
}
BENCHMARK(BM_MonitorCycle)->Unit(benchmark::kMicrosecond);

#ifndef _WIN32
// The floor of a cycle on Linux: the interface list with its addresses, and the route table.
void BM_BareSources(benchmark::State& state) {
    std::string line;
    for (auto _ : state) {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            freeifaddrs(list);
        }
        std::ifstream routes("/proc/net/route");
        size_t lines = 0;
        while (std::getline(routes, line)) {
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_BareSources)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
