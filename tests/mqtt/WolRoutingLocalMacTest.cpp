// The Wake-on-LAN MAC of a v machine, from the SDK's own adapter list. Kept out of the SDK's test
// program: finding the netcards writes the process's one netcard line, which the monitor's
// tests there look for.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sdk/MonitorFixture.h"
#include "sdk/OrvaneSDKImpl.h"

using testing_support::AdapterTableState;
using testing_support::LogLine;

namespace {

const std::wstring kNetcard = L"PCI\\VEN_10EC&DEV_8168&SUBSYS_00000000&REV_15";
const char kInnerName[] = "Realtek PCIe GbE Family Controller";
const char kOuterName[] = "Realtek PCIe GbE Family Controller #2";

class WolRoutingLocalMacTest : public testing_support::MonitorFixture {};

TEST_F(WolRoutingLocalMacTest, TheFirstOuterNetcardsMacComesBeforeTheCallReturns) {
    // The inner netcard, and two wired adapters that both match the outer one, then a wireless
    // one. The inner one leaves the list, so the monitor stores the list with the outer ones
    // marked.
    m_table->AddAdapter("{INNER}", 3, "10.0.3.1");
    m_table->AddAdapter("{OUTER-A}", 4, "10.0.4.1");
    m_table->AddAdapter("{OUTER-B}", 5, "10.0.5.1");
    m_table->AddAdapter("{WIFI}", 1, "10.0.1.1", os::kIfTypeIeee80211);
    m_table->Update([](AdapterTableState& s) {
        s.adapters[0].description = kInnerName;
        s.adapters[1].description = kOuterName;
        s.adapters[2].description = kOuterName;
    });
    m_devices->SetDevices(os::kUsbDeviceClass, {{L"", L"USB\\VID_2A7D&PID_0F26", L"", L""}});
    m_devices->SetDevices(os::kNetAdapterClass,
                          {{L"inner", kNetcard, L"Realtek PCIe GbE Family Controller",
                            L"PCI\\VEN_8086&DEV_A33F\\3&1"},
                           {L"outer", kNetcard, L"Realtek PCIe GbE Family Controller #2",
                            L"PCI\\VEN_8086&DEV_A333\\3&2"}});
    OrvaneSDK::Impl::s_pollCounter = 0;
    const int before = PausesSoFar();
    OrvaneSDK sdk(false);
    AwaitCycleEnd(before);
    m_log.Clear();

    std::vector<std::string> macs;
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = false;
    EXPECT_TRUE(sdk.GetWakeOnLanMac([&](const std::string& mac) {
        macs.push_back(mac);
        onCaller = std::this_thread::get_id() == caller;
    }));
    EXPECT_EQ(std::vector<std::string>{"00:e0:4c:00:00:04"}, macs);
    EXPECT_TRUE(onCaller);
    const std::vector<LogLine> lines = m_log.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Is v machine, get local wired mac", lines[0].message);
    EXPECT_EQ("Find wol mac: 00:e0:4c:00:00:04", lines[1].message);
    for (const LogLine& line : lines) {
        EXPECT_EQ(LogLevel::Info, line.level);
        EXPECT_EQ("OrvaneSDK::GetWakeOnLanMac", line.function);
    }
}

}  // namespace
