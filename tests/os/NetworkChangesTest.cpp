#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/NetworkChanges.h"

#ifndef _WIN32
#include <string>

#include "support/NetNamespace.h"
#include "support/PollUntil.h"

namespace {

bool WaitFor(const std::atomic<int>& counter, int atLeast) {
    return testing_support::PollUntil([&] { return counter.load() >= atLeast; },
                                      std::chrono::seconds(2), std::chrono::milliseconds(1));
}

}  // namespace

TEST(NetworkChanges, AddressAndLinkChangesAreReported) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        using testing_support::Shell;
        // Made on this thread, so its socket belongs to the namespace.
        std::atomic<int> changes{0};
        auto watch = os::Get<os::NetworkChanges>()->Watch([&] { ++changes; });
        ASSERT_TRUE(watch);

        ASSERT_TRUE(Shell("ip link add orvd0 type veth peer name orvd1"));
        EXPECT_TRUE(WaitFor(changes, 1)) << "new link";
        int seen = changes.load();
        ASSERT_TRUE(Shell("ip addr add 10.77.0.1/24 dev orvd0"));
        EXPECT_TRUE(WaitFor(changes, seen + 1)) << "new address";
        seen = changes.load();
        ASSERT_TRUE(Shell("ip addr del 10.77.0.1/24 dev orvd0"));
        EXPECT_TRUE(WaitFor(changes, seen + 1)) << "removed address";

        watch.reset();
        const int afterStop = changes.load();
        Shell("ip link del orvd0");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(changes.load(), afterStop) << "no callback after the watch is gone";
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
