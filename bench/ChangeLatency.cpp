// From an address added to a veth adapter in a network namespace of this program's own to the
// client's callback: with the system's change notification and without it (polling alone), in
// one run, the two kinds of sample taken in turn. Needs root and the ip command.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "os/NetworkChanges.h"
#include "support/FakeNetworkChanges.h"
#include "support/FakePhysicalAdapters.h"
#include "support/NetNamespace.h"

using Clock = std::chrono::steady_clock;
using testing_support::Shell;

namespace {

// Waits for the list the monitor reports to have (or not have) an address.
class Reports {
public:
    std::function<void(const std::list<NetworkInfo>&)> Callback() {
        return [this](const std::list<NetworkInfo>& networks) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_listed = !networks.empty();
            m_at = Clock::now();
            m_cv.notify_all();
        };
    }
    // When the list last became listed, or a time-out.
    bool Await(bool listed, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool ok =
            m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_listed == listed; });
        at = m_at;
        return ok;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_listed = false;
    Clock::time_point m_at;
};

struct Stats {
    double mean = 0;
    double p50 = 0;
    double p95 = 0;
};

Stats Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    Stats s;
    s.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    s.p50 = ms[ms.size() / 2];
    s.p95 = ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.95))];
    return s;
}

// One sample: the address goes on at a random point of the monitor's pause.
bool Sample(Reports& reports, std::mt19937& random, std::vector<double>& out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
    const auto added = Clock::now();
    if (!Shell("ip addr add 10.81.0.1/24 dev orb0")) {
        return false;
    }
    Clock::time_point seen;
    if (!reports.Await(true, seen)) {
        return false;
    }
    out.push_back(std::chrono::duration<double, std::milli>(seen - added).count());
    Shell("ip addr del 10.81.0.1/24 dev orb0");
    return reports.Await(false, seen);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    auto physical = std::make_shared<testing_support::FakePhysicalAdapters>();
    physical->OnlyThese({"orb0"});
    os::ScopedOverride<os::PhysicalAdapters> physicalOverride(physical);
    auto none = std::make_shared<testing_support::FakeNetworkChanges>();
    none->SetAvailable(false);
    const auto real = os::CreateDefault<os::NetworkChanges>();

    std::vector<double> woken;
    std::vector<double> polled;
    bool ok = true;
    const std::string failure = testing_support::InNewNetworkNamespace([&] {
        ok = Shell(
                 "ip link add orb0 type veth peer name orb0p && ip link set orb0p up && "
                 "ip link set orb0 up") &&
             testing_support::AwaitOperState("orb0", "up");
        std::mt19937 random(20240611);
        for (int i = 0; ok && i < samples; ++i) {
            for (const bool wake : {true, false}) {
                os::ScopedOverride<os::NetworkChanges> facility(
                    wake ? real : std::shared_ptr<os::NetworkChanges>(none));
                Reports reports;
                OrvaneSDK sdk(reports.Callback(), false);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // first cycle
                ok = ok && Sample(reports, random, wake ? woken : polled);
            }
        }
    });
    if (!failure.empty() || !ok) {
        std::fprintf(stderr, "change latency: %s\n",
                     failure.empty() ? "a sample failed" : failure.c_str());
        return 1;
    }
    const Stats w = Summarise(woken);
    const Stats p = Summarise(polled);
    std::printf("change_latency samples=%d\n", samples);
    std::printf("change_latency with_notification mean_ms=%.1f p50_ms=%.1f p95_ms=%.1f\n", w.mean,
                w.p50, w.p95);
    std::printf("change_latency polling_only     mean_ms=%.1f p50_ms=%.1f p95_ms=%.1f\n", p.mean,
                p.p50, p.p95);
    std::printf("change_latency ratio polling/notification mean=%.1fx p95=%.1fx\n", p.mean / w.mean,
                p.p95 / w.p95);
    return 0;
}
