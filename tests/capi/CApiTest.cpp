// The C interface against the core it wraps: the same records, routes and log lines, as plain
// data, with the caller's struct sizes honoured and bad arguments refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "capi/Boundary.h"
#include "capi/NetworkList.h"
#include "capi/RememberingDisplay.h"
#include "network/AddressHelpers.h"
#include "orvane.h"
#include "sdk/MonitorFixture.h"
#include "sdk/OrvaneSDKImpl.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/PollUntil.h"
#include "utils/Log.h"

namespace {

using testing_support::MonitorFixture;
using testing_support::PollUntil;

// Deleter that lets a unique_ptr own a list handed out through a raw out-parameter. A failed
// ASSERT returns from the test at once, and the list is still freed through the library's own
// function.
struct ListFree {
    void operator()(orvane_network_list* list) const { orvane_network_list_free(list); }
};
using List = std::unique_ptr<orvane_network_list, ListFree>;

// The size has to be set before the call, since it tells the library how much of the record it may
// write. A failed read is reported but does not stop the test. The text and array fields of the
// result are plain pointers, which the tests read while the list is still alive.
orvane_network Record(const orvane_network_list* list, size_t i) {
    orvane_network record{};
    record.size = sizeof(record);
    EXPECT_EQ(ORVANE_OK, orvane_network_list_get(list, i, &record));
    return record;
}

// Copying into strings makes the comparisons below work on contents, not on pointer values. A
// count of zero gives an empty vector.
std::vector<std::string> Texts(const char* const* texts, size_t count) {
    return std::vector<std::string>(texts, texts + count);
}

// Every field of a C record against the core's record it came from.
void ExpectSame(const NetworkInfo& info, const orvane_network& c) {
    SCOPED_TRACE(info.adapterName);
    EXPECT_EQ(info.index, c.index);
    // The C record carries its flags as integers, so any nonzero value counts as true.
    EXPECT_EQ(info.connected, c.connected != 0);
    EXPECT_EQ(info.isOuterNetcard, c.is_outer_netcard != 0);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.mac, c.mac);
    EXPECT_EQ(info.ip, c.ip);
    EXPECT_EQ(info.localIp, c.local_ip);
    EXPECT_EQ(info.adapterName, c.adapter_name);
    EXPECT_EQ(info.ssid, c.ssid);
    EXPECT_EQ(info.gateways, Texts(c.gateways, c.gateway_count));
    EXPECT_EQ(info.dhcpServers, Texts(c.dhcp_servers, c.dhcp_server_count));
}

// Walks both sides in step, so the order of the records is checked as well. The sizes are asserted
// first, because a longer core list would read past the end of the C one. A failed ASSERT leaves
// only this helper, not the calling test.
void ExpectSame(const std::list<NetworkInfo>& networks, const orvane_network_list* list) {
    ASSERT_EQ(networks.size(), orvane_network_list_count(list));
    size_t i = 0;
    for (const NetworkInfo& info : networks) {
        ExpectSame(info, Record(list, i++));
    }
}

// Four adapters with the wireless one added second. A list that gives wired records first
// therefore differs from the order of the table, and a mix-up of the two shows.
class CApiNetworksTest : public MonitorFixture {
protected:
    void SetUp() override {
        m_table->AddAdapter("{LAN}", 2, "10.0.2.1");
        m_table->AddAdapter("{WIFI}", 1, "10.0.1.1", os::kIfTypeIeee80211);
        m_table->AddAdapter("{INNER}", 3, "10.0.3.1");
        m_table->AddAdapter("{OUTER}", 4, "10.0.4.1");
        m_table->Update([](testing_support::AdapterTableState& s) {
            // Two usable gateways around an all-zero one give the array and its count something to
            // carry. The tests only ask that the C record agree with the core's about them.
            s.adapters[0].gateways = {"10.0.2.254", "0.0.0.0", "10.0.2.253"};
            s.adapters[0].dhcpServers = {"10.0.2.250"};
            // The adapter table speaks the ANSI code page (UTF-8 on Linux).
            s.adapters[2].description = WideToAnsi(L"Netcard \u00e9 inner");
            s.adapters[3].description = WideToAnsi(L"Netcard \u00e9 outer");
        });
    }
};

