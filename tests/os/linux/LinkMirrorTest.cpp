// The change watch's picture of the links: after every change exactly what a fresh dump lists,
// and followed without a dump where the notification says all there is to know.

#include "os/linux/LinkMirror.h"

#include <gtest/gtest.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/AdapterTable.h"
#include "os/linux/LinkList.h"
#include "os/linux/RouteTable.h"
#include "support/NetNamespace.h"
#include "support/NetlinkMessage.h"
#include "support/PollUntil.h"

namespace os {
namespace linux_backend {

// Declared in the namespace of LinkState, because std::vector's comparison and EXPECT_EQ find it
// there by argument-dependent lookup; in the unnamed namespace below they would not. The addresses
// are compared as lists, so the same addresses in another order make two links unequal.
bool operator==(const LinkState& a, const LinkState& b) {
    return a.name == b.name && a.index == b.index && a.arpType == b.arpType && a.flags == b.flags &&
           a.hardwareAddress == b.hardwareAddress && a.hasOperState == b.hasOperState &&
           a.operState == b.operState && a.ipv4 == b.ipv4 && a.ipv4Keys == b.ipv4Keys;
}

// PrintToString finds this by the same lookup and uses it for the links in failure messages. Of
// the hardware address it prints the length alone, so two links that differ just in those bytes
// look alike in the output.
std::ostream& operator<<(std::ostream& out, const LinkState& link) {
    // std::hex stays in force on the stream, so std::dec has to follow the flags, or the numbers
    // after them would come out in hexadecimal too.
    out << link.name << "#" << link.index << " flags " << std::hex << link.flags << std::dec
        << " oper " << static_cast<int>(link.operState) << " mac " << link.hardwareAddress.size();
    for (const std::string& a : link.ipv4) {
        out << " " << a;
    }
    return out;
}

}  // namespace linux_backend
}  // namespace os

namespace {

using namespace os::linux_backend;
using testing_support::AddressMessage;
using testing_support::LinkMessage;
using testing_support::Message;
using testing_support::Shell;

// EXPECT rather than ASSERT, since an ASSERT can't leave a function that returns a value. A failed
// dump marks the test failed and still hands back whatever the list holds.
std::vector<LinkState> Dumped() {
    std::vector<LinkState> links;
    EXPECT_TRUE(ReadLinks(links));
    return links;
}

// One picture is kept over a chain of real changes made with ip. After each, two things are
// checked: whether the notifications alone kept it in step, and whether its links and gateways
// equal a fresh read.
TEST(LinkMirror, EveryChangeEndsWhereAFreshDumpIs) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        ASSERT_TRUE(
            Shell("ip link set lo up && ip link add orm0 type veth peer name orm0p && "
                  "ip link set orm0p up && ip link set orm0 up"));
        // Waits until the new link has settled, so that its late state changes are not mixed into
        // the first steps.
        ASSERT_TRUE(testing_support::AwaitOperState("orm0", "up"));
        const std::shared_ptr<LinkMirror> mirror = LinkMirror::Open();
        ASSERT_TRUE(mirror);
        std::vector<LinkState> links;
        // The first read gives the picture its starting content; the steps below are judged
        // against a picture that is already in step.
        ASSERT_TRUE(mirror->Links(links));
        ASSERT_TRUE(mirror->InStep());

