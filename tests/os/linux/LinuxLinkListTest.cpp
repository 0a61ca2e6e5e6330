// The interface list from rtnetlink: the same interfaces, in the same order, as the C library's
// interface-address list, and a snapshot's answers the same as reading sysfs afresh.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/AdapterTable.h"
#include "os/PhysicalAdapters.h"
#include "os/linux/LinkList.h"
#include "support/NetNamespace.h"
#include "support/NetlinkMessage.h"

using namespace os::linux_backend;
using testing_support::AddressMessage;
using testing_support::InNewNetworkNamespace;
using testing_support::LinkMessage;
using testing_support::Message;
using testing_support::Shell;

namespace {

// Checks the rtnetlink interface list at three levels. Hand-made messages go through the builder
// first, links before the addresses that refer to them. ReadLinks is then run on live tables, both
// still and changing, with the C library's getifaddrs as the reference. Last, the adapter table's
// snapshot is compared with sysfs files read on the spot. The live tests share one builder of
// unusual interfaces, which they run inside a new network namespace, and they skip with the
// returned text when that namespace run reports a failure.
TEST(LinuxLinkList, ListedLikeTheCLibrarysInterfaceList) {
    const unsigned char mac[] = {2, 0, 0, 0, 0, 1};
    // Ten bytes are given and the other ten are zero. The list keeps the first eight, 80 01 02 03
    // 04 05 06 07, which is what the ib0 check below expects.
    const unsigned char longAddress[20] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t up = 6;  // IF_OPER_UP
    const unsigned char ipv6[16] = {0xfe, 0x80};

    LinkListBuilder builder;
    builder.AddLink(LinkMessage(1, "lo", 772, IFF_UP | IFF_LOOPBACK)
                        .Attr(IFLA_ADDRESS, mac, 6)
                        .Attr(IFLA_OPERSTATE, &up, 1)
                        .Header());
    builder.AddLink(LinkMessage(7, "tun0", 65534, IFF_UP).Header());  // an address names it
    builder.AddLink(LinkMessage(8, "tun1", 65534, 0).Header());       // nothing does
    builder.AddLink(LinkMessage(9, "tun2", 65534, 0).Header());       // only an IPv6 one
    builder.AddLink(LinkMessage(3, "ib0", 32, IFF_UP).Attr(IFLA_ADDRESS, longAddress, 20).Header());
    // The cut takes the end off the address attribute, so its stated length runs past the message.
    // bad0 must not appear in the result.
    builder.AddLink(LinkMessage(4, "bad0", 1, 0).Attr(IFLA_ADDRESS, mac, 6).CutShort(4).Header());
    ifinfomsg shortInfo{};
    // ifinfomsg is 16 bytes, so cutting 8 leaves half of the fixed part. Such a message has to be
    // dropped before its index or flags are read.
    builder.AddLink(Message(RTM_NEWLINK, shortInfo).CutShort(8).Header());

    EXPECT_TRUE(builder.AddAddress(AddressMessage(7, AF_INET)
                                       .Ipv4(IFA_ADDRESS, "10.9.0.2")
                                       .Ipv4(IFA_LOCAL, "10.9.0.1")
                                       .Header()));
    // An IPv6 address is enough to get tun2 listed, though it adds nothing to the link's IPv4
    // texts.
    EXPECT_TRUE(
        builder.AddAddress(AddressMessage(9, AF_INET6).Attr(IFA_ADDRESS, ipv6, 16).Header()));
    // The two loopback addresses show that either attribute is enough alone: the first has just
    // IFA_LOCAL, the second just IFA_ADDRESS. Both are kept, in the order they were added.
    EXPECT_TRUE(
        builder.AddAddress(AddressMessage(1, AF_INET).Ipv4(IFA_LOCAL, "127.0.0.1").Header()));
    EXPECT_TRUE(
        builder.AddAddress(AddressMessage(1, AF_INET).Ipv4(IFA_ADDRESS, "127.0.0.2").Header()));
    EXPECT_TRUE(builder.AddAddress(AddressMessage(1, AF_INET).Header())) << "no address: ignored";
    // False is kept for an address whose link index is unknown. The message above without any
    // address returns true, so ignoring an entry is not reported as a mismatch between links and
    // addresses.
    EXPECT_FALSE(
        builder.AddAddress(AddressMessage(42, AF_INET).Ipv4(IFA_LOCAL, "10.0.0.1").Header()))
        << "a link the link dump did not have";

    // Seven link messages went in and four links come out: lo and ib0 for their hardware
    // addresses, tun0 and tun2 for their IP addresses. tun1 has neither, and the two cut messages
    // are dropped. The size check is fatal because the lines below index up to 3.
    const std::vector<LinkState> links = builder.Take();
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].name, "lo");
    EXPECT_EQ(links[0].index, 1u);
    EXPECT_EQ(links[0].arpType, 772u);
    EXPECT_EQ(links[0].flags, static_cast<unsigned>(IFF_UP | IFF_LOOPBACK));
    EXPECT_EQ(links[0].hardwareAddress, std::vector<uint8_t>(mac, mac + 6));
    EXPECT_TRUE(links[0].hasOperState);
    EXPECT_EQ(links[0].operState, up);
    EXPECT_EQ(links[0].ipv4, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));

    EXPECT_EQ(links[1].name, "ib0");
    EXPECT_EQ(links[1].hardwareAddress, std::vector<uint8_t>(longAddress, longAddress + 8))
        << "cut to the table's room";
    // ib0 had no operational state attribute. The flag keeps that apart from a reported state of
    // 0, which is itself a valid value meaning unknown.
    EXPECT_FALSE(links[1].hasOperState);

    // After every link with a hardware address, in the order of their first address.
    EXPECT_EQ(links[2].name, "tun0");
    EXPECT_TRUE(links[2].hardwareAddress.empty());
    EXPECT_EQ(links[2].ipv4, std::vector<std::string>{"10.9.0.1"}) << "the local end";
    EXPECT_EQ(links[3].name, "tun2");
    EXPECT_TRUE(links[3].ipv4.empty());
}