// Asks the core and the C call about the same adapter table. The C list is one sequence, wired
// records and then wireless ones, so the core's two lists are joined in that order before they are
// compared.
TEST_F(CApiNetworksTest, GetNetworksGivesTheCoresRecordsWithTheNetcardsAsPlainData) {
    // UTF-8 in, compared with the adapter table's text by the core.
    const orvane_device inner{sizeof(orvane_device), "", "", "Netcard \xc3\xa9 inner", ""};
    const orvane_device outer{sizeof(orvane_device), "", "", "Netcard \xc3\xa9 outer", ""};
    struct Case {
        const char* what;
        const orvane_device* inner;
        const orvane_device* outer;
    };
    for (const Case& c : {Case{"no netcards", nullptr, nullptr}, Case{"both", &inner, &outer}}) {
        SCOPED_TRACE(c.what);
        // Left null in the first case, as the C arguments are, so both sides are told that there
        // are no netcards.
        std::shared_ptr<DeviceInfo> coreInner, coreOuter;
        if (c.inner) {
            coreInner = std::make_shared<DeviceInfo>();
            coreInner->friendlyName = L"Netcard \u00e9 inner";
            coreOuter = std::make_shared<DeviceInfo>();
            coreOuter->friendlyName = L"Netcard \u00e9 outer";
        }
        NetworkInfoList core;
        NetworkUtils::GetNetworks(core, coreInner, coreOuter);
        orvane_network_list* raw = nullptr;
        ASSERT_EQ(ORVANE_OK, orvane_get_networks(c.inner, c.outer, &raw));
        const List list(raw);
        EXPECT_EQ(core.wired.size(), orvane_network_list_wired_count(list.get()));
        std::list<NetworkInfo> flat = core.wired;
        flat.insert(flat.end(), core.wireless.begin(), core.wireless.end());
        ExpectSame(flat, list.get());
        // A fixed count on top of the comparison, so the two sides cannot agree by both being
        // empty: all four adapters without netcards, three once both are named.
        EXPECT_EQ(c.inner ? 3u : 4u, flat.size());
    }
}

TEST_F(CApiNetworksTest, TheSdkObjectGivesItsListAndItsChanges) {
    struct Heard {
        std::mutex mutex;
        std::vector<std::vector<std::string>> lists;
    } heard;
    // A lambda without captures converts to a C function pointer, so its state travels through the
    // user pointer. The names are copied into strings and nothing refers to the list after the
    // callback returns. The mutex is there because the monitor may report from another thread.
    const orvane_networks_fn onChange = [](void* user, const orvane_network_list* list) {
        auto* h = static_cast<Heard*>(user);
        std::vector<std::string> names;
        for (size_t i = 0; i < orvane_network_list_count(list); ++i) {
            names.push_back(Record(list, i).adapter_name);
        }
        std::lock_guard<std::mutex> lock(h->mutex);
        h->lists.push_back(names);
    };
    auto count = [&] {
        std::lock_guard<std::mutex> lock(heard.mutex);
        return heard.lists.size();
    };
    // The counter is static, so a value left by an earlier object would otherwise carry over into
    // this test.
    OrvaneSDK::Impl::s_pollCounter = 0;
    // Read before the object exists, so the wait below is measured from a point ahead of its first
    // cycle. Read afterwards, it might already include that cycle.
    const int before = PausesSoFar();
    orvane_sdk* sdk = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_sdk_create(0, onChange, &heard, &sdk));
    AwaitCycleEnd(before);

    {
        // Its monitor is gone before the cycles below are counted.
        OrvaneSDK reference(false);
        orvane_network_list* raw = nullptr;
        ASSERT_EQ(ORVANE_OK, orvane_sdk_get_networks(sdk, &raw));
        // The temporary owner lives until the end of the full expression, so the list is freed
        // only after the comparison.
        ExpectSame(reference.GetNetworkInfos(), List(raw).get());
    }
    EXPECT_EQ(0u, count()) << "the initial list is never reported";

    m_table->AddAdapter("{NEW}", 9, "10.0.9.1");
    NextCycle();
    ASSERT_EQ(1u, count());
    // The callback gets the whole list, not just the change. The wired records keep the order of
    // the table and the wireless one follows, so {NEW} comes before {WIFI} although it was added
    // last.
    EXPECT_EQ((std::vector<std::string>{"{LAN}", "{INNER}", "{OUTER}", "{NEW}", "{WIFI}"}),
              heard.lists.back());

    // A null function switches reporting off while the object goes on running. The next adapter
    // must then leave the count at one.
    ASSERT_EQ(ORVANE_OK, orvane_sdk_set_network_callback(sdk, nullptr, nullptr));
    m_table->AddAdapter("{NEWER}", 10, "10.0.10.1");
    NextCycle();
    EXPECT_EQ(1u, count()) << "notification is off";
    orvane_sdk_destroy(sdk);
}

// The one-shot read is the list a new object without the service gives, read once and
// without a monitor thread or a change watch.
TEST_F(CApiNetworksTest, TheOneShotReadIsANewObjectsList) {
    m_table->AddAdapter("{DOWN}", 5, "10.0.5.1");
    m_table->Update([](testing_support::AdapterTableState& s) {
        // The state is keyed by the interface index given to AddAdapter, here 5, not by the
        // position in the table.
        s.operStatus[5] = os::kIfOperStatusDisconnected;
    });
    // Baselines for the differences checked after the call: exactly one more read of the adapter
    // table, and no further pause, which a monitor loop would have made.
    const int readsBefore = m_table->Snapshot().adapterReads;
    const int pausesBefore = PausesSoFar();
    orvane_network_list* raw = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_read_networks(&raw));
    const List once(raw);
    EXPECT_EQ(readsBefore + 1, m_table->Snapshot().adapterReads);
    EXPECT_EQ(pausesBefore, PausesSoFar()) << "no monitor thread";
    EXPECT_EQ(0, m_changes->WatchesMade());

    orvane_sdk* sdk = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_sdk_create(0, nullptr, nullptr, &sdk));
    ASSERT_EQ(ORVANE_OK, orvane_sdk_get_networks(sdk, &raw));
    // This list is compared only after the object it came from has been destroyed, so a list must
    // not depend on its object.
    const List fresh(raw);
    orvane_sdk_destroy(sdk);
    const std::list<NetworkInfo> expected = OrvaneSDK(false).GetNetworkInfos();
    EXPECT_EQ(4u, expected.size()) << "the link that is down is left out";
    ExpectSame(expected, once.get());
    ExpectSame(expected, fresh.get());
    // The comparison above sees only the flat sequence. Where the wired part ends has to be
    // checked separately.
    EXPECT_EQ(orvane_network_list_wired_count(fresh.get()),
              orvane_network_list_wired_count(once.get()));
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_read_networks(nullptr));
}

