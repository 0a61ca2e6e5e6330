// The cost of one adapter enumeration and of one monitor cycle, on the machine's own adapters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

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

// A woken run sleeps before each iteration, as a cycle after a change on a quiet machine does,
// and leaves the sleep out of the time: caches and the CPU's state are then as they are for
// such a cycle, not as in a hot loop.
void SleepUntimedIfWoken(benchmark::State& state, bool woken) {
    if (woken) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
    }
}

// The monitor's thread runs its first cycle and then parks in its pause on a clock that never
// moves; the benchmark runs the cycles meanwhile. Every fourth one includes the device test,
// as on the monitor's own thread.
void MonitorCycle(benchmark::State& state, bool woken) {
    auto clock = std::make_shared<testing_support::ManualClock>();
    os::ScopedOverride<os::Clock> parked(clock);
    OrvaneSDK::Impl monitor(false);
    if (!clock->WaitForWaiters(1)) {
        state.SkipWithError("the monitor thread did not park");
        return;
    }
    for (auto _ : state) {
        SleepUntimedIfWoken(state, woken);
        monitor.RunCycle();
    }
}
void BM_MonitorCycle(benchmark::State& state) {
    MonitorCycle(state, false);
}
BENCHMARK(BM_MonitorCycle)->Unit(benchmark::kMicrosecond);
void BM_MonitorCycleWoken(benchmark::State& state) {
    MonitorCycle(state, true);
}
BENCHMARK(BM_MonitorCycleWoken)->Unit(benchmark::kMicrosecond)->Iterations(100);

#ifndef _WIN32
// The floor of a cycle on Linux, hot and woken: the interface list with its
// addresses, and the route table.
void BareSources(benchmark::State& state, bool woken) {
    std::string line;
    for (auto _ : state) {
        SleepUntimedIfWoken(state, woken);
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
void BM_BareSources(benchmark::State& state) {
    BareSources(state, false);
}
BENCHMARK(BM_BareSources)->Unit(benchmark::kMicrosecond);
void BM_BareSourcesWoken(benchmark::State& state) {
    BareSources(state, true);
}
BENCHMARK(BM_BareSourcesWoken)->Unit(benchmark::kMicrosecond)->Iterations(100);
#endif

}  // namespace

BENCHMARK_MAIN();
