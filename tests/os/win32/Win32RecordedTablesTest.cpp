// The adapter tables, WLAN lists and network-class key of a Windows PC (tests/fixtures/win32),
// where Wine has nothing like them: replayed through the backend's function tables and the
// fake registry, and the registry file imported into the Wine prefix, with the class key's
// Properties subkey denied as Windows denies it.
#include <winsock2.h>

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "RecordedWindows.h"
#include "network/AddressHelpers.h"
#include "os/NetClassRegistry.h"
#include "os/Registry.h"
#include "support/LogCapture.h"

namespace {

using win32_test::FixtureText;
using win32_test::RecordedAdapterApi;

struct Expected {
    const char* adapterName;
    NetworkType type;
    const char* ip;
    const char* mac;
    bool connected;  // from the recorded operational status
    const char* ssid;
    std::vector<std::string> gateways;
    std::vector<std::string> dhcpServers;
};

// What the enumeration makes of the recordings: physical adapters with a usable first address,
// in the system's order; wired ones named by their DNS suffix or else their friendly name, the
// wireless one by the network its connected interface flags. The empty DHCP server text of an
// adapter with a fixed address is kept, as the address test has always accepted it.
std::vector<Expected> ExpectedRecords(const char* wirelessSsid) {
    return {
        {"{9F3C2B7A-4E1D-4C8B-A5F0-0D2E6B7C8A91}",
         NetworkType::Wired,
         "10.20.30.41",
         "3c:52:82:0a:bc:de",
         true,
         "corp.example.com",
         {"10.20.30.1"},
         {"10.20.0.5"}},
        {"{C4E8A1F2-7B3D-4E9A-B6C5-D2F1E0A9B8C7}",
         NetworkType::Wired,
         "192.168.1.77",
         "00:e0:4c:68:1a:2f",
         true,
         "Ethernet 2",
         {},
         {""}},
        {"{2C3D4E5F-6A7B-4C8D-9EAF-B0C1D2E3F405}",
         NetworkType::Wired,
         "10.20.31.9",
         "b8:ae:ed:01:02:03",
         false,
         "Ethernet 3",
         {"10.20.31.1"},
         {"10.20.0.5"}},
        {"{3D4E5F6A-7B8C-4D9E-AFB0-C1D2E3F40516}",
         NetworkType::Wired,
         "10.20.32.40",
         "00:0e:c6:aa:bb:cc",
         false,
         "lab.example.com",
         {"10.20.32.1"},
         {"10.20.0.5"}},
        {"{4E5F6A7B-8C9D-4EAF-B0C1-D2E3F4051627}",
         NetworkType::Wired,
         "10.20.33.44",
         "d8:bb:c1:11:22:33",
         false,
         "Ethernet 5",
         {"10.20.33.1"},
         {"10.20.0.5"}},
        {"{6A7B8C9D-AEBF-40C1-92D3-E4F506172839}",
         NetworkType::Wired,
         "10.20.34.48",
         "24:5e:be:44:55:66",
         false,
         "Ethernet 6",
         {"10.20.34.1"},
         {"10.20.0.5"}},
        {"{E1D2C3B4-A5F6-4789-8ABC-DEF012345678}",
         NetworkType::Wireless,
         "192.168.178.23",
         "a4:b1:c2:d3:e4:f5",
         true,
         wirelessSsid,
         {"192.168.178.1"},
         {"192.168.178.1"}},
    };
}

void ExpectRecords(const NetworkInfoList& list, const std::vector<Expected>& expected) {
    std::vector<const NetworkInfo*> records;
    for (const NetworkInfo& n : list.wired) {
        records.push_back(&n);
    }
    for (const NetworkInfo& n : list.wireless) {
        records.push_back(&n);
    }
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const NetworkInfo& n = *records[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.adapterName);
        EXPECT_EQ(n.adapterName, e.adapterName);
        EXPECT_EQ(n.type, e.type);
        EXPECT_EQ(n.ip, e.ip);
        EXPECT_EQ(n.localIp, e.ip);
        EXPECT_EQ(n.mac, e.mac);
        EXPECT_EQ(n.connected, e.connected);
        EXPECT_EQ(n.ssid, e.ssid);
        EXPECT_EQ(n.gateways, e.gateways);
        EXPECT_EQ(n.dhcpServers, e.dhcpServers);
        EXPECT_FALSE(n.isOuterNetcard);
    }
}

