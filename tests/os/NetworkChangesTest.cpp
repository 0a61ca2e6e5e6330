#include "os/NetworkChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <string>

#include "support/ManualClock.h"
#include "support/NetNamespace.h"
#include "support/PollUntil.h"

namespace {

using testing_support::Shell;

bool WaitFor(const std::atomic<int>& counter, int atLeast) {
    return testing_support::PollUntil([&] { return counter.load() >= atLeast; },
                                      std::chrono::seconds(2), std::chrono::milliseconds(1));
}

// True when the counter stays put for a while (a negative, so bounded and short).
bool StaysAt(const std::atomic<int>& counter, int value) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return counter.load() == value;
}

}  // namespace

TEST(NetworkChanges, AddressAndLinkChangesAreReported) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        // The hold-off after each report runs on the manual clock; each step ends it.
        testing_support::ScopedManualClock clock;
        // Made on this thread, so its socket belongs to the namespace.
        std::atomic<int> changes{0};
        auto watch = os::Get<os::NetworkChanges>()->Watch([&] { ++changes; });
        ASSERT_TRUE(watch);

        const struct {
            const char* what;
            const char* command;
        } steps[] = {{"new link", "ip link add orvd0 type veth peer name orvd1"},
                     {"new address", "ip addr add 10.77.0.1/24 dev orvd0"},
                     {"removed address", "ip addr del 10.77.0.1/24 dev orvd0"}};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            clock->Advance(os::kReportHoldOff);
            const int seen = changes.load();
            ASSERT_TRUE(Shell(step.command));
            EXPECT_TRUE(WaitFor(changes, seen + 1));
        }

        watch.reset();
        const int afterStop = changes.load();
        Shell("ip link del orvd0");
        EXPECT_TRUE(StaysAt(changes, afterStop)) << "no callback after the watch is gone";
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// A storm of address changes: the first is reported at once, the rest once, when the hold-off
// ends; after a quiet hold-off the next change is reported at once again.
TEST(NetworkChanges, AStormIsReportedOncePerHoldOff) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        testing_support::ScopedManualClock clock;
        ASSERT_TRUE(Shell("ip link add orvs0 type veth peer name orvs1"));
        std::atomic<int> changes{0};
        auto watch = os::Get<os::NetworkChanges>()->Watch([&] { ++changes; });
        ASSERT_TRUE(watch);

        ASSERT_TRUE(Shell("ip addr add 10.76.0.1/24 dev orvs0"));
        ASSERT_TRUE(WaitFor(changes, 1)) << "the first change at once";
        ASSERT_TRUE(Shell("for i in $(seq 2 60); do ip addr add 10.76.0.$i/24 dev orvs0; done"));
        EXPECT_TRUE(StaysAt(changes, 1)) << "held off while the clock stands";

        clock->Advance(os::kReportHoldOff);
        EXPECT_TRUE(WaitFor(changes, 2)) << "the storm, once";
        EXPECT_TRUE(StaysAt(changes, 2));
        clock->Advance(os::kReportHoldOff);
        EXPECT_TRUE(StaysAt(changes, 2)) << "nothing was left over";

        ASSERT_TRUE(testing_support::PollUntil([&] { return clock->Waiters() == 0; }));
        ASSERT_TRUE(Shell("ip addr del 10.76.0.1/24 dev orvs0"));
        EXPECT_TRUE(WaitFor(changes, 3)) << "after a quiet hold-off: at once";

        // Held off on a clock that stands still, the watch still ends at once.
        ASSERT_TRUE(clock->WaitForWaiters(1));
        const auto before = std::chrono::steady_clock::now();
        watch.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}
#endif

TEST(NetworkChanges, WatchEndsPromptlyWhateverTheSystemOffers) {
    std::atomic<int> changes{0};
    auto watch = os::Get<os::NetworkChanges>()->Watch([&] { ++changes; });
    const auto before = std::chrono::steady_clock::now();
    watch.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}