TEST_F(CApiNetworksTest, WithoutARouteTheWakeOnLanCallsAreRefused) {
    OrvaneSDK::Impl::s_pollCounter = 0;
    const int before = PausesSoFar();
    orvane_sdk* sdk = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_sdk_create(0, nullptr, nullptr, &sdk));
    AwaitCycleEnd(before);  // its first device test is over, its start logged
    // Drops what the object logged while starting, so the check for an empty log covers the
    // refused calls alone.
    m_log.Clear();
    int calls = 0;
    EXPECT_EQ(ORVANE_ERROR_NOT_ACCEPTED, orvane_sdk_set_wol_state(sdk, 1));
    EXPECT_EQ(ORVANE_ERROR_NOT_ACCEPTED,
              orvane_sdk_get_wol_state(
                  sdk, [](void* user, int32_t) { ++*static_cast<int*>(user); }, &calls));
    EXPECT_EQ(ORVANE_ERROR_NOT_ACCEPTED,
              orvane_sdk_get_wol_mac(
                  sdk, [](void* user, const char*) { ++*static_cast<int*>(user); }, &calls));
    // A refused request must not run its callback either; the status is the whole answer.
    EXPECT_EQ(0, calls);
    EXPECT_TRUE(m_log.Lines().empty());
    // The missing callback is found before the missing route matters: the same call with a
    // callback got NOT_ACCEPTED above, this one gets INVALID_ARGUMENT and a log line.
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_sdk_get_wol_mac(sdk, nullptr, nullptr));
    EXPECT_EQ(1u, m_log.Count("Get mac callback empty")) << "the core says why";
    orvane_sdk_destroy(sdk);
}

// A live object and no callback: a request that would answer nobody is refused, whatever the
// route; a null change callback switches notification off.
TEST_F(CApiNetworksTest, EveryCallbackTakingCallRefusesANullOneOnALiveObject) {
    const int before = PausesSoFar();
    orvane_sdk* sdk = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_sdk_create(0, nullptr, nullptr, &sdk));
    AwaitCycleEnd(before);
    int user = 0;
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_sdk_get_wol_state(sdk, nullptr, &user));
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_sdk_get_wol_mac(sdk, nullptr, &user));

    // Counts reports of a callback that is installed and then replaced by null before the table
    // changes. It is atomic because the monitor may call from another thread. The user pointer
    // given along with the null function makes no difference.
    std::atomic<int> changes{0};
    ASSERT_EQ(ORVANE_OK, orvane_sdk_set_network_callback(
                             sdk,
                             [](void* counter, const orvane_network_list*) {
                                 ++*static_cast<std::atomic<int>*>(counter);
                             },
                             &changes));
    EXPECT_EQ(ORVANE_OK, orvane_sdk_set_network_callback(sdk, nullptr, &user));
    orvane_network_list* raw = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_sdk_get_networks(sdk, &raw));
    const size_t listed = orvane_network_list_count(raw);
    // Freed by hand because the same raw pointer receives the second list below.
    orvane_network_list_free(raw);
    m_table->AddAdapter("{NEW}", 5, "10.0.5.1");
    NextCycle();
    EXPECT_EQ(0, changes.load()) << "switched off";
    ASSERT_EQ(ORVANE_OK, orvane_sdk_get_networks(sdk, &raw));
    const List list(raw);
    // Shows that the monitor did pick up the new adapter. Without this, zero calls could also mean
    // that no cycle had run.
    EXPECT_EQ(listed + 1, orvane_network_list_count(list.get()))
        << "the change was seen all the same";
    orvane_sdk_destroy(sdk);
}

