// The Linux backends' readers of kernel tables and DHCP lease files.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "os/linux/AddressText.h"
#include "os/linux/DhcpLeaseCache.h"
#include "os/linux/DhcpLeases.h"
#include "os/linux/RouteTable.h"
#include "support/NetlinkMessage.h"

using namespace os::linux_backend;

namespace {

// Every byte value in every position, and the ends of the range, as the C library writes them.
TEST(LinuxAddressText, Ipv4TextAsTheCLibraryWritesIt) {
    // The two ends of the range come first; the loop then adds four addresses per value, 1026 in
    // all.
    std::vector<std::array<unsigned char, 4>> addresses = {{0, 0, 0, 0}, {255, 255, 255, 255}};
    for (unsigned value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        // The moving byte sits in a different position in each of these four, among neighbours of
        // one, two and three digits, so a wrong digit count or a misplaced dot shows up whichever
        // octet causes it.
        addresses.push_back({byte, 1, 10, 100});
        addresses.push_back({9, byte, 99, 200});
        addresses.push_back({0, 250, byte, 7});
        addresses.push_back({192, 0, 2, byte});
    }
    for (const auto& bytes : addresses) {
        char expected[INET_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET, bytes.data(), expected, sizeof(expected)), nullptr);
        EXPECT_EQ(Ipv4Text(bytes.data()), expected);
    }
}

// An IPv4 route message: destination length, type and table in the header, then attributes.
testing_support::Message Route(unsigned char dstLength, unsigned char table = RT_TABLE_MAIN,
                               unsigned char type = RTN_UNICAST, unsigned char family = AF_INET) {
    // Value-initialised, so the header fields not set below are zero. The gateway, interface and
    // metric are attributes, which the caller appends to the returned message.
    rtmsg header{};
    header.rtm_family = family;
    header.rtm_dst_len = dstLength;
    // This field is one byte wide. A table such as 1000 has to travel in an RTA_TABLE attribute,
    // with RT_TABLE_COMPAT here.
    header.rtm_table = table;
    header.rtm_type = type;
    return testing_support::Message(RTM_NEWROUTE, header);
}

// RTA_MULTIPATH's payload: each hop's header followed by its gateway attribute.
std::vector<unsigned char> Multipath(
    const std::vector<std::tuple<int, const char*, unsigned char>>& hops) {
    std::vector<unsigned char> bytes;
    for (const auto& [index, gateway, flags] : hops) {
        rtnexthop hop{};
        // The length covers the hop's header and its nested attribute, 8 + 8 = 16 bytes, and a
        // reader adds it to reach the next hop. A wrong value would make it misread the hops that
        // follow.
        hop.rtnh_len = static_cast<unsigned short>(RTNH_ALIGN(sizeof(hop)) + RTA_SPACE(4));
        hop.rtnh_flags = flags;
        hop.rtnh_ifindex = index;
        rtattr attr{};
        // RTA_LENGTH(4) is the 4-byte attribute header plus the 4-byte address, 8 in all.
        attr.rta_len = RTA_LENGTH(4);
        attr.rta_type = RTA_GATEWAY;
        in_addr address{};
        inet_pton(AF_INET, gateway, &address);
        // An offset rather than a pointer, because the resize may move the buffer. For the second
        // hop it is 16.
        const size_t at = bytes.size();
        bytes.resize(at + hop.rtnh_len, 0);
        std::memcpy(&bytes[at], &hop, sizeof(hop));
        std::memcpy(&bytes[at + RTNH_ALIGN(sizeof(hop))], &attr, sizeof(attr));
        // RTA_LENGTH(0) is the attribute header alone, so the address lands at 8 + 4 = 12 bytes
        // into the hop, already in network byte order.
        std::memcpy(&bytes[at + RTNH_ALIGN(sizeof(hop)) + RTA_LENGTH(0)], &address, 4);
    }
    return bytes;
}

// A nexthop object message that has its id and no gateway yet; the caller appends an interface and
// gateway, or a group. The flags go in the header, which is where a dead object is marked.
testing_support::Message Nexthop(uint32_t id, unsigned char family = AF_INET, unsigned flags = 0) {
    nhmsg header{};
    header.nh_family = family;
    header.nh_flags = flags;
    testing_support::Message m(RTM_NEWNEXTHOP, header);
    m.Attr(NHA_ID, &id, sizeof(id));
    return m;
}

