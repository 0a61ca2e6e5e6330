// Win32: GetAdaptersInfo with GetIfEntry per adapter, GetAdaptersAddresses and the WLAN API, in
// that order, for one snapshot. Each table is read into the buffer the last read left (one
// entry at first) and, when the system asks for more, once more into one of the size it
// named.
// winsock2 before windows, and both before the IP Helper and WLAN headers.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <wlanapi.h>

#include <mutex>
#include <utility>
#include <vector>

#include "os/AdapterTable.h"
#include "os/win32/Win32Guid.h"

namespace os {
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
        buffer.assign(firstSize / sizeof(ULONGLONG) + 1, 0);
    }
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    ULONG result = read(buffer.data(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size / sizeof(ULONGLONG) + 1, 0);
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

// One WLAN client handle for the whole process, opened on first need and never closed; a
// failed open is tried again on the next call.
bool WlanHandle(HANDLE& handle) {
    static std::mutex mutex;
    static HANDLE opened = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (opened == nullptr) {
        DWORD negotiated = 0;
        HANDLE fresh = nullptr;
        if (WlanOpenHandle(kWlanClientVersion, nullptr, &negotiated, &fresh) != ERROR_SUCCESS) {
            return false;
        }
        opened = fresh;
    }
    handle = opened;
    return true;
}

bool ReadOperStatus(uint32_t index, uint32_t& status) {
    MIB_IFROW row;
    ZeroMemory(&row, sizeof(row));
    row.dwIndex = index;
    if (GetIfEntry(&row) != NO_ERROR) {
        return false;
    }
    status = row.dwOperStatus;
    return true;
}

bool ReadAdapters(Buffer& buffer, std::vector<AdapterEntry>& out) {
    if (!ReadTable(kFirstAdapterInfoBuffer, buffer, [](void* data, ULONG* size) {
            return GetAdaptersInfo(static_cast<IP_ADAPTER_INFO*>(data), size);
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
        entry.hasOperStatus = ReadOperStatus(entry.index, entry.operStatus);
        out.push_back(std::move(entry));
    }
    return true;
}

bool ReadAdapterNames(Buffer& buffer, std::vector<AdapterNaming>& out) {
    if (!ReadTable(kFirstAdapterAddressesBuffer, buffer, [](void* data, ULONG* size) {
            return GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr,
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

bool ReadWlanNetworks(HANDLE handle, WlanInterface& wlan) {
    const GUID guid = win32_backend::ToNative(wlan.guid);
    WLAN_AVAILABLE_NETWORK_LIST* list = nullptr;
    if (WlanGetAvailableNetworkList(handle, &guid, kIncludeAllHiddenProfiles, nullptr, &list) !=
            ERROR_SUCCESS ||
        list == nullptr) {
        if (list != nullptr) {
            WlanFreeMemory(list);
        }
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
    WlanFreeMemory(list);
    return true;
}

bool ReadWlans(std::vector<WlanInterface>& out) {
    HANDLE handle = nullptr;
    if (!WlanHandle(handle)) {
        return false;
    }
    WLAN_INTERFACE_INFO_LIST* list = nullptr;
    if (WlanEnumInterfaces(handle, nullptr, &list) != ERROR_SUCCESS || list == nullptr) {
        if (list != nullptr) {
            WlanFreeMemory(list);
        }
        return false;
    }
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
        WlanInterface wlan;
        wlan.guid = win32_backend::FromNative(list->InterfaceInfo[i].InterfaceGuid);
        wlan.state = static_cast<uint32_t>(list->InterfaceInfo[i].isState);
        if (wlan.state == kWlanStateConnected) {
            wlan.networksRead = ReadWlanNetworks(handle, wlan);
        }
        out.push_back(std::move(wlan));
    }
    WlanFreeMemory(list);
    return true;
}

class Win32AdapterTable : public AdapterTable {
public:
    AdapterSnapshot Read() override {
        AdapterSnapshot snapshot;
        {
            std::lock_guard<std::mutex> lock(m_buffersMutex);
            snapshot.adaptersRead = ReadAdapters(m_adapterBuffer, snapshot.adapters);
            snapshot.namesRead = ReadAdapterNames(m_namesBuffer, snapshot.names);
        }
        snapshot.wlanRead = ReadWlans(snapshot.wlans);
        return snapshot;
    }

private:
    std::mutex m_buffersMutex;  // the monitors of several objects may read at once
    Buffer m_adapterBuffer;
    Buffer m_namesBuffer;
};

}  // namespace

template <>
std::shared_ptr<AdapterTable> CreateDefault<AdapterTable>() {
    return std::make_shared<Win32AdapterTable>();
}

}  // namespace os
