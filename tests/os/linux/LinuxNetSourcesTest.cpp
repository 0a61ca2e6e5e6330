// The Linux backends' readers of kernel tables and DHCP lease files.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "os/linux/AddressText.h"
#include "os/linux/DhcpLeaseCache.h"
#include "os/linux/DhcpLeases.h"
#include "os/linux/RouteTable.h"

using namespace os::linux_backend;

namespace {

// Every byte value in every position, and the ends of the range, as the C library writes them.
TEST(LinuxAddressText, Ipv4TextAsTheCLibraryWritesIt) {
    // Two range ends plus 256 values in four positions make 1026 addresses.
    std::vector<std::array<unsigned char, 4>> addresses = {{0, 0, 0, 0}, {255, 255, 255, 255}};
    for (unsigned value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        addresses.push_back({byte, 1, 10, 100});
        addresses.push_back({9, byte, 99, 200});
        addresses.push_back({0, 250, byte, 7});
        addresses.push_back({192, 0, 2, byte});
    }
    for (const auto& bytes : addresses) {
        char expected[INET_ADDRSTRLEN];
        // Fatal, because expected has no content to compare with if the call fails.
        ASSERT_NE(inet_ntop(AF_INET, bytes.data(), expected, sizeof(expected)), nullptr);
        EXPECT_EQ(Ipv4Text(bytes.data()), expected);
    }
}

TEST(LinuxRouteTable, DefaultGatewaysPerInterfaceInTableOrder) {
    // Addresses are hex words in little-endian order, so 010200C0 holds the bytes C0 00 02 01 and
    // reads 192.0.2.1. Flag bit 1 means up and bit 2 means gateway. The padded FE0200C0 must still
    // be read, as 192.0.2.254.
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth1\t00000000\t0101A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t FE0200C0\t0003\t0\t0\t300\t00000000\t0\t0\t0\n"
        "eth2\t00000000\t0102A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth3\t0000000A\t0103A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
        "eth4\t00000000\tnothex\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "short line\n";
    const GatewayMap gateways = ParseDefaultGateways(table);
    // Not up, not a default route, or unreadable: left out.
    EXPECT_EQ(gateways,
              (GatewayMap{{"eth0", {"192.0.2.1", "192.0.2.254"}}, {"eth1", {"192.168.1.1"}}}));
    EXPECT_TRUE(ParseDefaultGateways("").empty());
}

TEST(LinuxDhcpLeases, KeyValueLeases) {
    DhcpLease lease;
    // The leading comment line has no key and must be passed over. Keys have to match whole:
    // SERVER_ADDRESS ends in ADDRESS but must not replace the lease's own address.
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
    const std::string text =
        "lease {\n  interface \"eth0\";\n  fixed-address 10.0.0.5;\n"
        "  option dhcp-server-identifier 10.0.0.1;\n  option domain-name \"old.lan\";\n}\n"
        "lease {\n  interface \"eth1\";\n  fixed-address 10.1.0.5;\n}\n"
        "lease {\n  interface \"eth0\";\n  fixed-address 10.0.0.6;\n"
        "  option dhcp-server-identifier 10.0.0.2;\n}\n"
        "lease {\n  interface \"eth0\";\n}\n";
    // Of the four blocks, the eth1 one belongs to another interface and the last eth0 one has no
    // address. That leaves two, oldest first as in the file.
    const auto leases = ParseDhclientLeases(text, "eth0");
    ASSERT_EQ(leases.size(), 2u);
    EXPECT_EQ(leases[0].address, "10.0.0.5");
    EXPECT_EQ(leases[0].server, "10.0.0.1");
    EXPECT_EQ(leases[0].domain, "old.lan");
    EXPECT_EQ(leases[1].address, "10.0.0.6");
    // The second block has no domain of its own, and "old.lan" from the block before must not
    // carry over.
    EXPECT_EQ(leases[1].domain, "");
    // The interface name is compared whole, so a mere prefix of eth0 finds nothing.
    EXPECT_TRUE(ParseDhclientLeases(text, "eth").empty());
}

// Builds the smallest reply the parser accepts: 236 bytes of fixed BOOTP fields, then the
// four-byte cookie 99 130 83 99 that announces DHCP options. The options therefore start at offset
// 240. The offered address at offset 16 is 10.0.0.7.
std::string BootpReply(const std::string& options) {
    std::string message(240, '\0');
    message[16] = 10, message[17] = 0, message[18] = 0, message[19] = 7;  // yiaddr
    message[236] = 99, message[237] = static_cast<char>(130), message[238] = 83, message[239] = 99;
    return message + options;
}

TEST(LinuxDhcpLeases, DhcpcdKeepsTheServersReply) {
    DhcpLease lease;
    const std::string options = std::string("\x00\x36\x04\x0a\x00\x00\x01", 7) +
                                std::string("\x0f\x09home.lan\0", 11) + "\xff";
    ASSERT_TRUE(ParseDhcpcdLease(BootpReply(options), lease));
    EXPECT_EQ(lease.address, "10.0.0.7");
    EXPECT_EQ(lease.server, "10.0.0.1");
    // The option's nine bytes include a trailing zero, which must not end up in the domain.
    EXPECT_EQ(lease.domain, "home.lan");

    // A truncated option ends the list without reading past the message.
    ASSERT_TRUE(ParseDhcpcdLease(BootpReply(std::string("\x36\x04\x0a\x00", 4)), lease));
    // The option claims four bytes and has two. The parse still succeeds on the address, and the
    // server left from the previous call must be gone.
    EXPECT_EQ(lease.server, "");
    EXPECT_FALSE(ParseDhcpcdLease(std::string(100, '\0'), lease)) << "too short";
    std::string noCookie = BootpReply("");
    // Breaks the first cookie byte. The length is still enough, so this tests the cookie check
    // alone.
    noCookie[236] = 0;
    EXPECT_FALSE(ParseDhcpcdLease(noCookie, lease));
}

// Gives each test its own temporary directory in place of the file system root. Tests first put
// lease files at their usual system paths below it with Write, then look interfaces up through
// Find.
class LeaseFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/orvane-leases-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_root + "'").c_str()); }
    void Write(const std::string& path, const std::string& text) {
        // Paths begin with a slash, so appending them to the root is enough.
        const std::string full = m_root + path;
        std::system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a lookup reads it. Binary mode keeps the reply's bytes as they are.
        std::ofstream(full, std::ios::binary) << text;
    }
    // Looks up one interface as a batch of one, with a new cache per call. The lease is left
    // untouched when nothing is found.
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
    // networkd names its lease files by interface index, so this one belongs to index 3, which the
    // eth0 lookups below pass.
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
    // Both leases match now, so the order of the sources decides.
    ASSERT_TRUE(Find("eth0", 3, {"10.0.0.9", "10.0.0.5"}, lease));
    EXPECT_EQ(lease.server, "10.0.0.1") << "networkd comes first";
    ASSERT_TRUE(Find("eth1", 4, {"10.1.0.5"}, lease));
    EXPECT_EQ(lease.domain, "nm.lan");
    ASSERT_TRUE(Find("eth2", 5, {"10.0.0.7"}, lease));
    EXPECT_EQ(lease.server, "10.2.0.1");
    EXPECT_FALSE(Find("eth2", 5, {"10.2.0.8"}, lease)) << "dhcpcd's lease is of another address";
    EXPECT_FALSE(Find("eth0", 3, {}, lease)) << "no address, no lease";
    // The index and address are those of the first lookup, which succeeded. The path in the
    // interface name alone makes this one fail.
    EXPECT_FALSE(Find("../eth0", 3, {"10.0.0.5"}, lease));
}

// One pass over several interfaces: each finds its own lease in the files read once, whatever
// the dashes in NetworkManager's names and the order of dhclient's blocks.
TEST_F(LeaseFiles, OnePassFindsEachInterfacesOwnLease) {
    // "lan" is also the end of "br-lan", and the part before the interface name has dashes of its
    // own. Splitting at the first or last dash would assign this file wrongly.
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
    // The last two must find nothing: eth2 asks for an address leased to eth1, and "an" is merely
    // the end of "lan".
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
        lookup.index = static_cast<unsigned>(lookups.size() + 10);
        lookup.addresses = {c.address};
        lookups.push_back(lookup);
    }
    // Results are filled in place, so lookups[i] still belongs to cases[i] afterwards.
    DhcpLeaseCache(m_root).Find(lookups);
    for (size_t i = 0; i < lookups.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].iface) + " " + cases[i].address);
        EXPECT_EQ(lookups[i].found, cases[i].server != nullptr);
        // A lookup without a lease must also leave its server empty.
        EXPECT_EQ(lookups[i].lease.server, cases[i].server != nullptr ? cases[i].server : "");
    }
}

}  // namespace