// What the C library lists, by the rules the adapter table has always followed: interfaces in
// the list's order, labelled addresses under their interface, IPv4 addresses in order.
struct Listed {
    std::string name;
    unsigned index = 0;
    // The flags of the interface's entries, combined with OR.
    unsigned flags = 0;
    // At most eight bytes, the same limit the dump applies, so long addresses compare equal.
    std::vector<uint8_t> mac;
    std::vector<std::string> ipv4;
    bool operator==(const Listed& o) const {
        return name == o.name && index == o.index && flags == o.flags && mac == o.mac &&
               ipv4 == o.ipv4;
    }
};

// Lets GoogleTest print readable lists when a comparison fails. Flags are in hex, but the stream
// goes back to decimal before the address bytes, so 0x1f shows as 31. The cast to int is needed
// because a uint8_t would print as a character.
std::ostream& operator<<(std::ostream& out, const Listed& l) {
    out << l.name << "#" << l.index << " flags " << std::hex << l.flags << std::dec << " mac";
    for (uint8_t b : l.mac) {
        out << " " << static_cast<int>(b);
    }
    for (const std::string& a : l.ipv4) {
        out << " " << a;
    }
    return out;
}

// Folds the flat getifaddrs list, which has one entry per address, into one record per interface.
// A record is created at the first entry that carries an address, so that entry fixes the
// interface's place in the order.
std::vector<Listed> FromCLibrary() {
    std::vector<Listed> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        ADD_FAILURE() << "getifaddrs failed";
        return out;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An entry may come without an address. An interface that has no other kind of entry is
        // therefore left out, which matches tun1 in the builder test.
        if (a->ifa_addr == nullptr) {
            continue;
        }
        const std::string label = a->ifa_name;
        // Cuts an address label down to its interface: "orvd0:a" becomes "orvd0". Without a colon
        // find returns npos and the whole name is kept.
        const std::string name = label.substr(0, label.find(':'));
        Listed* entry = nullptr;
        // The pointer goes into the vector and is looked up again for each entry, because
        // emplace_back below may move the records.
        for (Listed& l : out) {
            entry = l.name == name ? &l : entry;
        }
        if (entry == nullptr) {
            out.emplace_back();
            entry = &out.back();
            entry->name = name;
            entry->index = if_nametoindex(name.c_str());
        }
        entry->flags |= a->ifa_flags;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // sll_addr has room for eight bytes, while sll_halen can state a longer hardware
            // address. The limit keeps the copy inside the array.
            entry->mac.assign(link->sll_addr, link->sll_addr + std::min<int>(link->sll_halen, 8));
        } else if (a->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                      sizeof(text));
            // Entries of other families, IPv6 among them, add no text, but by now they have
            // created the record and added their flags.
            entry->ipv4.push_back(text);
        }
    }
    freeifaddrs(list);
    return out;
}