// A caller built against an older, shorter record gets the fields it knows and nothing is
// written past them.
TEST(CApiRecords, ACallerGetsOnlyTheFieldsItsSizeCovers) {
    orvane_network_list* raw = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_network_list_create(&raw));
    const List list(raw);
    const char* gateways[] = {"10.0.0.1", nullptr};
    orvane_network in{};
    in.size = offsetof(orvane_network, gateways);  // an older caller: no arrays
    in.index = 7;
    in.connected = 1;
    in.mac = "00:e0:4c:68:01:02";
    in.ssid = nullptr;
    in.gateways = gateways;  // beyond its size: never read
    // Lies past the declared size too, so a library that read it would show 2 instead of the 0
    // expected at the end.
    in.gateway_count = 2;
    ASSERT_EQ(ORVANE_OK, orvane_network_list_add(list.get(), 0, &in));

    // The spare bytes behind the record catch a write that runs past the whole struct, not only
    // past the size the caller gave.
    struct Padded {
        orvane_network record;
        unsigned char after[16];
    } out;
    // Fills everything with a known pattern, so untouched bytes can be recognised. This has to
    // come before the size is set, which it would overwrite.
    std::memset(&out, 0xAB, sizeof(out));
    out.record.size = offsetof(orvane_network, ssid);
    ASSERT_EQ(ORVANE_OK, orvane_network_list_get(list.get(), 0, &out.record));
    // The size stays the caller's own and is not raised to that of the library's struct.
    EXPECT_EQ(offsetof(orvane_network, ssid), out.record.size);
    EXPECT_EQ(7u, out.record.index);
    EXPECT_EQ(1, out.record.connected);
    EXPECT_STREQ("00:e0:4c:68:01:02", out.record.mac);
    EXPECT_STREQ("", out.record.adapter_name);
    // Starts at the first byte the caller's size does not cover, the ssid field. The loop runs
    // from there through the rest of the record and the spare bytes behind it.
    const auto* tail =
        reinterpret_cast<const unsigned char*>(&out.record) + offsetof(orvane_network, ssid);
    for (size_t i = 0; i < sizeof(out) - offsetof(orvane_network, ssid); ++i) {
        ASSERT_EQ(0xAB, tail[i]) << "byte " << i << " past the caller's size";
    }
    const orvane_network full = Record(list.get(), 0);
    EXPECT_STREQ("", full.ssid) << "a null string is an empty one";
    EXPECT_EQ(0u, full.gateway_count) << "fields past the caller's size are not read";

    orvane_network tiny{};
    // One byte less than a size_t, so 7 where that is eight bytes wide. Such a record is refused
    // for reading and for adding, not treated as one without fields.
    tiny.size = sizeof(size_t) - 1;
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_network_list_get(list.get(), 0, &tiny));
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_network_list_add(list.get(), 0, &tiny));
}

// Reading past the end is refused, however valid the record to read into.
TEST(CApiRecords, AnIndexAtTheCountIsRefused) {
    orvane_network_list* raw = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_network_list_create(&raw));
    const List list(raw);
    orvane_network record{};
    record.size = sizeof(record);
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_network_list_get(list.get(), 0, &record))
        << "an empty list";
    orvane_network in{};
    in.size = sizeof(in);
    in.mac = "00:e0:4c:68:01:02";
    ASSERT_EQ(ORVANE_OK, orvane_network_list_add(list.get(), 0, &in));
    // The second argument picks the part of the list, 0 for wired and 1 for wireless. With one
    // record in each, the count of 2 and the valid index 1 show that indexes run across both
    // parts.
    ASSERT_EQ(ORVANE_OK, orvane_network_list_add(list.get(), 1, &in));
    ASSERT_EQ(2u, orvane_network_list_count(list.get()));
    EXPECT_EQ(ORVANE_OK, orvane_network_list_get(list.get(), 1, &record));
    // Known bytes for the check below that a refused read leaves the record alone. The size is set
    // again because the fill overwrote it.
    std::memset(&record, 0x5a, sizeof(record));
    record.size = sizeof(record);
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, orvane_network_list_get(list.get(), 2, &record));
    // The largest size_t. A bounds test that added one to the index would wrap to 0 and let it
    // through.
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT,
              orvane_network_list_get(list.get(), static_cast<size_t>(-1), &record));
    // Skips the size, which the test itself set. Every byte after it must still hold the fill
    // after both refused reads.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record) + sizeof(record.size);
    for (size_t i = 0; i < sizeof(record) - sizeof(record.size); ++i) {
        ASSERT_EQ(0x5a, bytes[i]) << "a refused read wrote byte " << i;
    }
}

