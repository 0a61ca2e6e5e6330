/*
 * Checks the records handed around by the network code: what a new NetworkInfo holds, which fields
 * decide equality, and which record GetNetworkInfo picks as the current network. It also checks
 * that DeviceInfo::Print writes a single line for the whole process, even when two threads call it
 * at once. The printing test depends on state that outlives a test, while the others build their
 * own records.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "OrvaneSDK.h"
#include "support/LogCapture.h"

using testing_support::LogCapture;

namespace {

NetworkInfo Record(const std::string& mac, bool connected, int32_t type = NetworkType::Wired) {
    NetworkInfo info;
    info.mac = mac;
    info.connected = connected;
    info.type = type;
    info.ip = "10.0.0." + mac.substr(mac.size() - 1);
    return info;
}

}  // namespace

TEST(NetworkInfo, DefaultRecord) {
    const NetworkInfo info;
    // Compared with the plain number, so that a change to the constants of NetworkType cannot
    // shift the default unnoticed.
    EXPECT_EQ(info.type, 3);
    EXPECT_EQ(info.index, 0u);
    EXPECT_FALSE(info.connected);
    EXPECT_FALSE(info.isOuterNetcard);
    EXPECT_TRUE(info.mac.empty() && info.ip.empty() && info.localIp.empty());
    EXPECT_TRUE(info.adapterName.empty() && info.ssid.empty());
    EXPECT_TRUE(info.gateways.empty() && info.dhcpServers.empty());
}

// Equality rests on index, type, MAC, address, adapter name and SSID. Two records that differ only
// in connected, the outer mark, the local address, gateways or DHCP servers are equal, so code
// that must react to those has to compare them itself. MACs are compared with regard to case.
TEST(NetworkInfo, EqualityIgnoresStateAndSecondaryAddresses) {
    NetworkInfo base;
    base.index = 7;
    base.type = NetworkType::Wired;
    base.mac = "00:e0:4c:68:01:02";
    base.ip = "192.168.1.5";
    base.adapterName = "{00000004-0000-0000-0000-4E6574446576}";
    base.ssid = "corp.local";

    const struct {
        const char* what;
        void (*change)(NetworkInfo&);
        bool equal;
    } cases[] = {
        {"connected", [](NetworkInfo& r) { r.connected = !r.connected; }, true},
        {"isOuterNetcard", [](NetworkInfo& r) { r.isOuterNetcard = true; }, true},
        {"localIp", [](NetworkInfo& r) { r.localIp = "1.1.1.1"; }, true},
        {"gateways", [](NetworkInfo& r) { r.gateways.push_back("192.168.1.1"); }, true},
        {"dhcpServers", [](NetworkInfo& r) { r.dhcpServers.push_back("192.168.1.1"); }, true},
        {"index", [](NetworkInfo& r) { r.index = 8; }, false},
        {"type", [](NetworkInfo& r) { r.type = NetworkType::Wireless; }, false},
        {"mac case", [](NetworkInfo& r) { r.mac = "00:E0:4C:68:01:02"; }, false},
        {"ip", [](NetworkInfo& r) { r.ip = "192.168.1.6"; }, false},
        {"adapterName", [](NetworkInfo& r) { r.adapterName = "{X}"; }, false},
        {"ssid", [](NetworkInfo& r) { r.ssid = "Ethernet 2"; }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that exactly one field differs from the base.
        NetworkInfo other = base;
        c.change(other);
        // Both operators are checked, as they must stay opposites when a field is added to one of
        // them.
        EXPECT_EQ(base == other, c.equal) << c.what;
        EXPECT_EQ(base != other, !c.equal) << c.what;
    }
}

// A connected wired record goes before any wireless one. Among the wired the first connected one
// is taken, among the wireless the last: of s1 and s2 connected and s3 not, s2 is picked. Mode 2
// leaves the wireless records out, and modes 0 and 1 give the same choice in the case they share.
TEST(GetNetworkInfo, PicksTheCurrentNetworkByMode) {
    // Put into info before each call. If its MAC is still there afterwards, nothing was picked,
    // and that is the only sign a caller gets here.
    const NetworkInfo marker = Record("ma:rk:er:00:00:0", false, NetworkType::None);
    const struct {
        const char* what;
        std::list<NetworkInfo> wired;
        std::list<NetworkInfo> wireless;
        unsigned mode;
        std::string expectedMac;  // empty: info untouched
    } cases[] = {
        {"wired before wireless, mode 0", {Record("w1", true)}, {Record("s1", true, 1)}, 0, "w1"},
        {"wired before wireless, mode 1", {Record("w1", true)}, {Record("s1", true, 1)}, 1, "w1"},
        {"first connected wired",
         {Record("w1", false), Record("w2", true), Record("w3", true)},
         {},
         0,
         "w2"},
        {"last connected wireless",
         {Record("w1", false)},
         {Record("s1", true, 1), Record("s2", true, 1), Record("s3", false, 1)},
         0,
         "s2"},
        {"mode 2 ignores wireless", {}, {Record("s1", true, 1)}, 2, ""},
        {"mode 2 takes wired", {Record("w1", true)}, {Record("s1", true, 1)}, 2, "w1"},
        {"nothing connected", {Record("w1", false)}, {Record("s1", false, 1)}, 1, ""},
    };
    for (const auto& c : cases) {
        NetworkInfoList list;
        list.wired = c.wired;
        list.wireless = c.wireless;
        NetworkInfo info = marker;
        NetworkUtils::GetNetworkInfo(list, c.mode, info);
        EXPECT_EQ(info.mac, c.expectedMac.empty() ? marker.mac : c.expectedMac) << c.what;
        if (!c.expectedMac.empty()) {
            // The address has to come from the same record as the MAC: for w2 it is 10.0.0.2.
            EXPECT_EQ(info.ip, "10.0.0." + c.expectedMac.substr(1)) << c.what;
        }
    }
}

TEST(NetworkUtils, ObjectsAreInert) {
    NetworkUtils a;
    NetworkUtils b;
    EXPECT_EQ(&(a = b), &a);
}

// The once-only flag is process-wide, so this is the one test of this program that prints; run
// again (a repeated run), it sees that nothing more is written.
TEST(DeviceInfoPrint, OnlyTheVeryFirstCallInTheProcessWrites) {
    // The static flag lives as long as the process, like the one in Print. The first run expects a
    // line, and exchange clears the flag so that a repeated run expects none.
    static bool firstRun = true;
    const bool expectLine = std::exchange(firstRun, false);
    LogCapture capture;
    DeviceInfo empty;
    DeviceInfo card;
    card.desc = L"Realtek PCIe GbE Family Controller";
    card.hid = L"PCI\\VEN_10EC&DEV_8168&SUBSYS_86771043&REV_15";
    card.friendlyName = L"Ethernet 2";
    card.parentHid = L"PCI\\VEN_8086&DEV_A333&SUBSYS_86941043&REV_F0\\3&11583659&0&E8";

    // Two monitors making their first call at the same moment: exactly one line.
    std::thread inner([&] { empty.Print("Find inner netcard"); });
    std::thread outer([&] { card.Print("Find outer netcard"); });
    // Both threads have ended before the next two calls, so those are certain to come after the
    // first one and must write nothing.
    inner.join();
    outer.join();
    card.Print("Find outer netcard");
    empty.Print("Find inner netcard");

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), expectLine ? 1u : 0u);
    if (!expectLine) {
        return;
    }
    // Either thread may win, so both texts are accepted. Empty fields keep their labels, which
    // gives the line the same form for a device without data.
    const std::string emptyText =
        "Find inner netcard, hid: , desc: , friendly name: , parent hid: ";
    const std::string cardText =
        "Find outer netcard, hid: PCI\\VEN_10EC&DEV_8168&SUBSYS_86771043&REV_15, desc: Realtek "
        "PCIe GbE Family Controller, friendly name: Ethernet 2, parent hid: "
        "PCI\\VEN_8086&DEV_A333&SUBSYS_86941043&REV_F0\\3&11583659&0&E8";
    EXPECT_TRUE(lines[0].message == emptyText || lines[0].message == cardText) << lines[0].message;
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].file, "DeviceInfoHelper.cpp");
    EXPECT_EQ(lines[0].function, "DeviceInfo::Print");
}