        const struct {
            const char* what;
            const char* command;
            // False just for the new link orm1. The step after it expects true again, so the read
            // at the end of the new link's step has to bring the picture back in step.
            bool followed;  // in step without a dump
        } steps[] = {
            {"a first address", "ip addr add 10.70.0.1/24 dev orm0", true},
            {"the same address with another prefix", "ip addr add 10.70.0.1/16 dev orm0", true},
            {"one of two removed", "ip addr del 10.70.0.1/16 dev orm0", true},
            {"a second address in the same network", "ip addr add 10.70.0.2/24 dev orm0", true},
            {"a third in another network", "ip addr add 10.72.0.1/24 dev orm0", true},
            {"the first of three removed, the second promoted or gone with it",
             "ip addr del 10.70.0.1/24 dev orm0", true},
            {"a burst of addresses, read in one drain",
             "for i in $(seq 10 40); do ip addr add 10.70.0.$i/24 dev orm0; done && "
             "ip addr del 10.70.0.20/24 dev orm0 && ip addr add 10.73.0.1/24 dev orm0",
             true},
            {"the others removed", "ip addr flush dev orm0 && ip addr add 10.70.0.1/24 dev orm0",
             true},
            {"the last one removed", "ip addr del 10.70.0.1/24 dev orm0", true},
            {"an address and a default route",
             "ip addr add 10.70.0.1/24 dev orm0 && ip route add default via 10.70.0.254", true},
            {"a route to a network", "ip route add 10.99.0.0/24 dev orm0", true},
            {"the link down, its routes gone unannounced", "ip link set orm0 down", true},
            {"up again, with a default route",
             "ip link set orm0 up && "
             "ip route add default via 10.70.0.254",
             true},
            {"a default route through a nexthop object",
             "ip nexthop add id 1 via 10.70.0.254 dev orm0 && ip route replace default nhid 1",
             true},
            {"the nexthop replaced, announced as no route change",
             "sysctl -qw net.ipv4.nexthop_compat_mode=0 && "
             "ip nexthop replace id 1 via 10.70.0.253 dev orm0",
             true},
            {"the nexthop removed, its route gone unannounced", "ip nexthop del id 1", true},
            {"renamed",
             "ip link set orm0 down && ip link set orm0 name orm9 && "
             "ip link set orm9 up",
             true},
            {"a new hardware address", "ip link set orm9 address 02:00:00:00:00:09", true},
            {"an IPv6 address", "ip -6 addr add fd00:70::1/64 dev orm9 nodad", true},
            {"a new link", "ip link add orm1 type veth peer name orm1p", false},
            {"its address", "ip addr add 10.71.0.1/24 dev orm1", true},
            {"a link removed with its peer", "ip link del orm1", true},
            {"the other end down", "ip link set orm0p down", true},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_TRUE(Shell(step.command));
            // Drain, InStep, Links, in this order: Links may dump to catch up, which would hide
            // that the notifications had not been enough.
            mirror->Drain();
            EXPECT_EQ(mirror->InStep(), step.followed);
            // The kernel settles operational states on its own schedule: the picture must
            // reach the dump, not meet it at once.
            std::vector<LinkState> dumped;
            std::vector<LinkState> mirrored;
            // Tries again every 5 ms for up to 3 seconds. Both lists are read anew on each try, so
            // a change that falls between the two reads costs one more try and not the test.
            const bool same = testing_support::PollUntil(
                [&] {
                    // EXPECT again, because this lambda returns a bool.
                    EXPECT_TRUE(mirror->Links(mirrored));
                    dumped = Dumped();
                    return mirrored == dumped;
                },
                std::chrono::seconds(3), std::chrono::milliseconds(5));
            EXPECT_TRUE(same) << ::testing::PrintToString(mirrored) << "\n"
                              << ::testing::PrintToString(dumped);
            // Compared once, without polling: by now the links have met the dump, and the gateways
            // must agree with the route table straight away.
            EXPECT_EQ(*mirror->Gateways(), ReadDefaultGateways());
        }
    });
    // A non-empty string is taken as the reason the body could not run in a namespace of its own,
    // and the test is skipped with it.
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// What a snapshot's entries say, one line each.
std::vector<std::string> Entries(const os::AdapterSnapshot& snapshot) {
    // The lines keep the order of the snapshot, so comparing two results also compares the order
    // of adapters, addresses and gateways.
    std::vector<std::string> lines;
    for (const os::AdapterEntry& entry : snapshot.adapters) {
        std::string line = entry.adapterName + "#" + std::to_string(entry.index) + " type " +
                           std::to_string(entry.type) + " status " +
                           std::to_string(entry.operStatus) + " mac";
        for (const uint8_t byte : entry.hardwareAddress) {
            line += " " + std::to_string(byte);
        }
        for (const std::string& address : entry.ipAddresses) {
            line += " ip " + address;
        }
        for (const std::string& gateway : entry.gateways) {
            line += " gw " + gateway;
        }
        lines.push_back(line);
    }
    return lines;
}