TEST(LinuxRouteTable, OnlyUnicastDefaultRoutesOfTheMainTableCount) {
    // Attributes are given by address and size, so each value needs a variable of the kernel's
    // 32-bit width.
    const uint32_t oif = 2;
    const uint32_t bigTable = 1000;
    const uint32_t mainTable = RT_TABLE_MAIN;
    const struct {
        const char* what;
        testing_support::Message message;
        bool counts;
    } cases[] = {
        {"a default route", Route(0), true},
        {"0.0.0.0/1, a route a VPN adds beside the default: a network", Route(1), false},
        {"another table", Route(0, 100), false},
        {"a table past 255, named by its attribute",
         Route(0, RT_TABLE_COMPAT).Attr(RTA_TABLE, &bigTable, sizeof(bigTable)), false},
        {"the main table, named by its attribute",
         Route(0, RT_TABLE_COMPAT).Attr(RTA_TABLE, &mainTable, sizeof(mainTable)), true},
        {"unreachable", Route(0, RT_TABLE_MAIN, RTN_UNREACHABLE), false},
        {"an IPv6 default", Route(0, RT_TABLE_MAIN, RTN_UNICAST, AF_INET6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases are const, so the shared attributes go onto a copy. Each message gets the same
        // interface and gateway, which leaves the header and the table attribute as the only
        // reasons for a different outcome.
        testing_support::Message message = c.message;
        message.Attr(RTA_OIF, &oif, sizeof(oif)).Ipv4(RTA_GATEWAY, "192.0.2.1");
        DefaultRoute route;
        EXPECT_EQ(ParseDefaultRoute(message.Header(), route), c.counts);
        if (c.counts) {
            // With no nexthop objects the gateway has to come from the route itself, filed under
            // interface index 2 from RTA_OIF.
            EXPECT_EQ(GatewaysOf({route}, {}), (GatewayMap{{2, {"192.0.2.1"}}}));
        }
    }
    // Each parser is also handed the other's message type, since the two have different headers
    // and attribute numbers and must not be read as one another.
    DefaultRoute route;
    EXPECT_FALSE(ParseDefaultRoute(Nexthop(1).Header(), route)) << "not a route";
    NexthopObject object;
    EXPECT_FALSE(ParseNexthop(Route(0).Header(), object)) << "not a nexthop";
    EXPECT_FALSE(ParseNexthop(Nexthop(0).Header(), object)) << "no object has id 0";
}

// Every hop of every default route, wherever the route keeps them: its own gateway, its
// multipath list, a nexthop object or a group of them; by metric, each gateway once per
// interface, a dead hop left out.
TEST(LinuxRouteTable, GatewaysOfEveryHopByMetricEachOncePerInterface) {
    std::vector<DefaultRoute> routes;
    // ASSERT_TRUE returns from this lambda alone: after a failed parse the route is not added and
    // the test body goes on to the final comparison.
    const auto add = [&](testing_support::Message message) {
        DefaultRoute route;
        ASSERT_TRUE(ParseDefaultRoute(message.Header(), route));
        routes.push_back(route);
    };
    // The routes are added from the highest metric to the lowest, the reverse of the expected
    // order, so the result is right only if GatewaysOf orders them itself.
    const uint32_t metric300 = 300, metric100 = 100, metric50 = 50, metric10 = 10;
    const uint32_t eth2 = 2, eth3 = 3;
    const uint32_t group = 7, unknown = 99;
    // Metric 300: one hop on 2 (and 2's gateway again, through another route, at 100).
    add(Route(0)
            .Attr(RTA_PRIORITY, &metric300, sizeof(metric300))
            .Attr(RTA_OIF, &eth2, sizeof(eth2))
            .Ipv4(RTA_GATEWAY, "192.0.2.9"));
    // Metric 100: two hops, then a dead one, and a repeated one on 2.
    const std::vector<unsigned char> hops = Multipath({{2, "192.0.2.1", 0},
                                                       {3, "198.51.100.1", 0},
                                                       {3, "198.51.100.66", RTNH_F_DEAD},
                                                       {2, "192.0.2.9", 0}});
    add(Route(0)
            .Attr(RTA_PRIORITY, &metric100, sizeof(metric100))
            .Attr(RTA_MULTIPATH, hops.data(), hops.size()));
    // Metric 50: through a group of objects 5 and 6, listed by the route as well (the
    // kernel's older listing); the objects decide.
    const std::vector<unsigned char> listed = Multipath({{2, "203.0.113.1", 0}});
    add(Route(0)
            .Attr(RTA_PRIORITY, &metric50, sizeof(metric50))
            .Attr(RTA_NH_ID, &group, sizeof(group))
            .Attr(RTA_MULTIPATH, listed.data(), listed.size()));
    // Metric 10: through an object nobody dumped (it went between the dumps): its own listing.
    add(Route(0)
            .Attr(RTA_PRIORITY, &metric10, sizeof(metric10))
            .Attr(RTA_NH_ID, &unknown, sizeof(unknown))
            .Attr(RTA_OIF, &eth3, sizeof(eth3))
            .Ipv4(RTA_GATEWAY, "198.51.100.10"));

    NexthopObjects objects;
    // Stored under the parsed id, which is how a route's RTA_NH_ID and a group's members refer to
    // an object.
    const auto object = [&](testing_support::Message message) {
        NexthopObject parsed;
        ASSERT_TRUE(ParseNexthop(message.Header(), parsed));
        objects[parsed.id] = parsed;
    };
    object(Nexthop(5).Attr(NHA_OIF, &eth3, sizeof(eth3)).Ipv4(NHA_GATEWAY, "198.51.100.5"));
    object(Nexthop(6).Attr(NHA_OIF, &eth2, sizeof(eth2)).Ipv4(NHA_GATEWAY, "192.0.2.6"));
    // Each entry begins with a member's id. The group carries no gateway of its own; its gateways
    // are those of objects 6 and 5.
    const nexthop_grp members[] = {{6, 0, 0, 0}, {5, 0, 0, 0}};
    object(Nexthop(group).Attr(NHA_GROUP, members, sizeof(members)));
    // Objects no default route uses, and ones that give no gateway.
    object(Nexthop(8).Attr(NHA_OIF, &eth2, sizeof(eth2)).Ipv4(NHA_GATEWAY, "192.0.2.8"));
    // This one is marked dead in its header, and no route or group refers to it either.
    object(Nexthop(9, AF_INET, RTNH_F_DEAD)
               .Attr(NHA_OIF, &eth2, sizeof(eth2))
               .Ipv4(NHA_GATEWAY, "192.0.2.99"));

    // Interface 2 gets .6 from object 6 at metric 50, then .1 and .9 at metric 100; the .9 at
    // metric 300 is a repeat and is dropped. Interface 3 gets .10 at metric 10, .5 from object 5
    // at 50 and .1 at 100, without the dead .66.
    EXPECT_EQ(GatewaysOf(routes, objects),
              (GatewayMap{{2, {"192.0.2.6", "192.0.2.1", "192.0.2.9"}},
                          {3, {"198.51.100.10", "198.51.100.5", "198.51.100.1"}}}));
    // Objects alone yield nothing: a gateway needs a default route that leads to it.
    EXPECT_TRUE(GatewaysOf({}, objects).empty());
}
TEST(LinuxDhcpLeases, KeyValueLeases) {
    DhcpLease lease;
    // The leading comment line and the NETMASK key, which has no field checked here, must not
    // disturb the keys around them.
    ASSERT_TRUE(
        ParseKeyValueLease("# This is private data. Do not parse.\nADDRESS=192.168.1.5\n"
                           "NETMASK=255.255.255.0\nSERVER_ADDRESS=192.168.1.1\n"
                           "DOMAINNAME=corp.local\n",
                           lease));
    EXPECT_EQ(lease.address, "192.168.1.5");
    EXPECT_EQ(lease.server, "192.168.1.1");
    EXPECT_EQ(lease.domain, "corp.local");
    EXPECT_FALSE(ParseKeyValueLease("SERVER_ADDRESS=192.168.1.1\n", lease)) << "no address";
}

TEST(LinuxDhcpLeases, DhclientBlocksOfTheInterfaceInFileOrder) {
    // Four blocks: two full ones for eth0, one for eth1 between them, and a last one for eth0
    // without an address. The other interface's block and the one without an address are left out,
    // so two leases remain.
    const std::string text =
        "lease {\n  interface \"eth0\";\n  fixed-address 10.0.0.5;\n"
        "  option dhcp-server-identifier 10.0.0.1;\n  option domain-name \"old.lan\";\n}\n"
        "lease {\n  interface \"eth1\";\n  fixed-address 10.1.0.5;\n}\n"
        "lease {\n  interface \"eth0\";\n  fixed-address 10.0.0.6;\n"
        "  option dhcp-server-identifier 10.0.0.2;\n}\n"
        "lease {\n  interface \"eth0\";\n}\n";
    const auto leases = ParseDhclientLeases(text, "eth0");
    ASSERT_EQ(leases.size(), 2u);
    EXPECT_EQ(leases[0].address, "10.0.0.5");
    EXPECT_EQ(leases[0].server, "10.0.0.1");
    EXPECT_EQ(leases[0].domain, "old.lan");
    EXPECT_EQ(leases[1].address, "10.0.0.6");
    // The second eth0 block names no domain, and "old.lan" from the first must not carry over into
    // it.
    EXPECT_EQ(leases[1].domain, "");
    // The interface name has to match whole; "eth" is merely the start of the names in the file.
    EXPECT_TRUE(ParseDhclientLeases(text, "eth").empty());
}

std::string BootpReply(const std::string& options) {
    std::string message(240, '\0');
    message[16] = 10, message[17] = 0, message[18] = 0, message[19] = 7;  // yiaddr
    message[236] = 99, message[237] = static_cast<char>(130), message[238] = 83, message[239] = 99;
    return message + options;
}

TEST(LinuxDhcpLeases, DhcpcdKeepsTheServersReply) {
    DhcpLease lease;
    // The lengths are passed explicitly because the options contain zero bytes, the first of them
    // a pad option with no length byte, which would end a plain C string. The domain's length of 9
    // counts a trailing zero after the 8 letters of "home.lan", and the parsed text must come out
    // without it.
    const std::string options = std::string("\x00\x36\x04\x0a\x00\x00\x01", 7) +
                                std::string("\x0f\x09home.lan\0", 11) + "\xff";
    ASSERT_TRUE(ParseDhcpcdLease(BootpReply(options), lease));
    EXPECT_EQ(lease.address, "10.0.0.7");
    EXPECT_EQ(lease.server, "10.0.0.1");
    EXPECT_EQ(lease.domain, "home.lan");

    // A truncated option ends the list without reading past the message.
    ASSERT_TRUE(ParseDhcpcdLease(BootpReply(std::string("\x36\x04\x0a\x00", 4)), lease));
    EXPECT_EQ(lease.server, "");
    EXPECT_FALSE(ParseDhcpcdLease(std::string(100, '\0'), lease)) << "too short";
    std::string noCookie = BootpReply("");
    // The message keeps its full 240 bytes, so it is refused for the damaged cookie and not for
    // its length.
    noCookie[236] = 0;
    EXPECT_FALSE(ParseDhcpcdLease(noCookie, lease));
}

// Gives each test a temporary directory that plays the root of the file system. Write puts lease
// files under it at their usual absolute paths, and DhcpLeaseCache is given the same root, so the
// machine's own leases stay out of the results.
class LeaseFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/orvane-leases-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_root + "'").c_str()); }
    // The path must begin with a slash, as it is joined to the root unchanged.
    void Write(const std::string& path, const std::string& text) {
        const std::string full = m_root + path;
        std::system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a lookup reads it. Binary mode suits the dhcpcd replies, which are not text.
        std::ofstream(full, std::ios::binary) << text;
    }
    // Looks up a single interface through a new cache each time, so nothing read for an earlier
    // call is reused. On failure the caller's lease is left as it was.
    bool Find(const std::string& iface, unsigned index, const std::vector<std::string>& addresses,
              DhcpLease& lease) {
        std::vector<LeaseLookup> lookups(1);
        lookups[0].iface = iface;
        lookups[0].index = index;
        lookups[0].addresses = addresses;
        DhcpLeaseCache(m_root).Find(lookups);
        if (!lookups[0].found) {
            return false;
        }
        lease = lookups[0].lease;
        return true;
    }

    std::string m_root;
};