// Puts ReadLinks' result in the same form as FromCLibrary's. The operational state is dropped,
// since getifaddrs has nothing to compare it with. A failed read is recorded and the comparison
// still runs.
std::vector<Listed> FromDump() {
    std::vector<LinkState> links;
    EXPECT_TRUE(ReadLinks(links));
    std::vector<Listed> out;
    for (const LinkState& link : links) {
        out.push_back(Listed{link.name, link.index, link.flags, link.hardwareAddress, link.ipv4});
    }
    return out;
}

// Makes the odd members of a namespace: a link in state "unknown" with labelled addresses
// (ifb), an empty bridge without carrier, a veth end whose peer is down, a tunnel device with no
// hardware address and an address, and one with nothing. Kernels differ in the link types they
// offer; only veth is required. Returns the names the list must show, in its order.
std::vector<std::string> MakeOddInterfaces() {
    // Each step is one shell chain with the names it adds to the list. The veth peer stands before
    // the end that was named first, and orvt1 is created but not expected, having neither a
    // hardware address nor an IP address.
    const struct {
        bool required;
        const char* command;
        std::vector<std::string> listed;
    } steps[] = {
        {true, "ip link set lo up", {"lo"}},
        {false,
         "ip link add orvd0 type ifb && ip link set orvd0 up && "
         "ip addr add 10.61.0.1/24 dev orvd0 && ip addr add 10.61.0.2/24 dev orvd0 label orvd0:a",
         {"orvd0"}},
        {false, "ip link add orvb0 type bridge && ip link set orvb0 up", {"orvb0"}},
        {true,
         "ip link add orvv0 type veth peer name orvv0p && ip link set orvv0 up && "
         "ip addr add 10.62.0.1/24 dev orvv0",
         {"orvv0p", "orvv0"}},
        {false,
         "ip tuntap add orvt0 mode tun && ip addr add 10.63.0.1/24 dev orvt0 && "
         "ip link set orvt0 up && ip tuntap add orvt1 mode tun",
         {"orvt0"}},
    };
    std::vector<std::string> listed;
    for (const auto& step : steps) {
        const bool made = Shell(step.command);
        // A failed optional step only leaves its names out of the expectation, while a failed veth
        // or loopback step also fails the test.
        EXPECT_TRUE(made || !step.required) << step.command;
        if (made) {
            listed.insert(listed.end(), step.listed.begin(), step.listed.end());
        }
    }
    return listed;
}

