// What the Linux backends keep between polls must never hide a change: an interface replaced
// under the same name, a new or rewritten lease, a lease that went away.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if_arp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "os/linux/DhcpLeaseCache.h"
#include "os/linux/InterfaceFacts.h"

using namespace os::linux_backend;

namespace {

// Gives each test a directory tree of its own under /tmp and removes it afterwards. Helpers take
// paths as the backend knows them, such as /var/lib/dhcp, and put m_root in front; the caches
// under test get m_root as their root. The members are public because step lambdas reach them
// through a LeaseCache&, which protected access from a derived test class would not allow.
class FixtureTree : public ::testing::Test {
public:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array, and m_root
        // is taken only after the call.
        char pattern[] = "/tmp/orvane-caches-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_root + "'").c_str()); }

    void MakeDir(const std::string& path) {
        std::system(("mkdir -p '" + m_root + path + "'").c_str());
    }
    // Creates the parent directories, then replaces the content. The temporary stream is destroyed
    // at the end of the statement, so the text is flushed and the file closed before a lookup can
    // run. Rewriting an existing file leaves its directory's modification time as it was; only a
    // new file moves that.
    void Write(const std::string& path, const std::string& text) {
        MakeDir(path.substr(0, path.rfind('/')));
        std::ofstream(m_root + path, std::ios::binary) << text;
    }
    // Puts the path's times an hour back, as for files written long before the poll.
    void Age(const std::string& path) {
        // The first element is the access time, the second the modification time. The kernel still
        // sets the inode's change time to the present, which no caller can put back.
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, (m_root + path).c_str(), times, 0), 0) << path;
    }

    std::string m_root;
};

// --- sysfs facts ---

class SysfsFacts : public FixtureTree {
protected:
    static LinkState Link(const std::string& name, unsigned index, unsigned long arpType) {
        LinkState link;
        link.name = name;
        link.index = index;
        link.arpType = static_cast<unsigned>(arpType);
        return link;
    }

    // An interface: its device directory and the class link to it; type < 0 leaves no type file;
    // wireless names the entry that marks it so (null: none).
    void AddInterface(const std::string& name, const std::string& deviceDir, int type,
                      bool deviceLink, const char* wireless) {
        const std::string dir = deviceDir + "/net/" + name;
        MakeDir(dir);
        if (type >= 0) {
            Write(dir + "/type", std::to_string(type) + "\n");
        }
        if (deviceLink) {
            ASSERT_EQ(symlink("../..", (m_root + dir + "/device").c_str()), 0);
        }
        if (wireless != nullptr) {
            MakeDir(dir + "/" + wireless);
        }
        // Link, then rename over: a name taken over by a new interface gets a new entry.
        MakeDir("/sys/class/net");
        const std::string link = m_root + "/sys/class/net/" + name;
        ASSERT_EQ(symlink((m_root + dir).c_str(), (link + ".new").c_str()), 0);
        ASSERT_EQ(std::rename((link + ".new").c_str(), link.c_str()), 0);
    }
};

TEST_F(SysfsFacts, WhatTheEntryTells) {
    struct Case {
        const char* name;
        const char* deviceDir;
        int type;
        bool deviceLink;
        const char* wireless;
        InterfaceFacts expected;
    };
    const Case cases[] = {
        {"eth0",
         "/sys/devices/pci0000:00/0000:00:03.0",
         ARPHRD_ETHER,
         true,
         nullptr,
         {false, true}},
        {"wlan0",
         "/sys/devices/pci0000:00/0000:00:04.0",
         ARPHRD_ETHER,
         true,
         "wireless",
         {true, true}},
        // A driver of the newer interface only: no wireless extensions, just its phy.
        {"wlan1",
         "/sys/devices/pci0000:00/0000:00:07.0",
         ARPHRD_ETHER,
         true,
         "phy80211",
         {true, true}},
        {"veth0", "/sys/devices/virtual", ARPHRD_ETHER, false, nullptr, {false, false}},
        // A virtual device with a device link of its own (some virtual drivers make one) is
        // still virtual: its place decides.
        {"virt0", "/sys/devices/virtual", ARPHRD_ETHER, true, nullptr, {false, false}},
        // Not listed without a bus device, so not asked whether it is wireless.
        {"hwsim0", "/sys/devices/virtual", ARPHRD_ETHER, false, "wireless", {false, false}},
        {"nolink0",
         "/sys/devices/pci0000:00/0000:00:05.0",
         ARPHRD_ETHER,
         false,
         nullptr,
         {false, false}},
        {"notype0", "/sys/devices/pci0000:00/0000:00:06.0", -1, true, nullptr, {false, true}},
    };

    InterfaceFactsCache cache(m_root);
    std::vector<LinkState> links;
    for (const Case& c : cases) {
        AddInterface(c.name, c.deviceDir, c.type, c.deviceLink, c.wireless);
        links.push_back(Link(c.name, static_cast<unsigned>(links.size()) + 2, ARPHRD_ETHER));
    }
    links.push_back(Link("absent0", 40, ARPHRD_ETHER));
    for (int pass = 0; pass < 2; ++pass) {  // read, then kept
        const std::vector<InterfaceFacts> facts = cache.Refresh(links);
        ASSERT_EQ(facts.size(), links.size());
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(facts[i].wireless, cases[i].expected.wireless);
            EXPECT_EQ(facts[i].busDevice, cases[i].expected.busDevice);
        }
        EXPECT_FALSE(facts.back().busDevice);
        EXPECT_FALSE(facts.back().wireless);
    }
}

