#include "network/AdapterEnumeration.h"

#include <algorithm>

#include "network/AddressHelpers.h"
#include "os/AdapterTable.h"
#include "os/PhysicalAdapters.h"

namespace {

constexpr size_t kMaxSsidBytes = 32;

bool IsUp(uint32_t status) {
    return status == os::kIfOperStatusConnected || status == os::kIfOperStatusOperational;
}

void AppendValid(const std::vector<std::string>& addresses, std::vector<std::string>& out) {
    for (const std::string& address : addresses) {
        if (NetworkUtils::IsValidIpAddr(address.c_str())) {
            out.push_back(address);
        }
    }
}

NetworkInfo* FindByAdapterName(std::list<NetworkInfo>& records, const std::string& name) {
    for (NetworkInfo& record : records) {
        if (record.adapterName == name) {
            return &record;
        }
    }
    return nullptr;
}

std::string SsidText(const std::string& bytes) {
    const size_t limit = std::min(bytes.size(), kMaxSsidBytes);
    return bytes.substr(0, std::min(limit, bytes.find('\0')));
}

}  // namespace

bool IsPhysicalAdapter(const char* adapterName) {
    return os::Get<os::PhysicalAdapters>()->IsPhysical(adapterName);
}

void NetworkUtils::GetNetworks(NetworkInfoList& list,
                               const std::shared_ptr<DeviceInfo>& innerNetcard,
                               const std::shared_ptr<DeviceInfo>& outerNetcard) {
    const auto table = os::Get<os::AdapterTable>();
    std::vector<os::AdapterEntry> entries;
    if (table->ReadAdapters(entries)) {
        const std::string inner = innerNetcard ? WideToAnsi(innerNetcard->friendlyName) : "";
        const std::string outer = outerNetcard ? WideToAnsi(outerNetcard->friendlyName) : "";
        for (const os::AdapterEntry& entry : entries) {
            // Only the first address counts, and without a usable one the adapter is not listed:
            // looked at first, as it is cheap beside the physical test (a registry walk on
            // Windows) and the status query.
            if (entry.ipAddresses.empty() || entry.ipAddresses.front().empty() ||
                !IsValidIpAddr(entry.ipAddresses.front().c_str())) {
                continue;
            }
            if (!IsPhysicalAdapter(entry.adapterName.c_str())) {
                continue;
            }
            if (innerNetcard && inner == entry.description) {
                continue;
            }
            NetworkInfo info;
            info.index = entry.index;
            uint32_t status = 0;
            info.connected = table->ReadOperStatus(entry.index, status) && IsUp(status);
            info.mac = FormatMac(entry.hardwareAddress.data(),
                                 static_cast<unsigned>(entry.hardwareAddress.size()));
            info.adapterName = entry.adapterName;
            info.ip = entry.ipAddresses.front();
            info.localIp = info.ip;
            AppendValid(entry.gateways, info.gateways);
            AppendValid(entry.dhcpServers, info.dhcpServers);
            if (entry.type == os::kIfTypeIeee80211) {
                info.type = NetworkType::Wireless;
                list.wireless.push_back(info);
            } else {
                info.type = NetworkType::Wired;
                info.isOuterNetcard = outerNetcard && outer == entry.description;
                list.wired.push_back(info);
            }
        }
    }
    FillWiredNames(list);
    FillWirelessSsids(list.wireless);
}

void FillWiredNames(NetworkInfoList& list) {
    std::vector<os::AdapterNaming> names;
    if (!os::Get<os::AdapterTable>()->ReadAdapterNames(names)) {
        return;
    }
    for (const os::AdapterNaming& naming : names) {
        NetworkInfo* record = FindByAdapterName(list.wired, naming.adapterName);
        if (record == nullptr) {
            continue;
        }
        record->ssid = WideToUtf8(naming.dnsSuffix);
        if (record->ssid.empty()) {
            record->ssid = WideToUtf8(naming.friendlyName);
        }
    }
}

void FillWirelessSsids(std::list<NetworkInfo>& wireless) {
    const auto table = os::Get<os::AdapterTable>();
    std::vector<os::WlanInterface> interfaces;
    if (!table->ReadWlanInterfaces(interfaces)) {
        return;
    }
    for (const os::WlanInterface& wlan : interfaces) {
        if (wlan.state != os::kWlanStateConnected) {
            continue;
        }
        std::vector<os::WlanNetwork> networks;
        if (!table->ReadWlanNetworks(wlan, networks) || networks.empty()) {
            continue;
        }
        const std::string name =
            wlan.name.empty() ? "{" + GuidToString(wlan.guid) + "}" : wlan.name;
        for (const os::WlanNetwork& network : networks) {
            if ((network.flags & os::kWlanNetworkConnected) == 0) {
                continue;
            }
            // Every network flagged as in use is applied, so the last one wins.
            if (NetworkInfo* record = FindByAdapterName(wireless, name)) {
                record->ssid = SsidText(network.ssid);
            }
        }
    }
}
