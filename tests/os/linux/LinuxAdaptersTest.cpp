// The Linux backends on this machine's own adapters, checked against what `ip` reports.

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/PhysicalAdapters.h"

namespace {

// Returns true only if the command exits with 0 and prints a JSON array. A missing ip command
// gives false, which the tests turn into a skip. Its error output is thrown away.
bool RunJson(const std::string& command, Json::Value& out) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n = 0;
    // fread returns 0 at the end of the output, so text of any length is collected piece by piece.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        text.append(buffer, n);
    }
    // pclose stands first so that it runs whatever the parsing gives; behind a failing test in the
    // && chain it would be passed over and the pipe left open.
    return pclose(pipe) == 0 && Json::Reader().parse(text, out) && out.isArray();
}

// What the backend counts as up: "UP", or "UNKNOWN" (drivers that do not track it) on a link
// that is up and has carrier.
bool IsUp(const Json::Value& link) {
    const std::string state = link["operstate"].asString();
    if (state != "UNKNOWN") {
        return state == "UP";
    }
    // For UNKNOWN both flags are needed: "UP" with "LOWER_UP" counts as up, "UP" alone does not.
    bool up = false;
    bool lowerUp = false;
    for (const Json::Value& flag : link["flags"]) {
        up = up || flag.asString() == "UP";
        lowerUp = lowerUp || flag.asString() == "LOWER_UP";
    }
    return up && lowerUp;
}

// sysfs has the device entry for interfaces backed by a bus device; lo or a veth has none.
bool HasBusDevice(const std::string& iface) {
    return access(("/sys/class/net/" + iface + "/device").c_str(), F_OK) == 0;
}

struct Expected {
    unsigned index = 0;
    std::string mac;
    std::string ip;
    std::vector<std::string> gateways;
};

// The physical, up interfaces with a usable IPv4 address, as ip describes them.
bool ExpectedFromIp(std::map<std::string, Expected>& out) {
    Json::Value links;
    Json::Value routes;
    if (!RunJson("ip -j addr show", links) || !RunJson("ip -j -4 route show", routes)) {
        return false;
    }
    for (const Json::Value& link : links) {
        const std::string name = link["ifname"].asString();
        if (link["link_type"].asString() == "loopback" || !HasBusDevice(name) || !IsUp(link)) {
            continue;
        }
        // Takes the first IPv4 address in the order ip lists them and ignores the others.
        std::string ip;
        for (const Json::Value& address : link["addr_info"]) {
            if (address["family"].asString() == "inet") {
                ip = address["local"].asString();
                break;
            }
        }
        if (ip.empty() || !NetworkUtils::IsValidIpAddr(ip.c_str())) {
            continue;
        }
        // The entry is created after the filters above, so a name in the map means the adapter
        // passed them all.
        Expected& e = out[name];
        e.index = link["ifindex"].asUInt();
        e.mac = link["address"].asString();
        e.ip = ip;
    }
    // Needs the finished map: routes of adapters not in it are passed over, and so is a default
    // route without a gateway. Several gateways keep the order ip prints them in, which the test
    // compares as well.
    for (const Json::Value& route : routes) {
        const auto it = out.find(route["dev"].asString());
        if (route["dst"].asString() == "default" && it != out.end() && route.isMember("gateway")) {
            it->second.gateways.push_back(route["gateway"].asString());
        }
    }
    return true;
}