TEST_F(LeaseFiles, TheLeaseOfTheCurrentAddressCounts) {
    // The networkd file is named by interface index, 3 here, while the files below are found by
    // interface name.
    Write("/run/systemd/netif/leases/3", "ADDRESS=10.0.0.9\nSERVER_ADDRESS=10.0.0.1\n");
    Write("/var/lib/dhcp/dhclient.eth0.leases",
          "lease {\n interface \"eth0\";\n fixed-address 10.0.0.5;\n"
          " option dhcp-server-identifier 10.0.0.2;\n option domain-name \"corp.local\";\n}\n");
    Write("/var/lib/NetworkManager/internal-1234-eth1.lease",
          "ADDRESS=10.1.0.5\nSERVER_ADDRESS=10.1.0.1\nDOMAINNAME=nm.lan\n");
    Write("/var/lib/dhcpcd/eth2.lease", BootpReply(std::string("\x36\x04\x0a\x02\x00\x01\xff", 7)));
    DhcpLease lease;
    ASSERT_TRUE(Find("eth0", 3, {"10.0.0.5"}, lease)) << "the networkd lease is stale";
    EXPECT_EQ(lease.server, "10.0.0.2");
    EXPECT_EQ(lease.domain, "corp.local");
    ASSERT_TRUE(Find("eth0", 3, {"10.0.0.9", "10.0.0.5"}, lease));
    EXPECT_EQ(lease.server, "10.0.0.1") << "networkd comes first";
    ASSERT_TRUE(Find("eth1", 4, {"10.1.0.5"}, lease));
    EXPECT_EQ(lease.domain, "nm.lan");
    ASSERT_TRUE(Find("eth2", 5, {"10.0.0.7"}, lease));
    EXPECT_EQ(lease.server, "10.2.0.1");
    EXPECT_FALSE(Find("eth2", 5, {"10.2.0.8"}, lease)) << "dhcpcd's lease is of another address";
    EXPECT_FALSE(Find("eth0", 3, {}, lease)) << "no address, no lease";
    // A name with path parts finds nothing, even with an address that eth0's lease would match.
    EXPECT_FALSE(Find("../eth0", 3, {"10.0.0.5"}, lease));
}

