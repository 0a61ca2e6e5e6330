// The SDK as a process of its own, for the side-by-side measurements of orvane_bench_peers:
//   SdkPeer watch NAME...  a monitor that counts NAME... as physical adapters; prints
//                          "<monotonic ns> <first ip or ->" per list the client is told, and for
//                          each byte read from stdin the cycles since the last such request
//                          ("<monotonic ns> cycle" each), then "<monotonic ns> dumped"
//   SdkPeer scale          times monitor cycles (as its thread runs them, from a change
//                          watch's picture; and dumping, as a thread without one does) and
//                          the bare sources (getifaddrs and the route
//                          table), each for about a second of CPU time: lines
//                          "<what> <calls> <thread cpu ns> <user ns> <system ns>"
#include <ifaddrs.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"
#include "os/NetworkChanges.h"
#include "sdk/OrvaneSDKImpl.h"
#include "support/FakeNetworkChanges.h"
#include "support/FakePhysicalAdapters.h"
#include "support/ManualClock.h"

namespace {

int64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
int64_t Ns(const timeval& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_usec) * 1000;
}

// The real adapter table, noting the time of each read (one read per monitor cycle) in memory,
// so that counting costs the monitor no system call.
class CycleNotingTable : public os::AdapterTable {
public:
    os::AdapterSnapshot Read() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reads.push_back(ClockNs(CLOCK_MONOTONIC));
        }
        return m_inner->Read();
    }
    std::vector<int64_t> TakeReads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_reads);
    }

private:
    std::shared_ptr<os::AdapterTable> m_inner = os::CreateDefault<os::AdapterTable>();
    std::mutex m_mutex;
    std::vector<int64_t> m_reads;
};

int Watch(const std::set<std::string>& names) {
    auto physical = std::make_shared<testing_support::FakePhysicalAdapters>();
    physical->OnlyThese(names);
    os::ScopedOverride<os::PhysicalAdapters> physicalOverride(physical);
    auto table = std::make_shared<CycleNotingTable>();
    os::ScopedOverride<os::AdapterTable> tableOverride(table);
    OrvaneSDK sdk(
        [](const std::list<NetworkInfo>& networks) {
            std::printf("%lld %s\n", static_cast<long long>(ClockNs(CLOCK_MONOTONIC)),
                        networks.empty() ? "-" : networks.front().ip.c_str());
            std::fflush(stdout);
        },
        false);
    std::printf("ready\n");
    std::fflush(stdout);
    // Until the driver closes the pipe or ends the process.
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
        for (const int64_t at : table->TakeReads()) {
            std::printf("%lld cycle\n", static_cast<long long>(at));
        }
        std::printf("%lld dumped\n", static_cast<long long>(ClockNs(CLOCK_MONOTONIC)));
        std::fflush(stdout);
    }
    return 0;
}

void Time(const char* what, const std::function<void()>& call) {
    call();  // warm
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const int64_t start = ClockNs(CLOCK_THREAD_CPUTIME_ID);
    long calls = 0;
    while (ClockNs(CLOCK_THREAD_CPUTIME_ID) - start < 1000000000 || calls < 10) {
        call();
        ++calls;
    }
    const int64_t cpu = ClockNs(CLOCK_THREAD_CPUTIME_ID) - start;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    std::printf("%s %ld %lld %lld %lld\n", what, calls, static_cast<long long>(cpu),
                static_cast<long long>(Ns(after.ru_utime) - Ns(before.ru_utime)),
                static_cast<long long>(Ns(after.ru_stime) - Ns(before.ru_stime)));
}

int Scale() {
    // The monitor's own thread runs its first cycle and parks on a clock that never moves,
    // without a change watch of its own, so nothing wakes it.
    auto clock = std::make_shared<testing_support::ManualClock>();
    os::ScopedOverride<os::Clock> parked(clock);
    auto noChanges = std::make_shared<testing_support::FakeNetworkChanges>();
    noChanges->SetAvailable(false);
    os::ScopedOverride<os::NetworkChanges> unwatched(noChanges);
    OrvaneSDK::Impl monitor(false);
    if (!clock->WaitForWaiters(1)) {
        return 1;
    }
    // This thread then runs cycles as the monitor's thread does: waiting on a change watch
    // between them, and reading the adapters from its picture.
    const auto watch = os::CreateDefault<os::NetworkChanges>()->Watch();
    if (!watch) {
        return 1;
    }
    watch->WaitUntil(clock->Now(), true);
    Time("sdk", [&] { monitor.RunCycle(); });
    // A thread that never waited on a watch dumps the tables, as the first picture does.
    std::thread([&] { Time("sdk_dump", [&] { monitor.RunCycle(); }); }).join();
    std::string line;
    Time("bare", [&] {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            freeifaddrs(list);
        }
        std::ifstream routes("/proc/net/route");
        while (std::getline(routes, line)) {
        }
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "watch") {
        return Watch(std::set<std::string>(argv + 2, argv + argc));
    }
    if (mode == "scale") {
        return Scale();
    }
    std::fprintf(stderr, "usage: %s watch NAME... | scale\n", argv[0]);
    return 2;
}