// The monitor's list holds the board's record among the wired ones (its type is neither wired
// nor wireless): the wired part ends at the first wireless record.
TEST(CApiRecords, TheBoardsRecordCountsAsWired) {
    NetworkInfo wired;
    wired.type = NetworkType::Wired;
    wired.adapterName = "eth0";
    NetworkInfo board;
    board.type = NetworkType::Board;
    board.ip = "192.168.1.20";
    NetworkInfo wireless;
    wireless.type = NetworkType::Wireless;
    wireless.adapterName = "wlan0";
    // The expected number is the position of the first wireless record, or the full length if
    // there is none. For the board followed by a wireless adapter that is 1.
    const struct {
        const char* what;
        std::list<NetworkInfo> networks;
        size_t wired;
    } cases[] = {
        {"an adapter, the board, a wireless adapter", {wired, board, wireless}, 2},
        {"the board alone before the wireless", {board, wireless}, 1},
        {"the board last", {wired, board}, 2},
        {"no wired part", {wireless}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built directly from core records on the stack, so it is passed by address and never
        // given to the free function.
        const orvane_network_list list(c.networks);
        EXPECT_EQ(c.wired, orvane_network_list_wired_count(&list));
        EXPECT_EQ(c.networks.size(), orvane_network_list_count(&list));
        // Splitting the list again must cut at the same place: the board stays on the wired side
        // and only wireless records land on the other.
        const NetworkInfoList split = list.ToNetworkInfoList();
        EXPECT_EQ(c.wired, split.wired.size());
        for (const NetworkInfo& info : split.wireless) {
            EXPECT_EQ(NetworkType::Wireless, info.type);
        }
    }
}

TEST(CApiRecords, GetNetworkInfoPicksWhatTheCorePicks) {
    struct Entry {
        bool wireless;
        bool connected;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;  // wired ones first, as a list holds them
        uint32_t mode;
        int expected;  // position, or -1 for none
    };
    const Case cases[] = {
        {"a connected wired record wins", {{false, true}, {true, true}}, 0, 0},
        {"mode 1 is mode 0", {{false, true}, {true, true}}, 1, 0},
        {"the first connected wired one", {{false, false}, {false, true}, {false, true}}, 0, 1},
        {"else the last connected wireless one",
         {{false, false}, {true, true}, {true, true}},
         0,
         2},
        {"mode 2 never looks at wireless", {{true, true}}, 2, -1},
        {"mode 2 takes the wired one", {{false, true}, {true, true}}, 2, 0},
        {"nothing connected", {{false, false}, {true, false}}, 0, -1},
        {"an empty list", {}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvane_network_list* raw = nullptr;
        ASSERT_EQ(ORVANE_OK, orvane_network_list_create(&raw));
        const List list(raw);
        std::vector<std::string> macs;
        // Each entry gets an address ending in its position, which is how the chosen record is
        // recognised later. All of them are built before any c_str is taken, so no later growth of
        // the vector can invalidate those pointers.
        while (macs.size() < c.entries.size()) {
            macs.push_back("00:00:00:00:00:0" + std::to_string(macs.size()));
        }
        for (size_t i = 0; i < c.entries.size(); ++i) {
            orvane_network record{};
            record.size = sizeof(record);
            record.connected = c.entries[i].connected ? 1 : 0;
            record.type = c.entries[i].wireless ? ORVANE_NETWORK_WIRELESS : ORVANE_NETWORK_WIRED;
            record.mac = macs[i].c_str();
            ASSERT_EQ(ORVANE_OK,
                      orvane_network_list_add(list.get(), c.entries[i].wireless ? 1 : 0, &record));
        }
        // No case has that many entries, so a 99 that is still there after NOT_FOUND shows that
        // the output was left alone.
        size_t index = 99;
        const orvane_status status = orvane_get_network_info(list.get(), c.mode, &index);
        if (c.expected < 0) {
            EXPECT_EQ(ORVANE_ERROR_NOT_FOUND, status);
            EXPECT_EQ(99u, index);
        } else {
            ASSERT_EQ(ORVANE_OK, status);
            // Entries are written wired first, so an entry's position is also its index in the
            // list. In the case with two connected wireless records the expected position is 2,
            // hence the address ending in 02.
            EXPECT_EQ(macs[static_cast<size_t>(c.expected)], Record(list.get(), index).mac);
        }
    }
}

// A failure of the system's (memory, a thread) is one the caller survives: level 2, as the log
// sink's rules give it, not the level of inconsistent board data.
TEST(CApiArguments, ASystemFailureIsReportedWithALevelTwoLine) {
    testing_support::LogCapture log;
    // Guarded turns an exception into a status, so that none crosses into C code. The name it is
    // given becomes the start of the log line.
    EXPECT_EQ(ORVANE_ERROR_SYSTEM, capi::Guarded("orvane_sdk_create", []() -> orvane_status {
                  throw std::bad_alloc();
              }));
    const auto lines = log.StartingWith("orvane_sdk_create failed: ");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(LogLevel::Warning, lines[0].level);
}

TEST(CApiArguments, NullsAreRefusedAndNullObjectsAreNoOps) {
    orvane_network_list* list = nullptr;
    orvane_sdk* sdk = nullptr;
    orvane_wol_session* session = nullptr;
    size_t index = 0;
    int32_t state = 0;
    // The calls run in the order written, and a failure names the position in this array. Nearly
    // all of them pass a null where an object or output is needed. The exception is the session
    // opened with the byte 0xff, which never occurs in valid UTF-8.
    const orvane_status refused[] = {
        orvane_network_list_get(nullptr, 0, nullptr),
        orvane_network_list_create(nullptr),
        orvane_network_list_add(nullptr, 0, nullptr),
        orvane_get_networks(nullptr, nullptr, nullptr),
        orvane_get_network_info(nullptr, 0, &index),
        orvane_device_print(nullptr, "tag"),
        orvane_sdk_create(0, nullptr, nullptr, nullptr),
        orvane_sdk_set_network_callback(nullptr, nullptr, nullptr),
        orvane_sdk_get_networks(nullptr, &list),
        orvane_sdk_set_mqtt_param(nullptr, "d", "v", "a"),
        orvane_sdk_set_wol_state(nullptr, 1),
        orvane_sdk_get_wol_state(nullptr, nullptr, nullptr),
        orvane_sdk_get_wol_mac(nullptr, nullptr, nullptr),
        orvane_wol_session_open(nullptr, "d", "v", &session),
        orvane_wol_session_open("127.0.0.1:1", "\xff", "v", &session),
        orvane_wol_session_set_state(nullptr, 1, 0),
        orvane_wol_session_get_state(nullptr, 0, &state),
    };
    for (size_t i = 0; i < sizeof(refused) / sizeof(refused[0]); ++i) {
        EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT, refused[i]) << "call " << i;
    }
    // Refused calls must not hand out an object, so the outputs are still null. After that, a null
    // list counts as empty, a null address is not valid, and the three release functions accept
    // null; reaching the end of the test is their check.
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(nullptr, sdk);
    EXPECT_EQ(nullptr, session);
    EXPECT_EQ(0u, orvane_network_list_count(nullptr));
    EXPECT_EQ(0, orvane_is_valid_ip_addr(nullptr));
    orvane_network_list_free(nullptr);
    orvane_sdk_destroy(nullptr);
    orvane_wol_session_close(nullptr);
}

// What the log callback of the test received.
struct LogSink {
    std::mutex mutex;
    std::vector<std::string> lines;  // "level function: message"
    std::vector<void*> users;

    // Static and with the library's calling convention, so it fits the C callback type; the sink
    // arrives as the user pointer. After the message it appends " @" and the file, which gives for
    // example "2 WriteLine: one 42 @" and then the file name.
    static void ORVANE_CALL Receive(void* user, const char* file, int32_t, const char* function,
                                    int32_t level, const char* message) {
        auto* sink = static_cast<LogSink*>(user);
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->lines.push_back(std::to_string(level) + " " + function + ": " + message + " @" +
                              file);
        sink->users.push_back(user);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// A function of its own, so the function name in the log line is known to the tests. The number
// after the text shows that streamed pieces arrive as one message.
void WriteLine(const char* text) {
    ORVANE_LOG(LogLevel::Warning) << text << ' ' << 42;
}

TEST(CApiLog, LinesReachTheCallbackThatIsInstalledWithItsUserPointer) {
    LogSink first, second;
    orvane_set_log_callback(&LogSink::Receive, &first);
    WriteLine("one");
    orvane_set_log_callback(&LogSink::Receive, &second);
    WriteLine("two");
    // A null callback means no callback, whatever user pointer comes with it. The third line must
    // reach neither sink, so both stay at one line.
    orvane_set_log_callback(nullptr, &first);
    WriteLine("three");
    ASSERT_EQ(1u, first.Lines().size());
    // Position 0, not merely somewhere in the line: the level comes first, and Warning arrives as
    // 2.
    EXPECT_EQ(0u, first.Lines()[0].find("2 ")) << first.Lines()[0];
    EXPECT_NE(std::string::npos, first.Lines()[0].find("WriteLine: one 42 @CApiTest"));
    EXPECT_EQ(first.users, std::vector<void*>{&first});
    ASSERT_EQ(1u, second.Lines().size());
    EXPECT_NE(std::string::npos, second.Lines()[0].find(": two 42"));
    EXPECT_EQ(second.users, std::vector<void*>{&second});
}

TEST(CApiLog, ReplacingTheCallbackWhileOthersLogLosesNoneAndMixesNone) {
    LogSink sinks[2];
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&] {
            while (!stop) {
                WriteLine("busy");
            }
        });
    }
    // Keep switching until both sinks have had lines: on a loaded machine the writers may not
    // run at all during a fixed number of switches.
    auto received = [](LogSink& sink) {
        std::lock_guard<std::mutex> lock(sink.mutex);
        return !sink.users.empty();
    };
    int switches = 0;
    const bool both = testing_support::PollUntil([&] {
        // The counter lives outside the polling lambda, so the sinks keep alternating across
        // repeated polls: even numbers install the first, odd ones the second.
        for (int i = 0; i < 200; ++i, ++switches) {
            orvane_set_log_callback(&LogSink::Receive, &sinks[switches % 2]);
        }
        return received(sinks[0]) && received(sinks[1]);
    });
    // The writers are stopped and joined before anything is asserted. An ASSERT that returned
    // earlier would destroy running threads, which ends the process.
    stop = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    orvane_set_log_callback(nullptr, nullptr);
    EXPECT_TRUE(both);
    for (LogSink& sink : sinks) {
        for (void* user : sink.users) {
            ASSERT_EQ(&sink, user);
        }
    }
}

