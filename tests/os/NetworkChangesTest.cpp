#include "os/NetworkChanges.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#ifndef _WIN32
#include <string>

#include "os/AdapterTable.h"
#include "support/NetNamespace.h"
#endif

namespace {

using std::chrono::milliseconds;

os::Clock::TimePoint In(milliseconds from) {
    return os::Get<os::Clock>()->Now() + from;
}

#ifndef _WIN32
using testing_support::Shell;

// Takes what the kernel still sends of earlier steps (operational states settle on their own
// schedule), so that a step sees only its own notifications.
void Settle(os::NetworkChangeWatch& watch) {
    while (watch.WaitUntil(In(milliseconds(50)), true)) {
    }
}

// Real time: a negative result costs the short deadline of its wait.
TEST(NetworkChanges, WhatTheAdaptersShowEndsAListeningWaitAndNothingElse) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        // Made and waited on in the namespace, like the monitor's.
        auto watch = os::Get<os::NetworkChanges>()->Watch();
        ASSERT_TRUE(watch);
        watch->WaitUntil(In(milliseconds(0)), true);
        // The first read of the waiting thread takes the picture the watch then follows.
        ASSERT_TRUE(os::CreateDefault<os::AdapterTable>()->Read().adaptersRead);

        const struct {
            const char* what;
            const char* command;
            bool ends;
        } steps[] = {
            {"new link", "ip link add orvd0 type veth peer name orvd0p", true},
            {"link up", "ip link set orvd0p up && ip link set orvd0 up", true},
            {"new address", "ip addr add 10.77.0.1/24 dev orvd0", true},
            {"an IPv6 address", "ip -6 addr add fd00:77::1/64 dev orvd0 nodad", false},
            {"a route to a network", "ip route add 10.98.0.0/24 dev orvd0", false},
            {"a default route", "ip route add default via 10.77.0.254", true},
            {"a second address", "ip addr add 10.77.0.2/24 dev orvd0", true},
            {"removed address", "ip addr del 10.77.0.2/24 dev orvd0", true},
            {"an MTU", "ip link set orvd0 mtu 1400", false},
            {"removed link", "ip link del orvd0", true},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            Settle(*watch);
            ASSERT_TRUE(Shell(step.command));
            const milliseconds limit(step.ends ? 2000 : 100);
            EXPECT_EQ(watch->WaitUntil(In(limit), true), step.ends);
            // What a cycle would read now follows every notification so far.
            ASSERT_TRUE(os::CreateDefault<os::AdapterTable>()->Read().adaptersRead);
        }
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

TEST(NetworkChanges, AChangeWhileNobodyListensWaitsForTheNextListener) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        auto watch = os::Get<os::NetworkChanges>()->Watch();
        ASSERT_TRUE(watch);
        watch->WaitUntil(In(milliseconds(0)), true);
        ASSERT_TRUE(os::CreateDefault<os::AdapterTable>()->Read().adaptersRead);
        ASSERT_TRUE(Shell("ip link add orvs0 type veth peer name orvs0p"));
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(watch->WaitUntil(In(milliseconds(30)), false));
        EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(30)) << "to the deadline";
        EXPECT_TRUE(watch->WaitUntil(In(milliseconds(2000)), true));
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}
#endif

TEST(NetworkChanges, InterruptEndsTheWaitAndEveryLaterOneAtOnce) {
    auto watch = os::Get<os::NetworkChanges>()->Watch();
    if (!watch) {
        GTEST_SKIP() << "the system offers no change notification here";
    }
    auto waiting = std::async(std::launch::async,
                              [&] { return watch->WaitUntil(In(std::chrono::hours(1)), true); });
    // Whether the wait has begun or not, it ends.
    std::this_thread::sleep_for(milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    watch->Interrupt();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(watch->WaitUntil(In(std::chrono::hours(1)), true));
    EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
}

}  // namespace
