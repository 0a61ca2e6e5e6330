// Replays the answers recorded in tests/fixtures/win32 through the Win32 backend's function
// tables, building the system's structures as its documentation lays them out, and reads the
// network-class registry file into a fake registry or imports it into the Wine prefix.
#ifndef ORVANE_TESTS_OS_WIN32_RECORDEDWINDOWS_H
#define ORVANE_TESTS_OS_WIN32_RECORDEDWINDOWS_H

#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/win32/Win32AdapterTable.h"
#include "support/FakeRegistry.h"

namespace win32_test {

// The fixture file's text (tests/fixtures/win32/<name>).
std::string FixtureText(const std::string& name);
// Its Windows path, for programs of the prefix.
std::string FixtureWindowsPath(const std::string& name);

// The system's adapter and WLAN calls answered from an adapters file and a WLAN file.
class RecordedAdapterApi {
public:
    struct Counts {
        int adapterInfoCalls = 0;
        ULONG firstAdapterInfoSize = 0;
        int adapterAddressesCalls = 0;
        ULONG firstAdapterAddressesSize = 0;
        int networkListCalls = 0;
        std::vector<std::string> networkListsAsked;  // GUID texts
        DWORD networkListFlags = 0;
        int allocations = 0;
        int frees = 0;
    };

    // The functions of Api() reach the one made last, until it is destroyed.
    RecordedAdapterApi(const std::string& adaptersFile, const std::string& wlanFile);
    ~RecordedAdapterApi();
    RecordedAdapterApi(const RecordedAdapterApi&) = delete;
    RecordedAdapterApi& operator=(const RecordedAdapterApi&) = delete;

    static os::win32_backend::AdapterApi Api();
    bool Loaded() const { return m_loaded; }
    Counts Taken() const;
    const Json::Value& Adapters() const { return m_adapters; }

private:
    static ULONG WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size);
    static DWORD WINAPI GetIfEntry(PMIB_IFROW row);
    static ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved,
                                             PIP_ADAPTER_ADDRESSES addresses, PULONG size);
    static DWORD WINAPI WlanOpenHandle(DWORD version, PVOID reserved, PDWORD negotiated,
                                       PHANDLE handle);
    static DWORD WINAPI WlanEnumInterfaces(HANDLE client, PVOID reserved,
                                           PWLAN_INTERFACE_INFO_LIST* list);
    static DWORD WINAPI WlanGetAvailableNetworkList(HANDLE client, const GUID* guid, DWORD flags,
                                                    PVOID reserved,
                                                    PWLAN_AVAILABLE_NETWORK_LIST* list);
    static VOID WINAPI WlanFreeMemory(PVOID memory);

    void* Allocate(size_t size);

    bool m_loaded = false;
    Json::Value m_adapters;
    Json::Value m_wlan;
    mutable std::mutex m_mutex;
    Counts m_counts;
};

// A .reg file's keys and values under HKEY_LOCAL_MACHINE, into the fake registry. A key named
// in denied is listed as its parent's subkey but cannot be opened, as Windows answers for
// the class key's Properties.
bool LoadRegFile(const std::string& text, testing_support::FakeRegistry& registry,
                 const std::vector<std::wstring>& denied);
// The keys of a .reg file, in the file's order, without the root's name.
std::vector<std::wstring> RegFileKeys(const std::string& text);

// GUID text in braces to the system's GUID.
GUID ParseGuid(const std::string& text);

}  // namespace win32_test

#endif  // ORVANE_TESTS_OS_WIN32_RECORDEDWINDOWS_H
