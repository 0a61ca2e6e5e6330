// Win32: GetAdaptersInfo with GetIfEntry per adapter, GetAdaptersAddresses and the WLAN API, in
// that order, for one snapshot. Each table is read into the buffer the last read left (one
// entry at first) and, when the system asks for more, once more into one of the size it
// named.
// An available-network list the system refuses (ERROR_ACCESS_DENIED: current Windows gives it
// only to programs the user lets use the location) is marked as such for the core to report.
#include "os/win32/Win32AdapterTable.h"

#include <mutex>
#include <utility>
#include <vector>

#include "os/win32/Win32Guid.h"

namespace os {
namespace win32_backend {
namespace {

constexpr ULONG kFirstAdapterInfoBuffer = 648;
constexpr ULONG kFirstAdapterAddressesBuffer = 376;
constexpr DWORD kWlanClientVersion = 2;
constexpr DWORD kIncludeAllHiddenProfiles = 2;
constexpr size_t kMaxSsidBytes = 32;

// The buffers hold the system's structures, so they are allocated with their alignment.
using Buffer = std::vector<ULONGLONG>;

// Calls read(buffer, size) with the buffer as the last read left it (at least firstSize) and, on
// ERROR_BUFFER_OVERFLOW, once more with the size it asked for. The buffers are kept between
// reads, so a polling cycle after the first allocates none for the tables.
template <class Read>
bool ReadTable(ULONG firstSize, Buffer& buffer, Read read) {
    if (buffer.size() * sizeof(ULONGLONG) < firstSize) {
        buffer.assign((firstSize + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
    }
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    ULONG result = read(buffer.data(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.assign((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
        size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
        result = read(buffer.data(), &size);
    }
    return result == ERROR_SUCCESS;
}

std::vector<std::string> Addresses(const IP_ADDR_STRING* chain) {
    std::vector<std::string> texts;
    for (const IP_ADDR_STRING* a = chain; a != nullptr; a = a->Next) {
        texts.emplace_back(a->IpAddress.String);
    }
    return texts;
}

std::wstring WideOrEmpty(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// A WLAN client handle, opened on first need and never closed; a failed open is tried again on
// the next read.
class WlanClient {
public:
    bool Handle(const AdapterApi& api, HANDLE& handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_opened == nullptr) {
            DWORD negotiated = 0;
            HANDLE fresh = nullptr;
            if (api.wlanOpenHandle(kWlanClientVersion, nullptr, &negotiated, &fresh) !=
                    ERROR_SUCCESS ||
                fresh == nullptr) {
                return false;
            }
            m_opened = fresh;
        }
        handle = m_opened;
        return true;
    }

private:
    std::mutex m_mutex;
    HANDLE m_opened = nullptr;
};

bool ReadOperStatus(const AdapterApi& api, uint32_t index, uint32_t& status) {
    MIB_IFROW row;
    ZeroMemory(&row, sizeof(row));
    row.dwIndex = index;
    if (api.getIfEntry(&row) != NO_ERROR) {
        return false;
    }
    status = row.dwOperStatus;
    return true;
}

bool ReadAdapters(const AdapterApi& api, Buffer& buffer, std::vector<AdapterEntry>& out) {
    if (!ReadTable(kFirstAdapterInfoBuffer, buffer, [&](void* data, ULONG* size) {
            return api.getAdaptersInfo(static_cast<IP_ADAPTER_INFO*>(data), size);
        })) {
        return false;
    }
    for (const IP_ADAPTER_INFO* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
         a != nullptr; a = a->Next) {
        AdapterEntry entry;
        entry.adapterName = a->AdapterName;
        entry.description = a->Description;
        const UINT length =
            a->AddressLength < sizeof(a->Address) ? a->AddressLength : sizeof(a->Address);
        entry.hardwareAddress.assign(a->Address, a->Address + length);
        entry.index = a->Index;
        entry.type = a->Type;
        entry.ipAddresses = Addresses(&a->IpAddressList);
        entry.gateways = Addresses(&a->GatewayList);
        entry.dhcpServers = Addresses(&a->DhcpServer);
        entry.hasOperStatus = ReadOperStatus(api, entry.index, entry.operStatus);
        out.push_back(std::move(entry));
    }
    return true;
}

bool ReadAdapterNames(const AdapterApi& api, Buffer& buffer, std::vector<AdapterNaming>& out) {
    if (!ReadTable(kFirstAdapterAddressesBuffer, buffer, [&](void* data, ULONG* size) {
            return api.getAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                            static_cast<IP_ADAPTER_ADDRESSES*>(data), size);
        })) {
        return false;
    }
    for (const IP_ADAPTER_ADDRESSES* a =
             reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         a != nullptr; a = a->Next) {
        AdapterNaming naming;
        naming.adapterName = a->AdapterName != nullptr ? a->AdapterName : "";
        naming.dnsSuffix = WideOrEmpty(a->DnsSuffix);
        naming.friendlyName = WideOrEmpty(a->FriendlyName);
        out.push_back(std::move(naming));
    }
    return true;
}

bool ReadWlanNetworks(const AdapterApi& api, HANDLE handle, WlanInterface& wlan) {
    const GUID guid = ToNative(wlan.guid);
    WLAN_AVAILABLE_NETWORK_LIST* list = nullptr;
    const DWORD result =
        api.wlanGetAvailableNetworkList(handle, &guid, kIncludeAllHiddenProfiles, nullptr, &list);
    if (result != ERROR_SUCCESS || list == nullptr) {
        if (list != nullptr) {
            api.wlanFreeMemory(list);
        }
        wlan.networksDenied = result == ERROR_ACCESS_DENIED;
        return false;
    }
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
        const WLAN_AVAILABLE_NETWORK& available = list->Network[i];
        const size_t length = available.dot11Ssid.uSSIDLength < kMaxSsidBytes
                                  ? available.dot11Ssid.uSSIDLength
                                  : kMaxSsidBytes;
        WlanNetwork network;
        network.ssid.assign(reinterpret_cast<const char*>(available.dot11Ssid.ucSSID), length);
        network.flags = available.dwFlags;
        wlan.networks.push_back(std::move(network));
    }
    api.wlanFreeMemory(list);
    return true;
}

bool ReadWlans(const AdapterApi& api, WlanClient& client, std::vector<WlanInterface>& out) {
    HANDLE handle = nullptr;
    if (!client.Handle(api, handle)) {
        return false;
    }
    WLAN_INTERFACE_INFO_LIST* list = nullptr;
    if (api.wlanEnumInterfaces(handle, nullptr, &list) != ERROR_SUCCESS || list == nullptr) {
        if (list != nullptr) {
            api.wlanFreeMemory(list);
        }
        return false;
    }
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
        WlanInterface wlan;
        wlan.guid = FromNative(list->InterfaceInfo[i].InterfaceGuid);
        wlan.state = static_cast<uint32_t>(list->InterfaceInfo[i].isState);
        if (wlan.state == kWlanStateConnected) {
            wlan.networksRead = ReadWlanNetworks(api, handle, wlan);
        }
        out.push_back(std::move(wlan));
    }
    api.wlanFreeMemory(list);
    return true;
}

class Win32AdapterTable : public AdapterTable {
public:
    Win32AdapterTable(const AdapterApi& api, std::shared_ptr<WlanClient> wlan)
        : m_api(api), m_wlan(std::move(wlan)) {}

    AdapterSnapshot Read() override {
        AdapterSnapshot snapshot;
        {
            std::lock_guard<std::mutex> lock(m_buffersMutex);
            snapshot.adaptersRead = ReadAdapters(m_api, m_adapterBuffer, snapshot.adapters);
            snapshot.namesRead = ReadAdapterNames(m_api, m_namesBuffer, snapshot.names);
        }
        snapshot.wlanRead = ReadWlans(m_api, *m_wlan, snapshot.wlans);
        return snapshot;
    }

private:
    const AdapterApi m_api;
    const std::shared_ptr<WlanClient> m_wlan;
    std::mutex m_buffersMutex;  // the monitors of several objects may read at once
    Buffer m_adapterBuffer;
    Buffer m_namesBuffer;
};

}  // namespace

AdapterApi SystemAdapterApi() {
    AdapterApi api;
    api.getAdaptersInfo = &GetAdaptersInfo;
    api.getIfEntry = &GetIfEntry;
    api.getAdaptersAddresses = &GetAdaptersAddresses;
    api.wlanOpenHandle = &WlanOpenHandle;
    api.wlanEnumInterfaces = &WlanEnumInterfaces;
    api.wlanGetAvailableNetworkList = &WlanGetAvailableNetworkList;
    api.wlanFreeMemory = &WlanFreeMemory;
    return api;
}

std::shared_ptr<AdapterTable> MakeAdapterTable(const AdapterApi& api) {
    return std::make_shared<Win32AdapterTable>(api, std::make_shared<WlanClient>());
}

}  // namespace win32_backend

template <>
std::shared_ptr<AdapterTable> CreateDefault<AdapterTable>() {
    // One WLAN client handle for the whole process, whichever table reads.
    static const std::shared_ptr<win32_backend::WlanClient> wlan =
        std::make_shared<win32_backend::WlanClient>();
    return std::make_shared<win32_backend::Win32AdapterTable>(win32_backend::SystemAdapterApi(),
                                                              wlan);
}

}  // namespace os
