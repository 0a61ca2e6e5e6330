// The header-only C++ layer over the C interface, on the core with fakes: its records match the
// class interface's, its texts cross as UTF-8, and its callbacks may replace themselves or
// destroy the object they came from.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "capi/BoardFixture.h"
#include "network/AddressHelpers.h"
#include "orvane.hpp"
#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/PhysicalAdapters.h"
#include "sdk/MonitorFixture.h"
#include "sdk/OrvaneSDKImpl.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakePhysicalAdapters.h"
#include "support/PollUntil.h"

namespace {

// Keeps the list's order, so comparing the result checks the order of the adapters as well as
// which ones are there.
std::vector<std::string> Names(const std::list<orvane::NetworkInfo>& networks) {
    std::vector<std::string> names;
    for (const orvane::NetworkInfo& info : networks) {
        names.push_back(info.adapterName);
    }
    return names;
}

// Gives each test the same three fake adapters, two wired and one wireless, before any SDK object
// exists.
class CxxLayerTest : public testing_support::MonitorFixture {
protected:
    void SetUp() override {
        m_table->AddAdapter("{LAN}", 2, "10.0.2.1");
        m_table->AddAdapter("{WIFI}", 1, "10.0.1.1", os::kIfTypeIeee80211);
        m_table->AddAdapter("{INNER}", 3, "10.0.3.1");
        // The indexes follow the order of the AddAdapter calls above: 0 is {LAN} and 2 is {INNER}.
        // Inserting or reordering an adapter there means changing them here.
        m_table->Update([](testing_support::AdapterTableState& s) {
            s.adapters[0].gateways = {"10.0.2.254"};
            // Beyond the ANSI range of Windows as well as within it: the layer's UTF-8 must
            // reach the core as the same wide text.
            s.adapters[2].description = WideToAnsi(L"Netcard \u00e9 inner");
        });
    }
};

TEST_F(CxxLayerTest, RecordsAreTheClassInterfacesAndNetcardTextsCrossAsUtf8) {
    NetworkInfoList core;
    NetworkUtils::GetNetworks(core, nullptr, nullptr);
    orvane::NetworkInfoList layer;
    orvane::NetworkUtils::GetNetworks(layer, nullptr, nullptr);
    // The sizes must stop the test if they differ: the loop below steps the core's iterator once
    // per record of the layer and would run past the end of a shorter list.
    ASSERT_EQ(core.wired.size(), layer.wired.size());
    ASSERT_EQ(core.wireless.size(), layer.wireless.size());
    auto c = core.wired.begin();
    for (const orvane::NetworkInfo& info : layer.wired) {
        EXPECT_EQ(c->adapterName, info.adapterName);
        EXPECT_EQ(c->mac, info.mac);
        EXPECT_EQ(c->ip, info.ip);
        EXPECT_EQ(c->gateways, info.gateways);
        EXPECT_EQ(c->connected, info.connected);
        ++c;
    }
    // The name equals the description given to {INNER}, so that adapter must drop out and leave
    // {LAN} as the only wired one. Were the accented letter changed on its way to the core, the
    // names would not match and {INNER} would stay.
    auto inner = std::make_shared<orvane::DeviceInfo>();
    inner->friendlyName = L"Netcard \u00e9 inner";
    orvane::NetworkInfoList without;
    orvane::NetworkUtils::GetNetworks(without, inner, nullptr);
    EXPECT_EQ((std::vector<std::string>{"{LAN}"}), Names(without.wired));
    EXPECT_EQ((std::vector<std::string>{"{WIFI}"}), Names(without.wireless));
}

// The layer's one-shot read is an object's list; its routes are the C interface's, and an object
// or session the library could not make has none.
TEST_F(CxxLayerTest, TheOneShotReadAndTheRoutesCrossAsTheyAre) {
    const std::list<orvane::NetworkInfo> once = orvane::NetworkUtils::ReadNetworkInfosOnce();
    // Wired adapters come before wireless ones, so {WIFI} is last although it was added second.
    EXPECT_EQ((std::vector<std::string>{"{LAN}", "{INNER}", "{WIFI}"}), Names(once));
    OrvaneSDK::Impl::s_pollCounter = 0;
    // Counted before the object is made, so that the monitor's first pause is not missed by the
    // wait below.
    const int before = PausesSoFar();
    orvane::OrvaneSDK sdk(false);
    AwaitCycleEnd(before);
    EXPECT_EQ(Names(once), Names(sdk.GetNetworkInfos()));
    const orvane::WolRoute route = sdk.GetWakeOnLanRoute();
    EXPECT_EQ(orvane::WolRoute::NoRoute, route.state);
    EXPECT_FALSE(route.vMachine);

    orvane::WolSession refused("127.0.0.1:1", "layer", "1.0");
    orvane::WolRoute connection = refused.GetRoute();
    // The connection attempt runs on its own, so early reads may still say connecting; the last
    // one read is kept for the check.
    EXPECT_TRUE(testing_support::PollUntil([&] {
        connection = refused.GetRoute();
        return connection.state != orvane::WolRoute::BrokerConnecting;
    }));
    EXPECT_EQ(orvane::WolRoute::BrokerRefused, connection.state);
    // The bracket is never closed, so this is no valid address; the object can still be asked for
    // its route.
    orvane::WolSession unopened("[::1", "layer", "1.0");
    EXPECT_EQ(orvane::WolRoute::NoRoute, unopened.GetRoute().state);
}

TEST_F(CxxLayerTest, ANotifyCallbackMayReplaceItself) {
    std::atomic<int> first{0}, second{0};
    OrvaneSDK::Impl::s_pollCounter = 0;
    const int before = PausesSoFar();
    // Declared after the counters, and so destroyed before them: the callbacks hold references to
    // both.
    std::unique_ptr<orvane::OrvaneSDK> sdk;
    sdk.reset(new orvane::OrvaneSDK(
        [&](const std::list<orvane::NetworkInfo>&) {
            ++first;
            sdk->RegisterNetworkNotify([&](const std::list<orvane::NetworkInfo>& networks) {
                second += static_cast<int>(networks.size());
            });
        },
        false));
    AwaitCycleEnd(before);
    m_table->AddAdapter("{NEW}", 9, "10.0.9.1");
    // Each change gets its own cycle; added together, the two adapters could arrive in a single
    // list and the second callback would never run.
    NextCycle();
    m_table->AddAdapter("{NEWER}", 10, "10.0.10.1");
    NextCycle();
    EXPECT_EQ(1, first);
    // The counter adds up list sizes, so 5 also means one call. Had the first cycle notified too,
    // the second callback would have seen both changes and counted 4 + 5 = 9.
    EXPECT_EQ(5, second) << "the second list: three wired, a new one and the wireless one";
    EXPECT_EQ(5u, sdk->GetNetworkInfos().size());
}

// The board's answers come on the MCU reader thread.
using CxxLayerBoardTest = capi_test::BoardFixture;

TEST_F(CxxLayerBoardTest, TheBoardsAnswersReachTheCallbacksWhichMayDestroyTheObject) {
    // A bare pointer, because the MAC callback below deletes the object itself.
    auto* sdk = new orvane::OrvaneSDK(true);
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    // Starts at a value other than the awaited 1, so only the callback can end the wait.
    std::atomic<int> state{-5};
    EXPECT_TRUE(sdk->GetWakeOnLanState([&](const int& value) { state = value; }));
    ASSERT_TRUE(testing_support::PollUntil([&] { return state == 1; }));

    std::atomic<bool> destroyed{false};
    std::string mac;
    EXPECT_TRUE(sdk->GetWakeOnLanMac([&](const std::string& value) {
        mac = value;
        delete sdk;
        // Set last, after the text is stored and the delete has returned: the test thread reads
        // the text only once it sees this flag. It is reached through the lambda's captures, so
        // the callable must outlive the object that called it.
        destroyed = true;
    }));
    ASSERT_TRUE(testing_support::PollUntil([&] { return destroyed.load(); }));
    EXPECT_EQ("00:11:22:33:44:55", mac);
}

}  // namespace
