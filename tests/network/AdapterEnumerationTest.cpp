/*
 * Runs NetworkUtils::GetNetworks against fake system sources and checks the wired and wireless
 * records it builds. The fixture puts a fake adapter table and a fake list of physical adapters in
 * place of the system's. A test shapes the table through AddAdapter and Change, enumerates, and
 * compares the records with what it put in. Enumerate starts from an empty list; the tests about
 * records already present call GetNetworks on a list of their own, since it adds to what it is
 * given.
 */
#include <gtest/gtest.h>

#include <memory>

#include "network/AdapterEnumeration.h"
#include "os/DeviceTree.h"
#include "support/FakeAdapterTable.h"
#include "support/FakePhysicalAdapters.h"
#include "support/LogCapture.h"

using testing_support::AdapterTableState;
using testing_support::FakeAdapterTable;
using testing_support::FakePhysicalAdapters;
using testing_support::FakeWlan;

namespace {

// Fills in the friendly name alone, so whatever a test finds excluded or flagged was matched by
// that name.
std::shared_ptr<DeviceInfo> Netcard(const std::wstring& friendlyName) {
    auto card = std::make_shared<DeviceInfo>();
    card->friendlyName = friendlyName;
    return card;
}

// The value ends up in the first group of the text form and 0x42 in the last byte, so GuidOf(1)
// belongs to the adapter named {00000001-0000-0000-0000-000000000042}. The WLAN tests rely on this
// pairing to join an interface to its adapter.
os::Guid GuidOf(uint32_t first) {
    os::Guid guid;
    guid.data1 = first;
    guid.data4[7] = 0x42;
    return guid;
}

class GetNetworksTest : public ::testing::Test {
protected:
    // The list is new on every call, so the counts a test checks are those of one enumeration. A
    // null netcard means that there is none to leave out or to flag.
    NetworkInfoList Enumerate(const std::shared_ptr<DeviceInfo>& inner = nullptr,
                              const std::shared_ptr<DeviceInfo>& outer = nullptr) {
        NetworkInfoList list;
        NetworkUtils::GetNetworks(list, inner, outer);
        return list;
    }
    void Change(const std::function<void(AdapterTableState&)>& change) { m_table->Update(change); }