TEST(LinuxLinkList, TheDumpListsWhatTheCLibraryLists) {
    EXPECT_EQ(FromDump(), FromCLibrary()) << "this machine";
    const std::string failure = InNewNetworkNamespace([] {
        const std::vector<std::string> expected = MakeOddInterfaces();
        const std::vector<Listed> dump = FromDump();
        // Agreement with the C library alone would also hold if both lists missed an interface.
        // The names are therefore checked against the expected ones too, order included.
        EXPECT_EQ(dump, FromCLibrary());
        std::vector<std::string> names;
        for (const Listed& l : dump) {
            names.push_back(l.name);
        }
        EXPECT_EQ(names, expected);
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// Links and addresses coming and going while the list is read: every read gives a list.
TEST(LinuxLinkList, AListEvenWhileTheTableKeepsChanging) {
    const std::string failure = InNewNetworkNamespace([] {
        ASSERT_TRUE(Shell("ip link set lo up"));
        // Set by the churn thread and polled by the reading loop, hence atomic.
        std::atomic<bool> done{false};
        std::thread churn([&] {
            Shell(
                "for i in $(seq 1 100); do ip link add orvc0 type veth peer name orvc0p && "
                "ip addr add 10.64.0.1/24 dev orvc0 && ip link del orvc0; done");
            done = true;
        });
        int reads = 0;
        int failed = 0;
        while (!done) {
            std::vector<LinkState> links;
            // The conditions run left to right, so front() is not called on an empty list. A read
            // counts as failed if it reports failure, gives no links, or does not start with lo.
            failed += ReadLinks(links) && !links.empty() && links.front().name == "lo" ? 0 : 1;
            ++reads;
        }
        // No fatal assertion may stand between the thread's start and this join: it would return
        // early and destroy a joinable thread, which ends the process.
        churn.join();
        EXPECT_EQ(failed, 0) << "of " << reads << " reads";
        // Without this, a churn that ended before the first read would pass with nothing tested.
        EXPECT_GT(reads, 0);
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// What sysfs says of an interface, read afresh: the operational status in the interface
// table's numbering ("unknown" counts as up while the link is up with carrier), and whether
// the physical-adapter test should pass it.
struct SysfsAnswer {
    // Whether operstate could be read. It is compared with the snapshot's hasOperStatus, so a
    // status missing on one side is a mismatch.
    bool read = false;
    uint32_t status = 0;
    bool physical = false;
    bool operator==(const SysfsAnswer& o) const {
        return read == o.read && status == o.status && physical == o.physical;
    }
};

SysfsAnswer FromSysfs(const std::string& name) {
    const std::string dir = "/sys/class/net/" + name;
    SysfsAnswer a;
    std::string state;
    // If the file cannot be read, the state stays empty and the status falls through to
    // disconnected, with read false.
    a.read = static_cast<bool>(std::getline(std::ifstream(dir + "/operstate"), state));
    if (state == "up") {
        a.status = os::kIfOperStatusOperational;
    } else if (state == "dormant") {
        a.status = os::kIfOperStatusConnecting;
    } else if (state == "testing") {
        a.status = os::kIfOperStatusNonOperational;
    } else if (state == "unknown") {
        // An "unknown" state is settled by two more files. Flags are in hex: 0x1003 has IFF_UP
        // set, and with carrier 1 that gives operational. The carrier file cannot be read while
        // the interface is down, which leaves carrier at 0 and gives disconnected.
        unsigned long flags = 0;
        int carrier = 0;
        std::ifstream(dir + "/flags") >> std::hex >> flags;
        std::ifstream(dir + "/carrier") >> carrier;
        const bool up = (flags & IFF_UP) != 0 && carrier == 1;
        a.status = up ? os::kIfOperStatusOperational : os::kIfOperStatusDisconnected;
    } else {
        // Takes in "down", "lowerlayerdown" and other states not named above.
        a.status = os::kIfOperStatusDisconnected;
    }
    char resolved[PATH_MAX];
    int type = 0;
    std::ifstream(dir + "/type") >> type;
    // The class entry is a symbolic link, and its target shows whether the device is virtual. The
    // order matters: realpath must succeed before resolved holds a string to search. A device link
    // and a type other than loopback are needed as well.
    a.physical = realpath(dir.c_str(), resolved) != nullptr &&
                 std::string(resolved).find("/devices/virtual/") == std::string::npos &&
                 access((dir + "/device").c_str(), F_OK) == 0 && type != ARPHRD_LOOPBACK;
    return a;
}

// One snapshot gives every interface's operational status and physical test as sysfs does.
void ExpectSnapshotAgreesWithSysfs() {
    // All statuses come from this single read, while sysfs is read again per interface. A state
    // that changes in between would show up as a difference.
    const os::AdapterSnapshot snapshot = os::CreateDefault<os::AdapterTable>()->Read();
    const auto physical = os::CreateDefault<os::PhysicalAdapters>();
    ASSERT_TRUE(snapshot.adaptersRead);
    ASSERT_FALSE(snapshot.adapters.empty());
    for (const os::AdapterEntry& entry : snapshot.adapters) {
        SysfsAnswer fromTable;
        fromTable.read = entry.hasOperStatus;
        fromTable.status = entry.operStatus;
        fromTable.physical = physical->IsPhysical(entry);
        const SysfsAnswer fromSysfs = FromSysfs(entry.adapterName);
        EXPECT_TRUE(fromTable == fromSysfs)
            << entry.adapterName << ": sysfs " << fromSysfs.read << "/" << fromSysfs.status << "/"
            << fromSysfs.physical << ", snapshot " << fromTable.read << "/" << fromTable.status
            << "/" << fromTable.physical;
    }
}

TEST(LinuxLinkList, ASnapshotAnswersAsSysfsDoes) {
    ExpectSnapshotAgreesWithSysfs();
    const std::string failure = InNewNetworkNamespace([] {
        MakeOddInterfaces();
        // A link's operational state settles some time after the command returns. Waiting for the
        // veth end to reach its final state, with its peer still down, keeps it from changing
        // between the snapshot and the sysfs read.
        ASSERT_TRUE(testing_support::AwaitOperState("orvv0", "lowerlayerdown"));
        ExpectSnapshotAgreesWithSysfs();
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

}  // namespace