std::shared_ptr<testing_support::FakeRegistry> RecordedRegistry() {
    auto registry = std::make_shared<testing_support::FakeRegistry>();
    EXPECT_TRUE(win32_test::LoadRegFile(FixtureText("net-class.reg"), *registry,
                                        {os::NetClassKey() + L"\\Properties"}));
    return registry;
}

NetworkInfoList ReadNetworks() {
    NetworkInfoList list;
    NetworkUtils::GetNetworks(list, nullptr, nullptr);
    return list;
}

TEST(Win32RecordedTables, TheTableTakesEachCallsAnswerAsRecorded) {
    RecordedAdapterApi recorded("adapters.json", "wlan-consented.json");
    ASSERT_TRUE(recorded.Loaded());
    const auto table = os::win32_backend::MakeAdapterTable(RecordedAdapterApi::Api());
    const os::AdapterSnapshot snapshot = table->Read();
    ASSERT_TRUE(snapshot.adaptersRead);
    const Json::Value& info = recorded.Adapters()["GetAdaptersInfo"];
    const Json::Value& statuses = recorded.Adapters()["GetIfEntry"];
    ASSERT_EQ(snapshot.adapters.size(), info.size());
    for (Json::ArrayIndex i = 0; i < info.size(); ++i) {
        const os::AdapterEntry& entry = snapshot.adapters[i];
        SCOPED_TRACE(entry.adapterName);
        EXPECT_EQ(entry.adapterName, info[i]["AdapterName"].asString());
        EXPECT_EQ(entry.description, info[i]["Description"].asString());
        EXPECT_EQ(entry.type, info[i]["Type"].asUInt());
        EXPECT_EQ(entry.hardwareAddress.size(), 6u);
        std::vector<std::string> addresses;
        for (const Json::Value& a : info[i]["IpAddressList"]) {
            addresses.push_back(a.asString());
        }
        EXPECT_EQ(entry.ipAddresses, addresses) << "every address of the chain, in order";
        const std::string index = std::to_string(entry.index);
        EXPECT_EQ(entry.hasOperStatus, statuses.isMember(index));
        if (entry.hasOperStatus) {
            EXPECT_EQ(entry.operStatus, statuses[index].asUInt());
        }
    }
    // Every status an interface row can carry is among the recordings.
    for (uint32_t status = 0; status <= 5; ++status) {
        EXPECT_TRUE(std::any_of(
            snapshot.adapters.begin(), snapshot.adapters.end(),
            [&](const os::AdapterEntry& e) { return e.hasOperStatus && e.operStatus == status; }))
            << status;
    }
    ASSERT_TRUE(snapshot.namesRead);
    ASSERT_EQ(snapshot.names.size(), recorded.Adapters()["GetAdaptersAddresses"].size());
    EXPECT_EQ(snapshot.names[0].dnsSuffix, L"corp.example.com");
    EXPECT_EQ(snapshot.names[4].friendlyName, L"vEthernet (Default Switch)");

    // Buffers of one entry first, then once of the size the system named; kept for the next
    // read, which asks once.
    RecordedAdapterApi::Counts counts = recorded.Taken();
    EXPECT_EQ(counts.firstAdapterInfoSize, 648u);
    EXPECT_EQ(counts.adapterInfoCalls, 2);
    EXPECT_EQ(counts.firstAdapterAddressesSize, 376u);
    EXPECT_EQ(counts.adapterAddressesCalls, 2);
    table->Read();
    counts = recorded.Taken();
    EXPECT_EQ(counts.adapterInfoCalls, 3);
    EXPECT_EQ(counts.adapterAddressesCalls, 3);

    // Only connected interfaces are asked for their networks, with the hidden profiles; what
    // the WLAN service allocated is freed.
    ASSERT_TRUE(snapshot.wlanRead);
    ASSERT_EQ(snapshot.wlans.size(), 3u);
    EXPECT_EQ(
        counts.networkListsAsked,
        (std::vector<std::string>{
            "{E1D2C3B4-A5F6-4789-8ABC-DEF012345678}", "{7B8C9DAE-BFC0-41D2-A3E4-F50617283940}",
            "{E1D2C3B4-A5F6-4789-8ABC-DEF012345678}", "{7B8C9DAE-BFC0-41D2-A3E4-F50617283940}"}));
    EXPECT_EQ(counts.networkListFlags, 2u);
    EXPECT_EQ(counts.allocations, counts.frees);
    EXPECT_TRUE(snapshot.wlans[0].networksRead);
    EXPECT_EQ(snapshot.wlans[0].networks.size(), 4u);
    EXPECT_FALSE(snapshot.wlans[1].networksRead) << "disconnected";
    EXPECT_FALSE(snapshot.wlans[0].networksDenied);
}