    std::shared_ptr<FakeAdapterTable> m_table = std::make_shared<FakeAdapterTable>();
    std::shared_ptr<FakePhysicalAdapters> m_physical = std::make_shared<FakePhysicalAdapters>();
    // Declared after the fakes they install: members are built in order and destroyed in reverse,
    // so the overrides end while the fakes still exist.
    os::ScopedOverride<os::AdapterTable> m_tableOverride{m_table};
    os::ScopedOverride<os::PhysicalAdapters> m_physicalOverride{m_physical};
};

TEST_F(GetNetworksTest, BuildsRecordsFromTheTable) {
    // The index also shows in the address the fake reports: index 7 gives the MAC ending in 07
    // that is expected below.
    m_table->AddAdapter("{W}", 7, "192.168.1.5");
    Change([](AdapterTableState& s) {
        os::AdapterEntry& e = s.adapters.back();
        e.ipAddresses.push_back("192.168.1.6");
        e.gateways = {"0.0.0.0", "192.168.1.1", "169.254.0.1", "10.0.0.1"};
        e.dhcpServers = {"192.168.1.2", "127.0.0.1"};
    });
    const NetworkInfoList list = Enumerate();
    ASSERT_EQ(list.wired.size(), 1u);
    EXPECT_TRUE(list.wireless.empty());
    const NetworkInfo& r = list.wired.front();
    EXPECT_EQ(r.index, 7u);
    EXPECT_EQ(r.type, NetworkType::Wired);
    EXPECT_TRUE(r.connected);
    EXPECT_FALSE(r.isOuterNetcard);
    EXPECT_EQ(r.mac, "00:e0:4c:00:00:07");
    EXPECT_EQ(r.adapterName, "{W}");
    EXPECT_EQ(r.ip, "192.168.1.5");  // only the first address counts
    EXPECT_EQ(r.localIp, "192.168.1.5");
    EXPECT_EQ(r.gateways, (std::vector<std::string>{"192.168.1.1", "10.0.0.1"}));
    EXPECT_EQ(r.dhcpServers, (std::vector<std::string>{"192.168.1.2"}));
}

TEST_F(GetNetworksTest, AdaptersWithoutUsableAddressAreLeftOut) {
    const struct {
        const char* ip;
        bool listed;
    } cases[] = {
        {"0.0.0.0", false},  {"169.254.7.9", false}, {"127.0.0.1", false},  {"", false},
        {"127.0.0.2", true}, {"169.255.0.1", true},  {"192.168.1.5", true},
    };
    for (const auto& c : cases) {
        Change([](AdapterTableState& s) { s.adapters.clear(); });
        m_table->AddAdapter("{A}", 1, c.ip);
        EXPECT_EQ(Enumerate().wired.size(), c.listed ? 1u : 0u) << c.ip;
    }
    Change([](AdapterTableState& s) { s.adapters.back().ipAddresses.clear(); });
    EXPECT_TRUE(Enumerate().wired.empty()) << "no address at all";
}

TEST_F(GetNetworksTest, OnlyPhysicalAdaptersAndNeverTheInnerNetcard) {
    m_table->AddAdapter("{PHYS}", 1, "10.0.0.1");
    m_table->AddAdapter("{VPN}", 2, "10.0.0.2");
    m_table->AddAdapter("{INNER}", 3, "10.0.0.3", os::kIfTypeIeee80211);
    m_table->AddAdapter("{OTHER}", 4, "10.0.0.4");
    // {INNER} is named as physical on purpose: its absence below can then come only from the inner
    // netcard passed in, whereas {VPN} goes because it is not in this set.
    m_physical->OnlyThese({"{PHYS}", "{INNER}", "{OTHER}"});

    const NetworkInfoList list = Enumerate(Netcard(L"{INNER}"));
    ASSERT_EQ(list.wired.size(), 2u);
    EXPECT_EQ(list.wired.front().adapterName, "{PHYS}");
    EXPECT_EQ(list.wired.back().adapterName, "{OTHER}");
    EXPECT_TRUE(list.wireless.empty()) << "the inner netcard goes whatever its type";
}

TEST_F(GetNetworksTest, OuterNetcardIsFlaggedOnTheExactWiredMatchOnly) {
    m_table->AddAdapter("{A}", 1, "10.0.0.1");
    m_table->AddAdapter("{B}", 2, "10.0.0.2");
    m_table->AddAdapter("{C}", 3, "10.0.0.3", os::kIfTypeIeee80211);
    // The first description is a prefix of the outer netcard's name, so a looser comparison would
    // flag {A} as well. {C} has exactly that name but is wireless, and stays unflagged.
    Change([](AdapterTableState& s) {
        s.adapters[0].description = "PCIe GbE Controller";
        s.adapters[1].description = "PCIe GbE Controller #2";
        s.adapters[2].description = "PCIe GbE Controller #2";
    });
    NetworkInfoList list = Enumerate(nullptr, Netcard(L"PCIe GbE Controller #2"));
    ASSERT_EQ(list.wired.size(), 2u);
    EXPECT_FALSE(list.wired.front().isOuterNetcard);
    EXPECT_TRUE(list.wired.back().isOuterNetcard);
    ASSERT_EQ(list.wireless.size(), 1u);
    EXPECT_FALSE(list.wireless.front().isOuterNetcard);
    EXPECT_EQ(list.wireless.front().type, NetworkType::Wireless);

    // The same table without an outer netcard: the flag comes from the argument, not from the
    // description itself.
    list = Enumerate();
    EXPECT_FALSE(list.wired.front().isOuterNetcard || list.wired.back().isOuterNetcard);
}

TEST_F(GetNetworksTest, ConnectedFollowsTheOperationalStatus) {
    const struct {
        bool queryWorks;
        uint32_t status;
        bool connected;
    } cases[] = {
        {true, os::kIfOperStatusConnected, true},
        {true, os::kIfOperStatusOperational, true},
        {true, os::kIfOperStatusConnecting, false},
        {true, os::kIfOperStatusDisconnected, false},
        {true, os::kIfOperStatusNonOperational, false},
        {false, os::kIfOperStatusOperational, false},
    };
    m_table->AddAdapter("{A}", 1, "10.0.0.1");
    for (const auto& c : cases) {
        Change([&](AdapterTableState& s) {
            // Statuses are keyed by adapter index, here 1. Leaving the entry out stands for a
            // query that fails, so the last case never stores its operational status and must come
            // out as not connected.
            s.operStatus.clear();
            if (c.queryWorks) {
                s.operStatus[1] = c.status;
            }
        });
        const NetworkInfoList list = Enumerate();
        ASSERT_EQ(list.wired.size(), 1u) << "an adapter that is down is still listed here";
        EXPECT_EQ(list.wired.front().connected, c.connected) << c.status << " " << c.queryWorks;
    }
}

TEST_F(GetNetworksTest, WiredNameIsTheDnsSuffixElseTheFriendlyName) {
    m_table->AddAdapter("{A}", 1, "10.0.0.1");
    m_table->AddAdapter("{B}", 2, "10.0.0.2");
    m_table->AddAdapter("{C}", 3, "10.0.0.3");
    m_table->AddAdapter("{S}", 4, "10.0.0.4", os::kIfTypeIeee80211);
    Change([](AdapterTableState& s) {
        // {C} comes last here, after an entry that matches no adapter, so names have to be joined
        // by adapter name and not by position.
        s.names = {{"{A}", L"corp.local", L"Ethernet"},
                   {"{B}", L"", L"Ethernet 2"},
                   {"{S}", L"home.lan", L"Wi-Fi"},
                   {"{gone}", L"x", L"y"},
                   {"{C}", L"", L"\u00c9thernet"}};
    });
    const NetworkInfoList list = Enumerate();
    ASSERT_EQ(list.wired.size(), 3u);
    auto it = list.wired.begin();
    EXPECT_EQ((it++)->ssid, "corp.local");
    EXPECT_EQ((it++)->ssid, "Ethernet 2");
    EXPECT_EQ(it->ssid, "\xc3\x89thernet") << "names are UTF-8";
    EXPECT_EQ(list.wireless.front().ssid, "") << "wireless records are not named here";
}

TEST_F(GetNetworksTest, WirelessSsidIsThatOfTheConnectedNetwork) {
    m_table->AddAdapter("{00000001-0000-0000-0000-000000000042}", 1, "10.0.0.1",
                        os::kIfTypeIeee80211);
    m_table->AddAdapter("{00000002-0000-0000-0000-000000000042}", 2, "10.0.0.2",
                        os::kIfTypeIeee80211);
    m_table->AddAdapter("wlan3", 3, "10.0.0.3", os::kIfTypeIeee80211);
    m_table->AddAdapter("{00000004-0000-0000-0000-000000000042}", 4, "10.0.0.4",
                        os::kIfTypeIeee80211);
    // Longer than the 32 bytes an SSID can have, to show that the name is cut.
    const std::string longSsid(40, 'x');
    Change([&](AdapterTableState& s) {
        FakeWlan connected;
        connected.wlan.guid = GuidOf(1);
        connected.wlan.state = os::kWlanStateConnected;
        // The explicit length 11 keeps the zero byte and the four bytes after it in the string.
        // "Later" has a second flag set as well, so the connected flag must be tested as a bit and
        // not by equality.
        connected.networks = {{"Neighbour", 0},
                              {std::string("Office\0junk", 11), os::kWlanNetworkConnected},
                              {"Later", os::kWlanNetworkConnected | 0x2}};
        FakeWlan disconnected;
        disconnected.wlan.guid = GuidOf(2);
        disconnected.wlan.state = os::kWlanStateDisconnected;
        // Flagged as in use, but the interface's own state is disconnected, and that decides: the
        // name stays empty.
        disconnected.networks = {{"Stale", os::kWlanNetworkConnected}};
        FakeWlan byName;
        // No GUID is set here; the interface is joined to its adapter through the name wlan3.
        byName.wlan.name = "wlan3";
        byName.wlan.state = os::kWlanStateConnected;
        byName.networks = {{longSsid, os::kWlanNetworkConnected}};
        FakeWlan unreadable;
        unreadable.wlan.guid = GuidOf(4);
        unreadable.wlan.state = os::kWlanStateConnected;
        unreadable.networksReadable = false;
        s.wlans = {connected, disconnected, byName, unreadable};
    });
    const NetworkInfoList list = Enumerate();
    ASSERT_EQ(list.wireless.size(), 4u);
    auto it = list.wireless.begin();
    EXPECT_EQ((it++)->ssid, "Later") << "the last network flagged as in use wins";
    EXPECT_EQ((it++)->ssid, "") << "an interface that is not connected";
    EXPECT_EQ((it++)->ssid, std::string(32, 'x')) << "at most 32 bytes";
    EXPECT_EQ(it->ssid, "");

    // Removes "Later", which leaves "Office" as the last network flagged as in use and brings its
    // cut at the zero byte into view.
    Change([](AdapterTableState& s) { s.wlans[0].networks.pop_back(); });
    EXPECT_EQ(Enumerate().wireless.front().ssid, "Office") << "bytes up to the first zero";
}

// Windows refuses the network lists to a program the user has not let use the location: the
// adapter stays listed without its network's name, and the refusal is told once while it lasts.
TEST_F(GetNetworksTest, ARefusedNetworkListIsToldOnceUntilAListIsReadAgain) {
    const std::string line =
        "wi-fi network names refused: allow location access for desktop apps (Settings > "
        "Privacy & security > Location)";
    m_table->AddAdapter("{00000001-0000-0000-0000-000000000042}", 1, "10.0.0.1",
                        os::kIfTypeIeee80211);
    const auto answer = [&](bool denied, bool listed) {
        Change([&](AdapterTableState& s) {
            FakeWlan wlan;
            // GuidOf(9) belongs to no adapter in the table, which makes a refusal that concerns
            // nothing listed.
            wlan.wlan.guid = GuidOf(listed ? 1 : 9);
            wlan.wlan.state = os::kWlanStateConnected;
            wlan.wlan.networksDenied = denied;
            wlan.networksReadable = !denied;
            wlan.networks = {{"Office", os::kWlanNetworkConnected}};
            s.wlans = {wlan};
        });
    };
    testing_support::LogCapture log;
    // A successful read first, so that the steps start with no refusal outstanding; the log is
    // then cleared and the counts begin at zero.
    answer(false, true);
    EXPECT_EQ(Enumerate().wireless.front().ssid, "Office");
    log.Clear();
    // The count is cumulative. A refusal for an unlisted interface leaves it at 0, the first for
    // the listed adapter makes it 1, and the repeat adds nothing. The successful read adds no line
    // either but ends the silence, so the next refusal brings it to 2.
    const struct {
        bool denied;
        bool listed;  // the refused interface is that of a listed adapter
        const char* ssid;
        size_t told;  // lines so far
    } steps[] = {
        {true, false, "", 0},       {true, true, "", 1}, {true, true, "", 1},
        {false, true, "Office", 1}, {true, true, "", 2},
    };
    for (const auto& step : steps) {
        answer(step.denied, step.listed);
        const NetworkInfoList list = Enumerate();
        ASSERT_EQ(list.wireless.size(), 1u) << "the adapter is listed all the same";
        EXPECT_EQ(list.wireless.front().ssid, step.ssid);
        EXPECT_EQ(log.Count(line), step.told);
    }
    for (const auto& logged : log.WithMessage(line)) {
        EXPECT_EQ(logged.level, 2);
    }
}

TEST_F(GetNetworksTest, FillStepsRunWhenTheTableCannotBeRead) {
    Change([](AdapterTableState& s) {
        s.adaptersReadable = false;
        s.names = {{"{A}", L"corp.local", L"Ethernet"}};
    });
    // A record from before the call is the only one there can be, as the unreadable table adds
    // none. It still gets its name, so naming works on the whole list and does not depend on the
    // table being read.
    NetworkInfoList list;
    NetworkInfo earlier;
    earlier.adapterName = "{A}";
    list.wired.push_back(earlier);
    NetworkUtils::GetNetworks(list, nullptr, nullptr);
    ASSERT_EQ(list.wired.size(), 1u);
    EXPECT_EQ(list.wired.front().ssid, "corp.local");
}

TEST_F(GetNetworksTest, AppendsAndNamesOnlyTheFirstRecordOfAnAdapter) {
    m_table->AddAdapter("{A}", 1, "10.0.0.1");
    Change([](AdapterTableState& s) { s.names = {{"{A}", L"corp.local", L""}}; });
    NetworkInfoList list;
    NetworkUtils::GetNetworks(list, nullptr, nullptr);
    // The second call appends another record for {A}, and naming stops at the first match. The
    // older record is therefore renamed from corp.local to other.local, while the new one stays
    // without a name.
    Change([](AdapterTableState& s) { s.names = {{"{A}", L"other.local", L""}}; });
    NetworkUtils::GetNetworks(list, nullptr, nullptr);
    ASSERT_EQ(list.wired.size(), 2u);
    EXPECT_EQ(list.wired.front().ssid, "other.local");
    EXPECT_EQ(list.wired.back().ssid, "");
}

TEST_F(GetNetworksTest, NothingToListAndNothingReadable) {
    // With all three sources failing, the call must still return normally and leave both lists
    // empty, even with netcards passed in.
    Change([](AdapterTableState& s) {
        s.adaptersReadable = false;
        s.namesReadable = false;
        s.wlanReadable = false;
    });
    const NetworkInfoList list = Enumerate(Netcard(L""), Netcard(L""));
    EXPECT_TRUE(list.wired.empty());
    EXPECT_TRUE(list.wireless.empty());
}

}  // namespace