// Random sequences of real changes, each read through the picture beside a fresh dump and a
// fresh read of the route table: the picture must meet them after every one, whatever came
// before (nexthop objects and routes the kernel drops unannounced included). So must a polling
// cycle's adapter read, which keeps what it read last while the picture says nothing changed.
TEST(LinkMirror, RandomChangesEndWhereAFreshReadIs) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        ASSERT_TRUE(testing_support::MakeChangedLinks());
        const std::shared_ptr<LinkMirror> mirror = LinkMirror::Open();
        ASSERT_TRUE(mirror);
        // The cycles read through a watch of their own, which nothing else drains.
        const std::shared_ptr<LinkMirror> cycleMirror = LinkMirror::Open();
        ASSERT_TRUE(cycleMirror);
        // Two tables: cycles reads with the mark, as a polling cycle would, and once makes a full
        // read each time for comparison.
        const auto cycles = os::CreateDefault<os::AdapterTable>();
        const auto once = os::CreateDefault<os::AdapterTable>();
        // The mark and the kept lines live across all seeds. They belong together: the mark stands
        // for what was read last, and kept holds that reading's text, so resetting one without the
        // other would break the comparison.
        os::ReadMark mark;
        std::vector<std::string> kept;
        const auto& changes = testing_support::RealChanges();
        // Fixed seeds repeat the same picks with the same standard library. The links are not set
        // up again between seeds, so a later seed starts from the state the earlier ones left.
        for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
            std::mt19937 random(seed);
            std::vector<unsigned> weights;
            for (const auto& change : changes) {
                weights.push_back(change.weight);
            }
            // Draws an index into changes with a chance of its weight over the sum: of two changes
            // weighing 3 and 1, the first comes up three times in four.
            std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
            std::string sequence;
            // 60 changes for each of 5 seeds, 300 in all.
            for (int step = 0; step < 60; ++step) {
                const auto& change = changes[pick(random)];
                sequence += std::string(change.what) + "; ";
                // The trace holds the picks since the seed began, so a failure shows the whole
                // path that led to it and not just the last change.
                SCOPED_TRACE("seed " + std::to_string(seed) + ": " + sequence);
                Shell(change.command);  // a change the state refuses is one too
                std::vector<LinkState> dumped;
                std::vector<LinkState> mirrored;
                GatewayMap gateways;
                GatewayMap fresh;
                std::vector<std::string> entries;
                const bool same = testing_support::PollUntil(
                    [&] {
                        // Bound just around the cycle's read and cleared before the full read, so
                        // that the full read is not given the cycle's watch and stays an
                        // independent measure.
                        BindToThisThread(cycleMirror);
                        os::AdapterSnapshot snapshot;
                        // When this returns false the lines from an earlier read stay in kept. A
                        // wrong "nothing changed" therefore shows up as kept differing from
                        // entries until the polling gives up.
                        if (cycles->ReadIfChanged(mark, snapshot)) {
                            kept = Entries(snapshot);
                        }
                        BindToThisThread(nullptr);
                        entries = Entries(once->Read());
                        // Drain is not called in this test, so the reads themselves must take in
                        // the pending notifications.
                        EXPECT_TRUE(mirror->Links(mirrored));
                        gateways = *mirror->Gateways();
                        dumped = Dumped();
                        fresh = ReadDefaultGateways();
                        // The three comparisons must hold in the same try; agreeing one after the
                        // other in different tries is not enough.
                        return mirrored == dumped && gateways == fresh && kept == entries;
                    },
                    std::chrono::seconds(3), std::chrono::milliseconds(5));
                // Fatal, because further changes on top of a picture that is already wrong would
                // only blur the first difference.
                ASSERT_TRUE(same) << ::testing::PrintToString(mirrored) << "\n"
                                  << ::testing::PrintToString(dumped) << "\n"
                                  << ::testing::PrintToString(gateways) << "\n"
                                  << ::testing::PrintToString(fresh) << "\n"
                                  << ::testing::PrintToString(kept) << "\n"
                                  << ::testing::PrintToString(entries);
            }
        }
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// Notifications the kernel could not queue (a storm against a small receive buffer) are lost:
// the picture must not pretend to follow, and the next read dumps.
TEST(LinkMirror, LostNotificationsPutThePictureOutOfStep) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        ASSERT_TRUE(Shell("ip link set lo up && ip link add orm3 type veth peer name orm3p"));
        const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        ASSERT_GE(s, 0);
        // The kernel raises this to its own minimum. Nothing reads the socket while the shell
        // command below runs, so its 121 address changes (60 times add and remove, then one add)
        // pile up in that small buffer.
        const int small = 1;  // the kernel's least
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        // Bound to the groups before the first read, so that a change made during that read is
        // announced too.
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        LinkMirror mirror(s);
        std::vector<LinkState> links;
        ASSERT_TRUE(mirror.Links(links));
        ASSERT_TRUE(mirror.InStep());
        // Each change alone could be followed: only losing some puts the picture out of step.
        ASSERT_TRUE(
            Shell("for i in $(seq 1 60); do ip addr add 10.73.0.1/24 dev orm3 && "
                  "ip addr del 10.73.0.1/24 dev orm3; done && "
                  "ip addr add 10.73.0.1/24 dev orm3"));
        // Drain must report that something happened although part of it was lost, and the picture
        // must then admit to being out of step. The last command leaves an address in place, so a
        // picture that missed the end would differ from the dump.
        EXPECT_TRUE(mirror.Drain());
        EXPECT_FALSE(mirror.InStep());
        ASSERT_TRUE(mirror.Links(links));
        EXPECT_EQ(links, Dumped());
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// Links that only their addresses list (a tunnel without a hardware address) are not followed:
// their place depends on addresses of every family.
TEST(LinkMirror, ALinkWithoutAHardwareAddressIsDumpedAgain) {
    const std::string failure = testing_support::InNewNetworkNamespace([] {
        // The skip leaves this lambda only; the code after the call still runs.
        if (!Shell("ip link set lo up && ip tuntap add orm2 mode tun")) {
            GTEST_SKIP() << "no tun devices here";
        }
        const std::shared_ptr<LinkMirror> mirror = LinkMirror::Open();
        ASSERT_TRUE(mirror);
        std::vector<LinkState> links;
        ASSERT_TRUE(mirror->Links(links));
        // The order matters: the last command removes the address the second one added.
        for (const char* command :
             {"ip -6 addr add fd00:72::1/64 dev orm2 nodad", "ip addr add 10.72.0.1/24 dev orm2",
              "ip addr del 10.72.0.1/24 dev orm2"}) {
            SCOPED_TRACE(command);
            ASSERT_TRUE(Shell(command));
            // The kernel announces an IPv6 address from its own work queue, maybe after the
            // command returned.
            EXPECT_TRUE(testing_support::PollUntil([&] { return mirror->Drain(); },
                                                   std::chrono::seconds(3),
                                                   std::chrono::milliseconds(2)));
            // Checked after a Drain that took something in. Before the notification arrives the
            // picture would still count as in step, and this would fail for the wrong reason.
            EXPECT_FALSE(mirror->InStep());
            // Reading here dumps and puts the picture back in step, so the next command is judged
            // by its own notification.
            ASSERT_TRUE(mirror->Links(links));
            EXPECT_EQ(links, Dumped());
        }
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// Crafted notifications on a picture of two links: eth0 (with a hardware address and no IPv4
// address) and tun0 (without one, listed by its address).
TEST(LinkMirror, WhatEachNotificationDoes) {
    const unsigned char mac[] = {2, 0, 0, 0, 0, 1};
    // Builds a new list on each call, so no case sees what an earlier one changed. The messages
    // address links by index: 2 is eth0, 5 is tun0, while 3 and 9 are in no picture.
    auto picture = [&] {
        LinkState eth;
        eth.name = "eth0";
        eth.index = 2;
        eth.arpType = 1;
        eth.flags = IFF_UP;
        eth.hardwareAddress.assign(mac, mac + 6);
        LinkState tun;
        tun.name = "tun0";
        tun.index = 5;
        tun.arpType = 65534;
        tun.ipv4 = {"10.9.0.1"};
        tun.ipv4Keys = {0};
        return std::vector<LinkState>{eth, tun};
    };
    // Carries the hardware address as well as the flags; a link message for eth0 without that
    // attribute is a case of its own and ends out of step.
    auto eth = [&](unsigned flags) {
        return LinkMessage(2, "eth0", 1, flags).Attr(IFLA_ADDRESS, mac, 6);
    };
    auto address = [](int index, const char* ip, uint16_t type, unsigned char prefix) {
        return AddressMessage(index, AF_INET, type, prefix).Ipv4(IFA_LOCAL, ip);
    };
    // All other fields are zero. A destination length of 0 makes this the default route, while the
    // copy with length 24 is a route to a network and must have no effect.
    rtmsg defaultRoute{};
    defaultRoute.rtm_family = AF_INET;
    rtmsg networkRoute = defaultRoute;
    networkRoute.rtm_dst_len = 24;
    ifinfomsg gone{};
    gone.ifi_index = 2;
    nhmsg nexthop{};
    nexthop.nh_family = AF_INET;
    using Effect = LinkMirror::Effect;
    // Each case starts from the fresh picture and applies its messages in order, but only the
    // effect of the last one is compared. With "the same address, another prefix" the first
    // message adds the address and the second is the one expected to give OutOfStep.
    const struct {
        const char* what;
        std::vector<Message> messages;
        Effect last;
        std::vector<std::string> ethAddresses;  // after them, while in step
    } cases[] = {
        {"eth0's first address",
         {address(2, "10.0.0.1", RTM_NEWADDR, 24)},
         Effect::Changed,
         {"10.0.0.1"}},
        {"the same again (a lifetime update)",
         {address(2, "10.0.0.1", RTM_NEWADDR, 24), address(2, "10.0.0.1", RTM_NEWADDR, 24)},
         Effect::None,
         {"10.0.0.1"}},
        {"the same address, another prefix",
         {address(2, "10.0.0.1", RTM_NEWADDR, 24), address(2, "10.0.0.1", RTM_NEWADDR, 16)},
         Effect::OutOfStep,
         {}},
        {"added and removed",
         {address(2, "10.0.0.1", RTM_NEWADDR, 24), address(2, "10.0.0.1", RTM_DELADDR, 24)},
         Effect::Changed,
         {}},
        {"an address eth0 does not have removed",
         {address(2, "10.0.0.7", RTM_DELADDR, 24)},
         Effect::None,
         {}},
        {"an IPv6 address",
         {AddressMessage(2, AF_INET6).Attr(IFA_ADDRESS, mac, 6)},
         Effect::None,
         {}},
        {"an address message naming no address", {AddressMessage(2, AF_INET)}, Effect::None, {}},
        {"cut short", {address(2, "10.0.0.1", RTM_NEWADDR, 24).CutShort(8)}, Effect::None, {}},
        {"an address of tun0", {address(5, "10.9.0.2", RTM_NEWADDR, 24)}, Effect::OutOfStep, {}},
        {"an address of a link not listed",
         {address(9, "10.9.9.9", RTM_NEWADDR, 24)},
         Effect::OutOfStep,
         {}},
        {"eth0 as it is", {eth(IFF_UP)}, Effect::None, {}},
        {"eth0 goes down, keeping its address",
         {address(2, "10.0.0.1", RTM_NEWADDR, 24), eth(0)},
         Effect::Changed,
         {"10.0.0.1"}},
        {"eth0 without its hardware address",
         {LinkMessage(2, "eth0", 1, 0)},
         Effect::OutOfStep,
         {}},
        {"a new link",
         {LinkMessage(3, "eth1", 1, 0).Attr(IFLA_ADDRESS, mac, 6)},
         Effect::OutOfStep,
         {}},
        {"a link gone", {Message(RTM_DELLINK, gone)}, Effect::Changed, {}},
        {"a default route", {Message(RTM_NEWROUTE, defaultRoute)}, Effect::Changed, {}},
        {"a route to a network", {Message(RTM_NEWROUTE, networkRoute)}, Effect::None, {}},
        {"a nexthop object replaced", {Message(RTM_NEWNEXTHOP, nexthop)}, Effect::Changed, {}},
        {"a nexthop object removed", {Message(RTM_DELNEXTHOP, nexthop)}, Effect::Changed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // There is no socket behind -1: the picture gets its content from Reset and its changes
        // from Apply alone.
        LinkMirror mirror(-1);
        mirror.Reset(picture());
        Effect effect = Effect::None;
        // Taken by value, since the table is const; the header passed to Apply then belongs to a
        // message of this loop's own.
        for (Message message : c.messages) {
            effect = mirror.Apply(message.Header());
        }
        EXPECT_EQ(effect, c.last);
        // Out of step, Links would have to dump the links of the machine running the test, which
        // say nothing about the crafted picture.
        if (!mirror.InStep()) {
            continue;
        }
        std::vector<LinkState> links;
        ASSERT_TRUE(mirror.Links(links));
        // The case is recognised by its text, so rewording "a link gone" in the table means
        // changing it here too.
        const bool removed = std::string(c.what) == "a link gone";
        ASSERT_EQ(links.size(), removed ? 1u : 2u);
        // tun0 comes last whether eth0 is still there or not, so back() fits lists of one and of
        // two.
        EXPECT_EQ(links.back().name, "tun0") << "the order kept";
        if (!removed) {
            EXPECT_EQ(links[0].ipv4, c.ethAddresses);
        }
    }
}

}  // namespace