// One pass over several interfaces: each finds its own lease in the files read once, whatever
// the dashes in NetworkManager's names and the order of dhclient's blocks.
TEST_F(LeaseFiles, OnePassFindsEachInterfacesOwnLease) {
    // Both NetworkManager file names end in "-lan.lease", and the part before the interface name
    // has a varying number of dashes, so neither the first nor the last dash alone tells where the
    // name starts.
    Write("/var/lib/NetworkManager/internal-5f1e-77aa-br-lan.lease",
          "ADDRESS=10.3.0.5\nSERVER_ADDRESS=10.3.0.1\n");
    Write("/var/lib/NetworkManager/internal-90ab-lan.lease",
          "ADDRESS=10.4.0.5\nSERVER_ADDRESS=10.4.0.1\n");
    Write("/var/lib/dhcp/dhclient.leases",
          "lease {\n interface \"eth0\";\n fixed-address 10.0.0.5;\n"
          " option dhcp-server-identifier 10.0.0.1;\n}\n"
          "lease {\n interface \"eth1\";\n fixed-address 10.1.0.5;\n"
          " option dhcp-server-identifier 10.1.0.1;\n}\n"
          "lease {\n interface \"eth0\";\n fixed-address 10.0.0.5;\n"
          " option dhcp-server-identifier 10.0.0.2;\n}\n");
    // The last two rows must fail: eth2 asks with the address of eth1's lease, and "an" is the
    // tail of "lan" with that interface's address. A matching address is not enough without the
    // right name.
    const struct {
        const char* iface;
        const char* address;
        const char* server;  // nullptr: no lease
    } cases[] = {
        {"br-lan", "10.3.0.5", "10.3.0.1"}, {"lan", "10.4.0.5", "10.4.0.1"},
        {"eth0", "10.0.0.5", "10.0.0.2"},   {"eth1", "10.1.0.5", "10.1.0.1"},
        {"eth2", "10.1.0.5", nullptr},      {"an", "10.4.0.5", nullptr},
    };
    std::vector<LeaseLookup> lookups;
    for (const auto& c : cases) {
        LeaseLookup lookup;
        lookup.iface = c.iface;
        // Indexes 10 to 15 have no networkd file under this root, so a lease can come from the
        // other sources only.
        lookup.index = static_cast<unsigned>(lookups.size() + 10);
        lookup.addresses = {c.address};
        lookups.push_back(lookup);
    }
    // The results are written into the lookups in place, so entry i still belongs to cases[i]
    // below.
    DhcpLeaseCache(m_root).Find(lookups);
    for (size_t i = 0; i < lookups.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].iface) + " " + cases[i].address);
        EXPECT_EQ(lookups[i].found, cases[i].server != nullptr);
        // A lookup that found nothing must also keep an empty server, not one left from a lease
        // that was considered and rejected.
        EXPECT_EQ(lookups[i].lease.server, cases[i].server != nullptr ? cases[i].server : "");
    }
}

}  // namespace