// Checks both directions: a connected adapter must be known to ip with the same values, and
// whatever ip reports must have been listed.
TEST(LinuxAdapters, GetNetworksListsWhatIpReports) {
    std::map<std::string, Expected> expected;
    if (!ExpectedFromIp(expected)) {
        GTEST_SKIP() << "the ip command is not available";
    }
    if (expected.empty()) {
        GTEST_SKIP() << "this machine has no physical adapter that is up with an IPv4 address";
    }
    NetworkInfoList list;
    NetworkUtils::GetNetworks(list, nullptr, nullptr);
    std::list<NetworkInfo> all = list.wired;
    all.insert(all.end(), list.wireless.begin(), list.wireless.end());
    for (const NetworkInfo& info : all) {
        SCOPED_TRACE(info.adapterName);
        const auto it = expected.find(info.adapterName);
        if (it == expected.end()) {
            // Listed but not up: an adapter the monitor drops later; nothing else may appear.
            EXPECT_FALSE(info.connected);
            continue;
        }
        EXPECT_EQ(info.index, it->second.index);
        EXPECT_EQ(info.mac, it->second.mac);
        EXPECT_EQ(info.ip, it->second.ip);
        EXPECT_EQ(info.localIp, it->second.ip);
        EXPECT_EQ(info.gateways, it->second.gateways);
        EXPECT_TRUE(info.connected);
        EXPECT_FALSE(info.ssid.empty()) << "a domain name or the interface name";
        // Matched adapters are taken out, so what remains was not listed. An adapter listed twice
        // would not be found the second time and would fail for being connected.
        expected.erase(it);
    }
    for (const auto& missing : expected) {
        ADD_FAILURE() << "not listed: " << missing.first;
    }
}

TEST(LinuxAdapters, LoopbackAndVirtualInterfacesAreNotPhysical) {
    const os::AdapterSnapshot snapshot = os::CreateDefault<os::AdapterTable>()->Read();
    ASSERT_TRUE(snapshot.adaptersRead);
    const auto physical = os::CreateDefault<os::PhysicalAdapters>();
    // Filled with nothing but a name, so a familiar name alone must not make an entry physical.
    os::AdapterEntry notRead;
    notRead.adapterName = "eth0";
    EXPECT_FALSE(physical->IsPhysical(notRead)) << "an entry the table did not fill";
    Json::Value links;
    if (!RunJson("ip -j link show", links)) {
        GTEST_SKIP() << "the ip command is not available";
    }
    std::map<std::string, bool> expected;
    for (const Json::Value& link : links) {
        const std::string name = link["ifname"].asString();
        expected[name] = HasBusDevice(name) && link["link_type"].asString() != "loopback";
    }
    bool sawLoopback = false;
    for (const os::AdapterEntry& entry : snapshot.adapters) {
        SCOPED_TRACE(entry.adapterName);
        sawLoopback = sawLoopback || entry.type == os::kIfTypeLoopback;
        const auto it = expected.find(entry.adapterName);
        // Fatal, because the next line reads through the iterator.
        ASSERT_NE(it, expected.end()) << "an interface ip does not know";
        EXPECT_EQ(physical->IsPhysical(entry), it->second);
    }
    EXPECT_TRUE(sawLoopback) << "lo is in the table, and not physical";
}

TEST(LinuxAdapters, BusBackedInterfacesAreNetClassDevicesInTheWindowsIdForm) {
    std::vector<os::DeviceProperties> devices;
    ASSERT_TRUE(os::CreateDefault<os::DeviceTree>()->EnumPresent(os::kNetAdapterClass, devices));
    Json::Value links;
    if (!RunJson("ip -j link show", links)) {
        GTEST_SKIP() << "the ip command is not available";
    }
    for (const Json::Value& link : links) {
        const std::string name = link["ifname"].asString();
        // Widens character by character, which fits plain ASCII interface names.
        const std::wstring wideName(name.begin(), name.end());
        // Stays null when no device carries the name: required for an interface without a bus
        // device, a failure for one that has it.
        const os::DeviceProperties* found = nullptr;
        for (const os::DeviceProperties& device : devices) {
            if (device.friendlyName == wideName) {
                found = &device;
            }
        }
        if (!HasBusDevice(name)) {
            EXPECT_EQ(found, nullptr) << name;
            continue;
        }
        ASSERT_NE(found, nullptr) << name;
        const std::string hid(found->hardwareId.begin(), found->hardwareId.end());
        // rfind with position 0 looks at the start only, so it tests for a prefix: "PCI\VEN_8086"
        // passes, the same text further inside the id does not.
        EXPECT_TRUE(hid.rfind("PCI\\VEN_", 0) == 0 || hid.rfind("USB\\VID_", 0) == 0) << hid;
    }
}

}  // namespace
