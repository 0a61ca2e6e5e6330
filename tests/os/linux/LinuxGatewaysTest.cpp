// The gateways of real default routes, in a network namespace of its own: two veths dressed as
// bus devices, so the adapter enumeration lists them as it would physical adapters, under an
// ECMP default, a default through a nexthop group and a single-hop one.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "support/NetNamespace.h"

using testing_support::AwaitOperState;
using testing_support::DressAsBusDevices;
using testing_support::InNewNetworkNamespace;
using testing_support::Shell;

namespace {

std::map<std::string, std::vector<std::string>> WiredGateways() {
    NetworkInfoList list;
    NetworkUtils::GetNetworks(list, nullptr, nullptr);
    std::map<std::string, std::vector<std::string>> gateways;
    for (const NetworkInfo& info : list.wired) {
        gateways[info.adapterName] = info.gateways;
    }
    return gateways;
}

TEST(LinuxGateways, EveryNextHopOfEveryDefaultRouteOncePerAdapterByMetric) {
    // The kernel lists the hops of a route through a nexthop object beside its id, or (no
    // longer compatible) the id alone.
    for (const char* compat : {"1", "0"}) {
        SCOPED_TRACE(std::string("nexthop_compat_mode ") + compat);
        const std::string failure = InNewNetworkNamespace([&] {
            ASSERT_TRUE(
                Shell("ip link add ogw0 type veth peer name ogw0p && "
                      "ip link add ogw1 type veth peer name ogw1p && "
                      "ip addr add 10.60.0.1/24 dev ogw0 && ip addr add 10.61.0.1/24 dev ogw1 && "
                      "ip link set ogw0p up && ip link set ogw1p up && ip link set ogw0 up && "
                      "ip link set ogw1 up"));
            ASSERT_TRUE(DressAsBusDevices({"ogw0", "ogw1"}));
            ASSERT_TRUE(AwaitOperState("ogw0", "up"));
            ASSERT_TRUE(AwaitOperState("ogw1", "up"));
            ASSERT_TRUE(Shell(std::string("sysctl -qw net.ipv4.nexthop_compat_mode=") + compat));
            ASSERT_TRUE(
                Shell("ip route add default metric 100 nexthop via 10.60.0.254 dev ogw0 "
                      "nexthop via 10.61.0.254 dev ogw1"));
            // The group's first member is on the second adapter.
            ASSERT_TRUE(
                Shell("ip nexthop add id 11 via 10.61.0.253 dev ogw1 && "
                      "ip nexthop add id 12 via 10.60.0.253 dev ogw0 && "
                      "ip nexthop add id 13 group 11/12 && "
                      "ip route add default nhid 13 metric 50"));
            // The ECMP route's first hop again, through a route of its own.
            ASSERT_TRUE(Shell("ip route add default via 10.60.0.254 dev ogw0 metric 200"));
            // Neither a network that starts at 0.0.0.0 nor another table's default counts.
            ASSERT_TRUE(
                Shell("ip route add 0.0.0.0/1 via 10.61.0.252 dev ogw1 && "
                      "ip route add default via 10.61.0.251 dev ogw1 table 100"));

            const std::map<std::string, std::vector<std::string>> expected = {
                {"ogw0", {"10.60.0.253", "10.60.0.254"}},
                {"ogw1", {"10.61.0.253", "10.61.0.254"}},
            };
            EXPECT_EQ(WiredGateways(), expected);

            // Without the group's route, its objects stay and give nobody a gateway.
            ASSERT_TRUE(Shell("ip route del default nhid 13"));
            EXPECT_EQ(WiredGateways(), (std::map<std::string, std::vector<std::string>>{
                                           {"ogw0", {"10.60.0.254"}}, {"ogw1", {"10.61.0.254"}}}));
        });
        if (!failure.empty()) {
            GTEST_SKIP() << failure;
        }
    }
}

}  // namespace