// A name taken over by another interface is read afresh as soon as anything the dump tells
// about it differs: index, link type, hardware address; and so is a name that was away.
TEST_F(SysfsFacts, AnotherInterfaceUnderTheNameIsReadAfresh) {
    struct Case {
        const char* what;
        unsigned index;
        unsigned arpType;
        std::vector<uint8_t> mac;
    };
    const std::vector<uint8_t> mac = {2, 0, 0, 0, 0, 1};
    const Case cases[] = {
        {"a new index", 4, ARPHRD_ETHER, mac},
        {"a new link type", 3, ARPHRD_PPP, mac},
        {"a new hardware address", 3, ARPHRD_ETHER, {2, 0, 0, 0, 0, 2}},
    };
    int bus = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceFactsCache cache(m_root);
        AddInterface("eth0", "/sys/devices/virtual", ARPHRD_ETHER, false, nullptr);
        LinkState before = Link("eth0", 3, ARPHRD_ETHER);
        before.hardwareAddress = mac;
        ASSERT_FALSE(cache.Refresh({before})[0].busDevice);

        AddInterface("eth0", "/sys/devices/pci0000:00/0000:00:0" + std::to_string(++bus) + ".0",
                     ARPHRD_ETHER, true, "wireless");
        LinkState after = Link("eth0", c.index, c.arpType);
        after.hardwareAddress = c.mac;
        const InterfaceFacts replaced = cache.Refresh({after})[0];
        EXPECT_TRUE(replaced.busDevice);
        EXPECT_TRUE(replaced.wireless);
    }

    InterfaceFactsCache cache(m_root);
    AddInterface("eth1", "/sys/devices/virtual", ARPHRD_ETHER, false, nullptr);
    const LinkState eth1 = Link("eth1", 5, ARPHRD_ETHER);
    ASSERT_FALSE(cache.Refresh({eth1})[0].busDevice);
    cache.Refresh({});  // away for a pass
    AddInterface("eth1", "/sys/devices/pci0000:00/0000:00:04.0", ARPHRD_ETHER, true, nullptr);
    EXPECT_TRUE(cache.Refresh({eth1})[0].busDevice);
}

// --- lease files ---

class LeaseCache : public FixtureTree {
protected:
    // Wraps a single lookup. The cache fills in the elements it is given, so the request and its
    // result are the same object, and a copy of it is returned.
    LeaseLookup Find(DhcpLeaseCache& cache, const std::string& iface, unsigned index,
                     const std::vector<std::string>& addresses) {
        std::vector<LeaseLookup> lookups(1);
        lookups[0].iface = iface;
        lookups[0].index = index;
        lookups[0].addresses = addresses;
        cache.Find(lookups);
        return lookups[0];
    }

    static std::string Dhclient(const std::string& iface, const std::string& address,
                                const std::string& server) {
        // Servers of equal length give texts of equal size, which the rewriting step below relies
        // on.
        return "lease {\n interface \"" + iface + "\";\n fixed-address " + address +
               ";\n option dhcp-server-identifier " + server + ";\n}\n";
    }
};