// A binding's callback as the bindings hold one: a fresh tenant per installation, gone once the
// setter that replaced it returns. A call that ends after that is a call into freed memory.
struct LogTenant {
    std::atomic<bool> evicted{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    // Inside until released; whether the replacing setter had returned by then.
    std::atomic<bool> holds{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};

    static void ORVANE_CALL Receive(void* user, const char*, int32_t, const char*, int32_t,
                                    const char* message) {
        auto* tenant = static_cast<LogTenant*>(user);
        tenant->entered = true;
        while (tenant->holds && !tenant->released) {
            std::this_thread::yield();
        }
        // Reads the message to its end, as a real callback would. The volatile result keeps the
        // compiler from dropping the call.
        volatile size_t length = std::strlen(message);
        (void)length;
        ++tenant->calls;
        // Checked last, so a call that began in time but is still running once the setter has
        // returned counts as late, not only one that starts afterwards.
        if (tenant->evicted) {
            ++tenant->late;
        }
    }
};

TEST(CApiLog, TheSetterReturnsOnlyOnceASlowCallbackItReplacedHasReturned) {
    LogTenant slow;
    slow.holds = true;
    orvane_set_log_callback(&LogTenant::Receive, &slow);
    std::thread writer([] { WriteLine("slow"); });
    // The replacement may start only when the callback is known to be running. Otherwise the
    // setter could win the race and have nothing to wait for.
    ASSERT_TRUE(PollUntil([&] { return slow.entered.load(); }));
    std::atomic<bool> replaced{false};
    // The setter blocks until the callback is released, and it is the test's thread that releases
    // it. Called on that thread, it would wait forever. The eviction is marked only after the
    // setter has returned.
    std::thread replacer([&] {
        orvane_set_log_callback(nullptr, nullptr);
        slow.evicted = true;
        replaced = true;
    });
    // Time enough for a setter that does not wait to have returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(replaced.load());
    slow.released = true;
    replacer.join();
    writer.join();
    EXPECT_EQ(1, slow.calls.load());
    EXPECT_EQ(0, slow.late.load());
}

TEST(CApiLog, AReplacedCallbackIsNeverCalledAfterItsSetterReturned) {
    std::vector<std::unique_ptr<LogTenant>> tenants;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!stop) {
                WriteLine("storm");
            }
        });
    }
    int called = 0;
    const bool enough = PollUntil([&] {
        for (int i = 0; i < 100; ++i) {
            // Held through pointers, so a tenant keeps its address while the vector grows. None is
            // freed before the end, which lets a late call be counted instead of touching freed
            // memory.
            tenants.push_back(std::make_unique<LogTenant>());
            orvane_set_log_callback(&LogTenant::Receive, tenants.back().get());
            if (tenants.size() > 1) {
                // The setter for the newest tenant has returned, so the one installed before it
                // may no longer be called. With 5 tenants that is index 3.
                tenants[tenants.size() - 2]->evicted = true;
            }
        }
        called = 0;
        for (const auto& tenant : tenants) {
            called += tenant->calls > 0 ? 1 : 0;
        }
        // A hundred tenants per poll means at least ten polls. At least two tenants must have been
        // called as well, so that a run in which the writers hardly ran does not pass unnoticed.
        return tenants.size() >= 1000 && called >= 2;
    });
    orvane_set_log_callback(nullptr, nullptr);
    // The last tenant has no successor. The null callback replaces it, so it counts as evicted
    // only after that call.
    tenants.back()->evicted = true;
    stop = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_TRUE(enough) << called << " of " << tenants.size() << " tenants called";
    int late = 0;
    for (const auto& tenant : tenants) {
        late += tenant->late;
    }
    EXPECT_EQ(0, late);
}