TEST(Win32RecordedTables, TheEnumerationListsThePhysicalAdaptersWithTheirNamesAndStates) {
    RecordedAdapterApi recorded("adapters.json", "wlan-consented.json");
    ASSERT_TRUE(recorded.Loaded());
    os::ScopedOverride<os::AdapterTable> table(
        os::win32_backend::MakeAdapterTable(RecordedAdapterApi::Api()));
    os::ScopedOverride<os::Registry> registry(RecordedRegistry());
    testing_support::LogCapture log;
    ExpectRecords(ReadNetworks(), ExpectedRecords("Office-5G"));
    EXPECT_TRUE(log.Lines().empty());
}

// Without the user's consent to location use, current Windows refuses the network lists: the
// adapter is listed all the same, without its network's name, and the refusal is told once.
TEST(Win32RecordedTables, WiFiWithoutLocationConsentListsTheAdapterWithoutSsidAndTellsOnce) {
    const std::string line =
        "wi-fi network names refused: allow location access for desktop apps (Settings > "
        "Privacy & security > Location)";
    os::ScopedOverride<os::Registry> registry(RecordedRegistry());
    testing_support::LogCapture log;
    const auto readWith = [&](const char* wlanFile) {
        RecordedAdapterApi recorded("adapters.json", wlanFile);
        EXPECT_TRUE(recorded.Loaded());
        os::ScopedOverride<os::AdapterTable> table(
            os::win32_backend::MakeAdapterTable(RecordedAdapterApi::Api()));
        const NetworkInfoList list = ReadNetworks();
        EXPECT_EQ(recorded.Taken().allocations, recorded.Taken().frees);
        return list;
    };
    // Granted first, so that an earlier test's refusal is not still the one told.
    ExpectRecords(readWith("wlan-consented.json"), ExpectedRecords("Office-5G"));
    log.Clear();

    ExpectRecords(readWith("wlan-denied.json"), ExpectedRecords(""));
    ExpectRecords(readWith("wlan-denied.json"), ExpectedRecords(""));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].message, line);
    EXPECT_EQ(log.Lines()[0].level, 2);

    ExpectRecords(readWith("wlan-consented.json"), ExpectedRecords("Office-5G"));
    ExpectRecords(readWith("wlan-denied.json"), ExpectedRecords(""));
    EXPECT_EQ(log.Count(line), 2u) << "refused again after a granted read";
}

