// The Win32 backends on the system's own tables (under Wine: Wine's), cross-checked with
// other system calls, and the registry walk over network-class keys the test writes.

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "network/AddressHelpers.h"
#include "network/DeviceInfoHelper.h"
#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/NetClassRegistry.h"
#include "os/PhysicalAdapters.h"
#include "os/win32/Win32Guid.h"
#include "support/NetClassKeys.h"

namespace {

// Cross-checks the Win32 backends against direct system calls on whatever adapters and devices the
// machine has. Adapter entries are compared with the system's own address and interface tables.
// The registry test then writes network-class keys for up to three of those adapters and follows
// them through the physical test and the whole enumeration. Device listing is checked against a
// separate SetupAPI query. Results depend on the machine, so tests skip where no usable address or
// no device exists to check.
std::vector<os::AdapterEntry> RealAdapters() {
    const os::AdapterSnapshot snapshot = os::CreateDefault<os::AdapterTable>()->Read();
    EXPECT_TRUE(snapshot.adaptersRead);
    return snapshot.adapters;
}

// Accepts braces around groups of 8, 4, 4, 4 and 12 hex digits: 36 characters plus 2 make 38, with
// dashes at 9, 14, 19 and 24. The length is tested first, so front() and back() never see an empty
// string.
bool IsBraceGuid(const std::string& name) {
    if (name.size() != 38 || name.front() != '{' || name.back() != '}') {
        return false;
    }
    for (size_t i = 1; i < 37; ++i) {
        const char c = name[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        // The cast is needed because isxdigit is undefined for negative char values.
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The IPv4 addresses of each interface index, from the system's address table.
std::set<std::pair<DWORD, std::string>> AddressTable() {
    std::set<std::pair<DWORD, std::string>> addresses;
    ULONG size = 0;
    // With no buffer the call only reports the size it needs.
    GetIpAddrTable(nullptr, &size, FALSE);
    // ULONGLONG elements give the table a suitable alignment. The extra element covers the
    // remainder of the division: 28 bytes give 28 / 8 + 1 = 4 elements, or 32 bytes.
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
    if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR) {
        return addresses;
    }
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        in_addr address;
        address.s_addr = table->table[i].dwAddr;
        // inet_ntoa returns a buffer that its next call overwrites, so the text is copied into the
        // set at once. dwAddr is already in network order and needs no swap.
        addresses.insert({table->table[i].dwIndex, inet_ntoa(address)});
    }
    return addresses;
}

// The operational status of an interface, asked of the interface table on its own.
bool OperStatusOf(DWORD index, uint32_t& status) {
    // The index is the key of the query and must be set after the zeroing. On failure status keeps
    // its old value.
    MIB_IFROW row;
    ZeroMemory(&row, sizeof(row));
    row.dwIndex = index;
    if (GetIfEntry(&row) != NO_ERROR) {
        return false;
    }
    status = row.dwOperStatus;
    return true;
}

TEST(Win32AdapterTable, ReadsTheSystemsAdapters) {
    const os::AdapterSnapshot snapshot = os::CreateDefault<os::AdapterTable>()->Read();
    ASSERT_TRUE(snapshot.adaptersRead);
    ASSERT_FALSE(snapshot.adapters.empty());
    ASSERT_TRUE(snapshot.namesRead);
    const std::vector<os::AdapterNaming>& names = snapshot.names;
    const auto addresses = AddressTable();
    bool usable = false;
    for (const os::AdapterEntry& entry : snapshot.adapters) {
        SCOPED_TRACE(entry.adapterName);
        EXPECT_TRUE(IsBraceGuid(entry.adapterName));
        // Fatal, because front() is called on the next line.
        ASSERT_FALSE(entry.ipAddresses.empty()) << "the system lists 0.0.0.0 at least";
        const std::string& ip = entry.ipAddresses.front();
        // Addresses that fail this test are not looked up in the system's table; the status and
        // name checks below still apply to their adapters.
        if (NetworkUtils::IsValidIpAddr(ip.c_str())) {
            usable = true;
            EXPECT_EQ(addresses.count({entry.index, ip}), 1u) << ip;
        }
        uint32_t status = 0;
        EXPECT_TRUE(entry.hasOperStatus);
        EXPECT_TRUE(OperStatusOf(entry.index, status));
        EXPECT_EQ(entry.operStatus, status);
        bool named = false;
        for (const os::AdapterNaming& naming : names) {
            named = named || naming.adapterName == entry.adapterName;
        }
        EXPECT_TRUE(named) << "the extended table names the same adapters";
    }
    // Comes after the loop, so the other checks have run on every adapter before the test is
    // marked as skipped.
    if (!usable) {
        GTEST_SKIP() << "no adapter of this machine has a usable IPv4 address";
    }
}

std::vector<std::string> Chain(const IP_ADDR_STRING* chain) {
    std::vector<std::string> texts;
    for (; chain != nullptr; chain = chain->Next) {
        texts.emplace_back(chain->IpAddress.String);
    }
    return texts;
}

// Each adapter's gateways and DHCP servers are the system's two lists, each from its own: asked
// of the adapter table once more, by the test itself.
TEST(Win32AdapterTable, GatewaysAndDhcpServersEachFromTheirOwnList) {
    ULONG size = 0;
    ASSERT_EQ(static_cast<ULONG>(ERROR_BUFFER_OVERFLOW), GetAdaptersInfo(nullptr, &size));
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
    auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    ASSERT_EQ(static_cast<ULONG>(ERROR_SUCCESS), GetAdaptersInfo(first, &size));
    const std::vector<os::AdapterEntry> entries = RealAdapters();
    bool told = false;  // some adapter's two lists differ, so a mix-up would show
    for (const IP_ADAPTER_INFO* a = first; a != nullptr; a = a->Next) {
        SCOPED_TRACE(a->AdapterName);
        const auto entry = std::find_if(
            entries.begin(), entries.end(),
            [&](const os::AdapterEntry& e) { return e.adapterName == a->AdapterName; });
        ASSERT_NE(entry, entries.end());
        const std::vector<std::string> gateways = Chain(&a->GatewayList);
        const std::vector<std::string> servers = Chain(&a->DhcpServer);
        EXPECT_EQ(entry->gateways, gateways);
        EXPECT_EQ(entry->dhcpServers, servers);
        told = told || gateways != servers;
    }
    if (!told) {
        GTEST_SKIP() << "every adapter here has the same gateways as DHCP servers";
    }
}

using testing_support::NetClassKeys;

TEST(Win32NetClassRegistry, MarksExactlyTheRegisteredPhysicalAdapters) {
    std::vector<os::AdapterEntry> entries = RealAdapters();
    ASSERT_FALSE(entries.empty());
    // An adapter with a usable address goes first, so the enumeration can list it.
    std::stable_partition(entries.begin(), entries.end(), [](const os::AdapterEntry& e) {
        return NetworkUtils::IsValidIpAddr(e.ipAddresses.front().c_str());
    });
    NetClassKeys keys;
    // The first adapter physical, the second a virtual one, the third the loopback adapter;
    // the rest unregistered.
    std::set<std::string> physical;
    // A machine with fewer than three adapters simply tests fewer of the roles.
    for (size_t i = 0; i < entries.size() && i < 3; ++i) {
        // The third adapter has the same characteristics as the first, so its component id alone
        // must rule it out. The second has the first's component id and differs in its
        // characteristics.
        const DWORD characteristics = i == 1 ? 0x1 : 0x84;
        const wchar_t* component = i == 2 ? L"*msloop" : L"pci\\ven_10ec&dev_8168";
        ASSERT_TRUE(keys.Add(entries[i].adapterName, characteristics, component))
            << "cannot write HKLM (needs an administrator, or Wine)";
        if (i == 0) {
            physical.insert(entries[i].adapterName);
        }
    }
    // Created after the keys are written, so they are in place whenever it reads the registry.
    const auto test = os::CreateDefault<os::PhysicalAdapters>();
    for (const os::AdapterEntry& entry : entries) {
        EXPECT_EQ(test->IsPhysical(entry), physical.count(entry.adapterName) == 1)
            << entry.adapterName;
    }

    // The whole enumeration on the real backends lists the registered adapter alone, when it
    // has a usable address.
    NetworkInfoList list;
    NetworkUtils::GetNetworks(list, nullptr, nullptr);
    std::vector<std::string> listed;
    // The test does not assume which kind the adapter is filed under, so both lists are gathered.
    for (const auto* records : {&list.wired, &list.wireless}) {
        for (const NetworkInfo& info : *records) {
            listed.push_back(info.adapterName);
        }
    }
    const os::AdapterEntry& first = entries.front();
    if (NetworkUtils::IsValidIpAddr(first.ipAddresses.front().c_str())) {
        // Fatal, because it also guarantees that one of the two lists has a record for front()
        // below.
        ASSERT_EQ(listed, std::vector<std::string>{first.adapterName});
        const NetworkInfo& record = list.wired.empty() ? list.wireless.front() : list.wired.front();
        EXPECT_EQ(record.ip, first.ipAddresses.front());
        EXPECT_EQ(record.mac, FormatMac(first.hardwareAddress.data(),
                                        static_cast<unsigned>(first.hardwareAddress.size())));
    } else {
        EXPECT_TRUE(listed.empty());
        GTEST_SKIP() << "no adapter of this machine has a usable IPv4 address";
    }
}

TEST(Win32DeviceTree, ListsThePresentDevicesOfAClass) {
    const auto tree = os::CreateDefault<os::DeviceTree>();
    std::vector<os::DeviceProperties> devices;
    // Success is all that is asked here, since a machine may have no device of these classes.
    EXPECT_TRUE(tree->EnumPresent(os::kUsbDeviceClass, devices));
    EXPECT_TRUE(tree->EnumPresent(os::kNetAdapterClass, devices));

    // Any present device, found across all classes, is among those of its own class.
    const HDEVINFO all =
        SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    ASSERT_NE(all, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device;
    ZeroMemory(&device, sizeof(device));
    // SetupAPI checks this size to know the structure's version and rejects the call if it is not
    // set.
    device.cbSize = sizeof(device);
    // The property call is told the buffer is one character shorter, so the last one stays zero
    // and the text is terminated whatever the registry holds.
    wchar_t hid[2048] = {};
    const bool any = SetupDiEnumDeviceInfo(all, 0, &device) &&
                     SetupDiGetDeviceRegistryPropertyW(all, &device, SPDRP_HARDWAREID, nullptr,
                                                       reinterpret_cast<BYTE*>(hid),
                                                       sizeof(hid) - sizeof(wchar_t), nullptr);
    // Released before the skip below can return. The device's class and id are already copied out.
    SetupDiDestroyDeviceInfoList(all);
    if (!any) {
        GTEST_SKIP() << "the system lists no device";
    }
    const os::Guid setupClass = os::win32_backend::FromNative(device.ClassGuid);
    // The class comes from the device itself, so the listing of that class has to contain it.
    devices.clear();
    ASSERT_TRUE(tree->EnumPresent(setupClass, devices));
    bool found = false;
    for (const os::DeviceProperties& d : devices) {
        // Hardware ids are stored as several strings in a row. The comparison stops at the first
        // zero and so takes the first id.
        found = found || d.hardwareId == hid;
    }
    EXPECT_TRUE(found);
}

TEST(Win32DeviceTree, NoBoardDeviceHere) {
    EXPECT_FALSE(DeviceInfoHelper::IsVMachine());
    std::shared_ptr<DeviceInfo> inner;
    std::shared_ptr<DeviceInfo> outer;
    DeviceInfoHelper::FindNetcards(inner, outer);
    // Fails if either card is set, not just when both are.
    EXPECT_FALSE(inner || outer);
}

}  // namespace