TEST_F(LeaseCache, ChangesAfterALookupAreSeen) {
    // Each step changes the files after the cache has seen them as they were.
    struct Step {
        const char* what;
        void (*change)(LeaseCache&);
        bool found;
        const char* server;
    };
    // The steps build on each other and must stay in this order: each change starts from the files
    // the previous one left. The lambdas capture nothing, so they convert to plain function
    // pointers and get the fixture as an argument.
    const Step steps[] = {
        {"no lease directories", [](LeaseCache&) {}, false, ""},
        {"a client's directory appears",
         [](LeaseCache& t) {
             // The file is aged before its directory, and both after the write, because creating
             // the file sets the directory's time to now. The cache first meets them with old
             // stamps.
             t.Write("/var/lib/dhcp/dhclient.eth0.leases",
                     Dhclient("eth0", "10.0.0.5", "10.0.0.1"));
             t.Age("/var/lib/dhcp/dhclient.eth0.leases");
             t.Age("/var/lib/dhcp");
         },
         true, "10.0.0.1"},
        {"the lease file is rewritten",
         [](LeaseCache& t) {
             // The new text has the same size and the directory's time does not move, so only the
             // file's own times can show the change.
             t.Write("/var/lib/dhcp/dhclient.eth0.leases",
                     Dhclient("eth0", "10.0.0.5", "10.0.0.2"));
         },
         true, "10.0.0.2"},
        {"a lease file of another client is added",
         [](LeaseCache& t) {
             // Old stamps on what is already there leave the new lease as the recent change. The
             // file is called 3 after the interface index used in the lookup. With both leases
             // present, this one's server is expected.
             t.Age("/var/lib/dhcp/dhclient.eth0.leases");
             t.MakeDir("/run/systemd/netif/leases");
             t.Age("/run/systemd/netif/leases");
             t.Write("/run/systemd/netif/leases/3", "ADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0.3\n");
         },
         true, "10.0.0.3"},
        {"that lease goes away",
         [](LeaseCache& t) {
             // Ageing comes before the removal, which then moves the directory's time. The
             // dhclient lease from the earlier steps is still there and must be found again.
             t.Age("/run/systemd/netif/leases/3");
             t.Age("/run/systemd/netif/leases");
             std::remove((t.m_root + "/run/systemd/netif/leases/3").c_str());
         },
         true, "10.0.0.2"},
        {"and the other too",
         [](LeaseCache& t) {
             std::remove((t.m_root + "/var/lib/dhcp/dhclient.eth0.leases").c_str());
         },
         false, ""},
    };
    // One cache serves all the steps; a new one for each would have nothing old to hide a change
    // with.
    DhcpLeaseCache cache(m_root);
    for (const Step& step : steps) {
        step.change(*this);
        for (int pass = 0; pass < 2; ++pass) {  // after the change, and once it is kept
            const LeaseLookup found = Find(cache, "eth0", 3, {"10.0.0.5"});
            EXPECT_EQ(found.found, step.found) << step.what;
            EXPECT_EQ(found.lease.server, step.server) << step.what;
        }
    }
}

TEST_F(LeaseCache, AFileRewrittenAtOnceWithTheSameSizeIsSeen) {
    // Two writes within one tick of the file system's clock can leave the same stamp.
    DhcpLeaseCache cache(m_root);
    const std::string path = "/var/lib/NetworkManager/internal-1-eth1.lease";
    for (const char* server : {"10.1.0.1", "10.1.0.2", "10.1.0.3"}) {
        Write(path, std::string("ADDRESS=10.1.0.5\nSERVER_ADDRESS=") + server + "\n");
        EXPECT_EQ(Find(cache, "eth1", 4, {"10.1.0.5"}).lease.server, server);
    }
}

TEST_F(LeaseCache, EveryInterfaceOfAPassGetsItsOwnLease) {
    // Both leases share one file, so the interface named inside each block must decide whose it
    // is.
    Write("/var/lib/dhcp/dhclient.leases",
          Dhclient("eth0", "10.0.0.5", "10.0.0.1") + Dhclient("eth1", "10.1.0.5", "10.1.0.1"));
    // A file that exists but does not parse must count as no lease and must not disturb the other
    // lookups.
    Write("/var/lib/dhcpcd/dhcpcd-eth2.lease", "not a reply");
    std::vector<LeaseLookup> lookups(4);
    const char* names[] = {"eth0", "eth1", "eth2", "eth1"};
    const char* addresses[] = {"10.0.0.5", "10.1.0.5", "10.2.0.5", "10.9.0.5"};
    for (size_t i = 0; i < lookups.size(); ++i) {
        lookups[i].iface = names[i];
        lookups[i].index = static_cast<unsigned>(i + 1);
        lookups[i].addresses = {addresses[i]};
    }
    DhcpLeaseCache cache(m_root);
    cache.Find(lookups);
    EXPECT_EQ(lookups[0].lease.server, "10.0.0.1");
    EXPECT_EQ(lookups[1].lease.server, "10.1.0.1");
    EXPECT_FALSE(lookups[2].found);
    EXPECT_FALSE(lookups[3].found) << "eth1's lease is of another address";
}

}  // namespace
