/*
 * Steps a monitor through its cycles on a manual clock and checks what it reads, stores and
 * reports. A typical test notes the pause count, makes the object, waits for the first cycle to
 * end, alters the fake table or device tree and steps one more cycle before comparing. The count
 * must be taken before the object is made, or the first pause could be missed. Tests that depend
 * on when the device test runs also set the static poll counter, which all monitors share.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "sdk/MonitorFixture.h"
#include "sdk/OrvaneSDKImpl.h"

using testing_support::AdapterTableState;
using testing_support::MonitorFixture;
using testing_support::Notifications;

namespace {

std::vector<std::string> Names(const std::list<NetworkInfo>& networks) {
    std::vector<std::string> names;
    for (const NetworkInfo& info : networks) {
        names.push_back(info.adapterName);
    }
    return names;
}

// The table starts with {WIFI} at position 0 and {LAN} at position 1, with interface indexes 1 and
// 2. The change lambdas address adapters by position but operStatus by interface index, so {LAN}
// is adapters[1] and operStatus[2].
class MonitorTest : public MonitorFixture {
protected:
    void SetUp() override { Reset(); }
    void Reset() {
        m_table->Update([](AdapterTableState& s) { s = AdapterTableState(); });
        m_table->AddAdapter("{WIFI}", 1, "10.0.1.1", os::kIfTypeIeee80211);
        m_table->AddAdapter("{LAN}", 2, "10.0.2.1");
        m_table->Update([](AdapterTableState& s) { s.adapters[1].gateways = {"10.0.2.254"}; });
    }
};

TEST_F(MonitorTest, TheInitialPictureIsKeptButNeverReported) {
    Notifications notifications;
    const int before = PausesSoFar();
    // Lets one read through, the one made during construction, and holds the first cycle's, so the
    // list below can come only from the constructor.
    m_table->HoldReads(1);
    OrvaneSDK sdk(notifications.Callback(), false);
    EXPECT_EQ(Names(sdk.GetNetworkInfos()), (std::vector<std::string>{"{LAN}", "{WIFI}"}))
        << "wired first, then wireless, from the moment it is made";
    m_table->ReleaseReads();
    AwaitCycleEnd(before);
    for (int i = 0; i < 5; ++i) {
        NextCycle();
    }
    EXPECT_EQ(notifications.Count(), 0u);
    EXPECT_EQ(m_table->Snapshot().adapterReads, 7) << "one initial read and one per cycle";
}

TEST_F(MonitorTest, ChangesAreReportedOnceInTheNextCycle) {
    // Each row starts from {WIFI}, {LAN} and {LAN2} at positions 0 to 2 with a new object. Wired
    // adapters that come, go or swap places count as changes, and so do addresses and names;
    // gateways, DHCP servers and the wireless state do not.
    const struct {
        const char* what;
        void (*change)(AdapterTableState&);
        bool reported;
        std::vector<std::string> stored;  // the picture after the change
    } cases[] = {
        {"an adapter is added",
         [](AdapterTableState& s) {
             s.adapters.push_back(s.adapters[2]);
             s.adapters.back().adapterName = "{LAN3}";
             s.adapters.back().index = 4;
             s.operStatus[4] = os::kIfOperStatusConnected;
         },
         true,
         {"{LAN}", "{LAN2}", "{LAN3}", "{WIFI}"}},
        {"two adapters swap places",
         [](AdapterTableState& s) { std::swap(s.adapters[1], s.adapters[2]); },
         true,
         {"{LAN2}", "{LAN}", "{WIFI}"}},
        {"a wired adapter goes down",
         [](AdapterTableState& s) { s.operStatus[2] = os::kIfOperStatusDisconnected; },
         true,
         {"{LAN2}", "{WIFI}"}},
        {"an address changes",
         [](AdapterTableState& s) { s.adapters[1].ipAddresses = {"10.0.2.9"}; },
         true,
         {"{LAN}", "{LAN2}", "{WIFI}"}},
        {"a wired name changes",
         [](AdapterTableState& s) {
             s.names = {{"{LAN}", L"corp.local", L"Ethernet"}};
         },
         true,
         {"{LAN}", "{LAN2}", "{WIFI}"}},
        {"the wireless adapter goes down",
         [](AdapterTableState& s) { s.operStatus[1] = os::kIfOperStatusDisconnected; },
         false,
         {"{LAN}", "{LAN2}", "{WIFI}"}},
        {"only the gateways change",
         [](AdapterTableState& s) { s.adapters[1].gateways = {"10.0.2.253"}; },
         false,
         {"{LAN}", "{LAN2}", "{WIFI}"}},
        {"only the DHCP servers change",
         [](AdapterTableState& s) { s.adapters[1].dhcpServers = {"10.0.2.250"}; },
         false,
         {"{LAN}", "{LAN2}", "{WIFI}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        m_table->AddAdapter("{LAN2}", 3, "10.0.3.1");
        Notifications notifications;
        const int before = PausesSoFar();
        OrvaneSDK sdk(notifications.Callback(), false);
        AwaitCycleEnd(before);
        const std::list<NetworkInfo> old = sdk.GetNetworkInfos();

        m_table->Update(c.change);
        NextCycle();
        ASSERT_EQ(notifications.Count(), c.reported ? 1u : 0u);
        EXPECT_EQ(Names(sdk.GetNetworkInfos()), c.stored);
        if (c.reported) {
            EXPECT_EQ(notifications.Last(), sdk.GetNetworkInfos());
        } else {
            // The stored picture keeps its old values of the fields that do not count.
            const std::list<NetworkInfo> kept = sdk.GetNetworkInfos();
            EXPECT_EQ(kept.front().gateways, old.front().gateways);
            EXPECT_EQ(kept.front().dhcpServers, old.front().dhcpServers);
            EXPECT_TRUE(kept.back().connected) << "the wireless record keeps its old state";
        }
        NextCycle();
        EXPECT_EQ(notifications.Count(), c.reported ? 1u : 0u) << "reported once";
    }
}

TEST_F(MonitorTest, TheCallbackMayUseTheSdk) {
    std::list<NetworkInfo> received;
    std::list<NetworkInfo> readInside;
    int calls = 0;
    OrvaneSDK* self = nullptr;
    const int before = PausesSoFar();
    OrvaneSDK sdk(
        [&](const std::list<NetworkInfo>& networks) {
            ++calls;
            received = networks;
            readInside = self->GetNetworkInfos();
            self->RegisterNetworkNotify(nullptr);  // the lock is recursive
        },
        false);
    // Set only after construction, which is early enough: the initial picture is not reported and
    // the first cycle finds the table unchanged.
    self = &sdk;
    AwaitCycleEnd(before);
    m_table->Update([](AdapterTableState& s) { s.adapters[0].ipAddresses = {"10.0.1.2"}; });
    NextCycle();
    // NextCycle() returns once the following pause has begun, so the callback is over and its
    // plain variables can be read here.
    ASSERT_EQ(calls, 1);
    // The new list is stored before the callback runs, so reading it from inside gives the list
    // just handed over.
    EXPECT_EQ(readInside, received);
    EXPECT_EQ(received.back().ip, "10.0.1.2");

    m_table->Update([](AdapterTableState& s) { s.adapters[0].ipAddresses = {"10.0.1.3"}; });
    NextCycle();
    EXPECT_EQ(calls, 1) << "switched off from inside";
    EXPECT_EQ(sdk.GetNetworkInfos().back().ip, "10.0.1.3") << "the picture still follows";
}

TEST_F(MonitorTest, TheCallbackMayReplaceItselfAndGoOn) {
    auto calls = std::make_shared<int>(0);
    OrvaneSDK* self = nullptr;
    const int before = PausesSoFar();
    // The closure owns what it uses after replacing itself.
    OrvaneSDK sdk(
        [&self, calls](const std::list<NetworkInfo>&) {
            self->RegisterNetworkNotify([](const std::list<NetworkInfo>&) {});
            // The captured pointer is used after the registered callback was replaced, so the
            // monitor must keep the running closure alive until it returns.
            ++*calls;
        },
        false);
    self = &sdk;
    AwaitCycleEnd(before);
    m_table->Update([](AdapterTableState& s) { s.adapters[0].ipAddresses = {"10.0.1.2"}; });
    NextCycle();
    EXPECT_EQ(*calls, 1);
}

TEST_F(MonitorTest, ClientCallsAreNotHeldUpByAnEnumeration) {
    const int before = PausesSoFar();
    OrvaneSDK sdk(false);
    AwaitCycleEnd(before);
    m_table->HoldReads();
    m_manual->Advance(kPollPause);
    // From here the monitor thread is stuck inside its table read, so the two client calls below
    // would hang if it held their lock meanwhile.
    ASSERT_TRUE(m_table->WaitForHeldRead());
    EXPECT_EQ(sdk.GetNetworkInfos().size(), 2u);
    sdk.RegisterNetworkNotify(nullptr);
    m_table->ReleaseReads();
    // With before at 0 the first cycle ended in pause 1; AwaitCycleEnd(1) waits for pause 2, the
    // end of the cycle that was held. NextCycle() could not be used, as it would wait for that end
    // while the read was blocked.
    AwaitCycleEnd(before + 1);
}

TEST_F(MonitorTest, TheDeviceTestRunsOnEveryFourthCycleOfTheProcess) {
    m_devices->SetDevices(os::kUsbDeviceClass,
                          {{L"", L"USB\\VID_2A7D&PID_0F26&REV_0001", L"", L""}});
    // The counter is static and keeps its value from earlier monitors, so it is set to 0 to put
    // the device test in this monitor's first cycle.
    OrvaneSDK::Impl::s_pollCounter = 0;
    const int before = PausesSoFar();
    OrvaneSDK::Impl monitor(false);
    AwaitCycleEnd(before);
    EXPECT_EQ(m_devices->Reads(os::kUsbDeviceClass), 1) << "the first cycle tests";
    EXPECT_TRUE(monitor.IsVMachine());
    // The entries are for cycles 2 to 9: the test runs in cycles 1, 5 and 9, so the count becomes
    // 2 at the fourth entry and 3 at the last.
    const int expectedReads[] = {1, 1, 1, 2, 2, 2, 2, 3};
    for (const int reads : expectedReads) {
        NextCycle();
        EXPECT_EQ(m_devices->Reads(os::kUsbDeviceClass), reads);
    }
    EXPECT_EQ(m_devices->Reads(os::kNetAdapterClass), 3) << "netcards are looked up on a v machine";

    m_devices->SetDevices(os::kUsbDeviceClass, {});
    // Cycles 10 to 13 contain one device test, in cycle 13, which finds the board gone and so does
    // not look up netcards.
    for (int i = 0; i < 4; ++i) {
        NextCycle();
    }
    EXPECT_FALSE(monitor.IsVMachine());
    EXPECT_EQ(m_devices->Reads(os::kNetAdapterClass), 3) << "and only there";
}

TEST_F(MonitorTest, NetcardsShapeTheListOnceFound) {
    m_table->AddAdapter("{INNER}", 3, "10.0.3.1");
    m_table->AddAdapter("{OUTER}", 4, "10.0.4.1");
    m_table->Update([](AdapterTableState& s) {
        s.adapters[2].description = "PCIe GbE Controller";
        s.adapters[3].description = "PCIe GbE Controller #2";
    });
    const std::wstring card = L"PCI\\VEN_10EC&DEV_8168&SUBSYS_00000000&REV_15";
    m_devices->SetDevices(os::kUsbDeviceClass, {{L"", L"USB\\VID_2A7D&PID_0F26", L"", L""}});
    m_devices->SetDevices(
        os::kNetAdapterClass,
        {{L"inner", card, L"PCIe GbE Controller", L"PCI\\VEN_8086&DEV_A33F\\3&1"},
         {L"outer", card, L"PCIe GbE Controller #2", L"PCI\\VEN_8086&DEV_A333\\3&2"}});
    OrvaneSDK::Impl::s_pollCounter = 0;

    Notifications notifications;
    const int before = PausesSoFar();
    m_table->HoldReads(1);  // the initial picture is taken, the first cycle waits
    OrvaneSDK sdk(notifications.Callback(), false);
    EXPECT_EQ(Names(sdk.GetNetworkInfos()),
              (std::vector<std::string>{"{LAN}", "{INNER}", "{OUTER}", "{WIFI}"}))
        << "the initial picture knows no netcards";
    m_table->ReleaseReads();
    AwaitCycleEnd(before);
    // Dropping {INNER} makes the list differ from the initial one, so the first cycle reports
    // although the table itself has not changed.
    ASSERT_EQ(notifications.Count(), 1u) << "the first cycle finds them";
    const std::list<NetworkInfo> found = sdk.GetNetworkInfos();
    EXPECT_EQ(Names(found), (std::vector<std::string>{"{LAN}", "{OUTER}", "{WIFI}"}));
    EXPECT_TRUE(std::next(found.begin())->isOuterNetcard);
    // Only the first netcard line of the whole process is written, so whether this test writes
    // it depends on the tests before it: never more than one, never the outer one after it.
    EXPECT_LE(m_log.StartingWith("Find inner netcard, hid: PCI\\VEN_10EC&DEV_8168").size(), 1u);
    EXPECT_TRUE(m_log.StartingWith("Find outer netcard").empty());

    // The netcards are kept when the board device is gone.
    m_devices->SetDevices(os::kUsbDeviceClass, {});
    m_devices->SetDevices(os::kNetAdapterClass, {});
    // Four cycles are enough to include the next device test, in cycle 5, which now finds no
    // board.
    for (int i = 0; i < 4; ++i) {
        NextCycle();
    }
    EXPECT_EQ(Names(sdk.GetNetworkInfos()),
              (std::vector<std::string>{"{LAN}", "{OUTER}", "{WIFI}"}));
}

TEST_F(MonitorTest, AWakeUpDuringACycleEndsTheNextPause) {
    const int before = PausesSoFar();
    auto monitor = std::make_unique<OrvaneSDK::Impl>(false);
    // reset() empties the unique_ptr before the destructor runs, so the loop below needs its own
    // pointer. The object stays alive meanwhile because its destructor waits for the thread held
    // in the read.
    OrvaneSDK::Impl* const raw = monitor.get();
    AwaitCycleEnd(before);
    // The destructor's signal is meant to arrive while the thread is reading, not waiting, so that
    // it has to be remembered until the pause.
    m_table->HoldReads();
    m_manual->Advance(kPollPause);
    ASSERT_TRUE(m_table->WaitForHeldRead());

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        monitor.reset();
        destroyed = true;
    });
    while (raw->IsRunning()) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // past the wake-up signal
    m_table->ReleaseReads();
    // The cycle ends in a pause that must find the signal: no clock step is needed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!destroyed && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(destroyed) << "the pause waited for the clock";
    // Only on failure: stepping the clock ends the pause, so that the join below returns instead
    // of hanging the test run.
    if (!destroyed) {
        m_manual->Advance(kPollPause);
    }
    destroyer.join();
}

TEST_F(MonitorTest, TheThreadLogsItsStartAndEnd) {
    {
        // The inner scope ends the monitor before the log is read, because "Thread quit" is
        // written only as the thread finishes.
        const int before = PausesSoFar();
        OrvaneSDK::Impl monitor(false);
        AwaitCycleEnd(before);
    }
    for (const char* text : {"Thread started", "Thread quit"}) {
        const auto lines = m_log.WithMessage(text);
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].level, LogLevel::Info);
        EXPECT_EQ(lines[0].function, "OrvaneSDK::Impl::WorkingFunc");
        EXPECT_EQ(lines[0].file.substr(0, 13), "OrvaneSDKImpl");
    }
}

// Where the table can tell that nothing changed since a cycle's read, the next cycle reads
// nothing and reports nothing; a change is read and reported in the cycle after it, and a
// netcard found by the device test shapes the records anew.
TEST_F(MonitorTest, ACycleInWhichTheTableTellsNothingChangedReadsNothing) {
    m_table->AddAdapter("{INNER}", 3, "10.0.3.1");
    // With tellsUnchanged set the fake can answer that nothing changed, so a later change to the
    // adapters must also raise version.
    m_table->Update([](AdapterTableState& s) {
        s.adapters[2].description = "PCIe GbE Controller";
        s.tellsUnchanged = true;
    });
    OrvaneSDK::Impl::s_pollCounter = 0;              // the device test runs in cycles 1, 5, 9...
    m_devices->SetDevices(os::kUsbDeviceClass, {});  // no board device yet
    m_devices->SetDevices(os::kNetAdapterClass, {});
    Notifications notifications;
    const int before = PausesSoFar();
    OrvaneSDK sdk(notifications.Callback(), false);
    AwaitCycleEnd(before);
    EXPECT_EQ(m_table->Snapshot().adapterReads, 2) << "the initial read and the first cycle's";
    for (int i = 0; i < 3; ++i) {
        NextCycle();
    }
    EXPECT_EQ(m_table->Snapshot().adapterReads, 2);
    EXPECT_EQ(notifications.Count(), 0u);

    m_table->Update([](AdapterTableState& s) {
        s.adapters[1].ipAddresses = {"10.0.2.9"};
        ++s.version;
    });
    NextCycle();
    EXPECT_EQ(m_table->Snapshot().adapterReads, 3);
    ASSERT_EQ(notifications.Count(), 1u);
    EXPECT_EQ(notifications.Last().front().ip, "10.0.2.9");
    EXPECT_EQ(sdk.GetNetworkInfos().front().ip, "10.0.2.9");
    NextCycle();
    EXPECT_EQ(m_table->Snapshot().adapterReads, 3);
    EXPECT_EQ(notifications.Count(), 1u);

    m_devices->SetDevices(os::kUsbDeviceClass, {{L"", L"USB\\VID_2A7D&PID_0F26", L"", L""}});
    m_devices->SetDevices(os::kNetAdapterClass,
                          {{L"inner", L"PCI\\VEN_10EC&DEV_8168&SUBSYS_00000000&REV_15",
                            L"PCIe GbE Controller", L"PCI\\VEN_8086&DEV_A33F\\3&1"}});
    // Cycles 7 to 9: the device test in cycle 9 finds the netcard. The table's version has not
    // moved, so the fourth read is due to that alone, and the list is reported without {INNER}.
    for (int i = 0; i < 3; ++i) {
        NextCycle();
    }
    EXPECT_EQ(m_table->Snapshot().adapterReads, 4) << "read again with the netcard found";
    ASSERT_EQ(notifications.Count(), 2u);
    EXPECT_EQ(Names(notifications.Last()), (std::vector<std::string>{"{LAN}", "{WIFI}"}));
}

// A glance at the adapters (a tool's listing) reads them once, on the calling thread: the list
// a new object gives, without its thread, its change watch or a second read.
TEST_F(MonitorTest, AOneShotReadGivesANewObjectsListAlone) {
    m_table->AddAdapter("{DOWN}", 3, "10.0.3.1");
    m_table->Update([](AdapterTableState& s) { s.operStatus[3] = os::kIfOperStatusDisconnected; });
    const std::list<NetworkInfo> once = OrvaneSDK::Impl::ReadNetworkInfosOnce();
    EXPECT_EQ(m_table->Snapshot().adapterReads, 1);
    EXPECT_EQ(m_changes->WatchesMade(), 0);
    // The fixture's clock is new for each test, so 0 pauses means no monitor has run; the object
    // for comparison is made only after these checks.
    EXPECT_EQ(PausesSoFar(), 0) << "no monitor thread";
    EXPECT_EQ(m_log.WithMessage("Thread started").size(), 0u);
    EXPECT_EQ(Names(once), (std::vector<std::string>{"{LAN}", "{WIFI}"}));
    OrvaneSDK sdk(false);
    EXPECT_EQ(once, sdk.GetNetworkInfos());
}

TEST(MonitorLists, ChangedMeansAnyRecordDiffersByPosition) {
    NetworkInfo a;
    a.adapterName = "a";
    NetworkInfo b;
    b.adapterName = "b";
    // aUp differs from a in connected, a field the comparison ignores. A wired adapter going down
    // is still reported in the tests above because it leaves the list.
    NetworkInfo aUp = a;
    aUp.connected = true;
    // Records are compared in pairs by position and the lengths must match too: {a} against {a, a}
    // agrees on the first pair and still counts as changed.
    const struct {
        const char* what;
        std::list<NetworkInfo> stored;
        std::list<NetworkInfo> fresh;
        bool changed;
    } cases[] = {
        {"both empty", {}, {}, false},
        {"same records", {a, b}, {a, b}, false},
        {"only a field that does not count", {a}, {aUp}, false},
        {"other order", {a, b}, {b, a}, true},
        {"longer", {a}, {a, a}, true},
        {"emptied", {a}, {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrvaneSDK::Impl::IsNetworkListChanged(c.stored, c.fresh), c.changed) << c.what;
    }
}

}  // namespace