// The C interface speaks UTF-8 on every platform, also where the C++ callback's wide text is in
// the ANSI code page.
TEST(CApiLog, WideTextArrivesInUtf8) {
    LogSink sink;
    orvane_set_log_callback(&LogSink::Receive, &sink);
    // Two characters outside ASCII: U+00E4 must arrive as the bytes C3 A4 and U+0416 as D0 96,
    // whatever the platform's code page.
    ORVANE_LOG(LogLevel::Info) << "desc: " << OrvaneUtils::Wide(L"Ger\u00e4t-\u0416");
    orvane_set_log_callback(nullptr, nullptr);
    ASSERT_EQ(1u, sink.Lines().size());
    EXPECT_NE(std::string::npos, sink.Lines()[0].find(": desc: Ger\xc3\xa4t-\xd0\x96 @"))
        << sink.Lines()[0];
}

// The device's line, written once per process, hence in a process of its own: its bytes as hex
// on stderr.
void ORVANE_CALL HexToStderr(void*, const char*, int32_t, const char*, int32_t,
                             const char* message) {
    for (const char* c = message; *c != '\0'; ++c) {
        // Without the cast, a byte such as C3 would be negative where char is signed and print as
        // ffffffc3.
        std::fprintf(stderr, "%02x", static_cast<unsigned char>(*c));
    }
    std::fprintf(stderr, "\n");
}

// Runs in the child process of the death test. The exit ends that child with the code the test
// waits for, before anything else of the test program runs in it.
void PrintTheDevice() {
    orvane_set_log_callback(&HexToStderr, nullptr);
    orvane_device device{};
    device.size = sizeof(device);
    device.desc = "Ger\xc3\xa4t-\xd0\x96";
    orvane_device_print(&device, "t");
    std::exit(0);
}

TEST(CApiLog, APrintedDeviceKeepsItsUtf8Text) {
    // In this style the child starts the test program afresh for this one test instead of
    // continuing a fork, so the line cannot have been used up by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "t, hid: , desc: Gerät-Ж, ..."
    EXPECT_EXIT(PrintTheDevice(), ::testing::ExitedWithCode(0),
                "742c206869643a202c20646573633a20476572c3a4742dd096");
}

class CApiWolSessionTest : public ::testing::Test {
protected:
    // Constructed for every test but running only after Start, so the test without a broker simply
    // leaves it stopped.
    testing_support::MosquittoBroker m_broker{{"capi-session"}};
};