// The prefix's registry: the file imported as Windows' own tool would, its Properties subkey
// made unreadable for everyone, and removed again however the test ends.
class ImportedNetClassKey {
public:
    ImportedNetClassKey() {
        HKEY existing = nullptr;
        m_hadClassKey = RegOpenKeyExW(HKEY_LOCAL_MACHINE, os::NetClassKey().c_str(), 0, KEY_READ,
                                      &existing) == ERROR_SUCCESS;
        if (existing != nullptr) {
            RegCloseKey(existing);
        }
        for (const std::wstring& key : win32_test::RegFileKeys(FixtureText("net-class.reg"))) {
            const std::wstring prefix = os::NetClassKey() + L"\\";
            if (key.rfind(prefix, 0) == 0 && key.find(L'\\', prefix.size()) == std::wstring::npos) {
                m_subkeys.push_back(key);
            }
        }
        std::string command =
            "reg.exe import \"" + win32_test::FixtureWindowsPath("net-class.reg") + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &process)) {
            return;
        }
        WaitForSingleObject(process.hProcess, 60000);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        m_imported = code == 0;
        m_denied = m_imported && SetPropertiesDacl(true);
    }

    ~ImportedNetClassKey() {
        SetPropertiesDacl(false);
        for (const std::wstring& key : m_subkeys) {
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
        }
        // Only an empty key goes: another program's test may have written its own meanwhile.
        if (!m_hadClassKey) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, os::NetClassKey().c_str());
        }
    }

    bool Ready() const { return m_imported && m_denied; }
    const std::vector<std::wstring>& Subkeys() const { return m_subkeys; }

private:
    // An empty access list grants nothing to anyone; no list at all grants everything.
    static bool SetPropertiesDacl(bool deny) {
        HKEY key = nullptr;
        const std::wstring path = os::NetClassKey() + L"\\Properties";
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) {
            return false;
        }
        SECURITY_DESCRIPTOR descriptor;
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        ACL empty;
        InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, deny ? &empty : nullptr, FALSE);
        const bool set =
            RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
        RegCloseKey(key);
        return set;
    }

    bool m_hadClassKey = false;
    bool m_imported = false;
    bool m_denied = false;
    std::vector<std::wstring> m_subkeys;
};

TEST(Win32RecordedRegistry, TheImportedClassKeyDecidesAsItsReplayDoes) {
    ImportedNetClassKey imported;
    ASSERT_TRUE(imported.Ready()) << "reg.exe import of the fixture into the prefix";
    HKEY properties = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (os::NetClassKey() + L"\\Properties").c_str(), 0,
                            0x20019, &properties),
              ERROR_ACCESS_DENIED);
    const std::vector<std::wstring> walked = os::EnumNetClassSubkeys();
    EXPECT_NE(std::find(walked.begin(), walked.end(), L"Properties"), walked.end())
        << "the walk meets the denied subkey";

    // Each recorded adapter is judged alike by the prefix's registry and by the replay.
    RecordedAdapterApi recorded("adapters.json", "wlan-consented.json");
    ASSERT_TRUE(recorded.Loaded());
    std::vector<bool> inPrefix;
    for (const Json::Value& a : recorded.Adapters()["GetAdaptersInfo"]) {
        inPrefix.push_back(
            os::IsRegisteredPhysicalAdapter(AnsiToWide(a["AdapterName"].asString())));
    }
    {
        os::ScopedOverride<os::Registry> registry(RecordedRegistry());
        size_t i = 0;
        for (const Json::Value& a : recorded.Adapters()["GetAdaptersInfo"]) {
            EXPECT_EQ(os::IsRegisteredPhysicalAdapter(AnsiToWide(a["AdapterName"].asString())),
                      inPrefix[i++])
                << a["AdapterName"].asString();
        }
    }
    EXPECT_EQ(std::count(inPrefix.begin(), inPrefix.end(), true), 9)
        << "the wired, Wi-Fi and Bluetooth adapters";

    // The whole enumeration over the prefix's registry.
    os::ScopedOverride<os::AdapterTable> table(
        os::win32_backend::MakeAdapterTable(RecordedAdapterApi::Api()));
    ExpectRecords(ReadNetworks(), ExpectedRecords("Office-5G"));
}

}  // namespace