TEST_F(CApiWolSessionTest, ReadsAndSwitchesTheDisplaysState) {
    ASSERT_TRUE(m_broker.Start());
    testing_support::RememberingDisplay display(m_broker.Address(), "capi-session", false);
    ASSERT_TRUE(display.Ready(1));
    orvane_wol_session* session = nullptr;
    ASSERT_EQ(ORVANE_OK,
              orvane_wol_session_open(m_broker.Address().c_str(), "capi-session", "1.0", &session));
    // Neither 0 nor 1, so the check below proves that the call wrote an answer.
    int32_t state = -5;
    ASSERT_EQ(ORVANE_OK, orvane_wol_session_get_state(session, 10000, &state));
    EXPECT_EQ(0, state);
    ASSERT_EQ(ORVANE_OK, orvane_wol_session_set_state(session, 1, 10000));
    // The switch can return before the display has acted on it, so its state is polled instead of
    // read once.
    EXPECT_TRUE(PollUntil([&] { return display.On(); }));

    // Requests from several threads at once each get their own answer.
    std::vector<std::thread> askers;
    std::atomic<int> answeredOn{0};
    for (int i = 0; i < 4; ++i) {
        askers.emplace_back([&] {
            int32_t value = -5;
            if (orvane_wol_session_get_state(session, 10000, &value) == ORVANE_OK && value == 1) {
                ++answeredOn;
            }
        });
    }
    for (std::thread& asker : askers) {
        asker.join();
    }
    EXPECT_EQ(4, answeredOn);
    // The five reads must not have reached the display as switches; only the single set call
    // counts.
    EXPECT_EQ(1, display.SetRequests());
    orvane_wol_session_close(session);
}

// A broker address with an IPv6 host in brackets reaches the test broker on [::1], after any
// scheme or none; the log lines show the host in brackets too.
TEST_F(CApiWolSessionTest, AnIpv6BrokerInBracketsIsReached) {
    // The system lists each IPv6 address here as 32 hex digits without colons, so ::1 is 31 zeros
    // and a one. The space after it makes sure the address ends there.
    if (testing_support::ReadUnixFile("/proc/net/if_inet6")
            .find("00000000000000000000000000000001 ") == std::string::npos) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    ASSERT_TRUE(m_broker.Start());
    testing_support::RememberingDisplay display(m_broker.Address(), "capi-session", true);
    ASSERT_TRUE(display.Ready(1));
    const std::string port = std::to_string(m_broker.Port());
    for (const std::string& address : {"[::1]:" + port, "mqtt://[::1]:" + port}) {
        SCOPED_TRACE(address);
        orvane_wol_session* session = nullptr;
        ASSERT_EQ(ORVANE_OK,
                  orvane_wol_session_open(address.c_str(), "capi-session", "1.0", &session));
        int32_t state = -5;
        EXPECT_EQ(ORVANE_OK, orvane_wol_session_get_state(session, 10000, &state));
        EXPECT_EQ(1, state);
        orvane_wol_session_close(session);
    }
    // Nothing listens on this port. Opening the session still succeeds, because a connection that
    // fails is reported in the log and not by the open call.
    const std::string closed = std::to_string(testing_support::FreeLoopbackPort());
    testing_support::LogCapture log;
    orvane_wol_session* session = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_wol_session_open(("tcp://[::1]:" + closed).c_str(), "capi-session",
                                                 "1.0", &session));
    EXPECT_TRUE(PollUntil(
        [&] { return !log.StartingWith("MQTT connect to [::1]:" + closed + " failed").empty(); }));
    orvane_wol_session_close(session);
    // The same host without brackets and port is refused as an argument, and no session is opened.
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT,
              orvane_wol_session_open("::1", "capi-session", "1.0", &session));
}

TEST_F(CApiWolSessionTest, WithoutABrokerEveryCallEndsInItsTime) {
    const std::string address = "127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
    orvane_wol_session* session = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_wol_session_open(address.c_str(), "nobody", "1.0", &session));
    // The two calls may take 200 ms each, about 0.4 seconds together. The limit of 3 seconds
    // leaves room for a slow machine and still catches a call that ignores its time.
    const auto before = std::chrono::steady_clock::now();
    int32_t state = -5;
    EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_set_state(session, 1, 200));
    EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_get_state(session, 200, &state));
    EXPECT_EQ(-5, state);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    orvane_wol_session_close(session);
}

// A broker but no display separates the two requests: the set call succeeds once it is connected,
// while the get call needs an answer and runs into its 300 ms, leaving the output as it was.
TEST_F(CApiWolSessionTest, ADisplayThatDoesNotAnswerEndsInATimeOut) {
    ASSERT_TRUE(m_broker.Start());
    orvane_wol_session* session = nullptr;
    ASSERT_EQ(ORVANE_OK,
              orvane_wol_session_open(m_broker.Address().c_str(), "capi-session", "1.0", &session));
    EXPECT_EQ(ORVANE_OK, orvane_wol_session_set_state(session, 1, 10000))
        << "a switch needs only the connection";
    int32_t state = -5;
    EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_get_state(session, 300, &state));
    EXPECT_EQ(-5, state);
    orvane_wol_session_close(session);
}

TEST(CApiVersion, TheLibraryServesThisHeader) {
    // The macro comes from the header this test was compiled with and the function from the linked
    // library, so a mismatch of the two shows here.
    EXPECT_EQ(static_cast<uint32_t>(ORVANE_CAPI_VERSION), orvane_capi_version());
    EXPECT_STREQ(ORVANE_TEST_VERSION, orvane_version());
}

}  // namespace
