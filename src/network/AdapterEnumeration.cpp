#include "network/AdapterEnumeration.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "network/AddressHelpers.h"
#include "os/AdapterTable.h"
#include "os/PhysicalAdapters.h"
#include "utils/Log.h"

namespace {

constexpr size_t kMaxSsidBytes = 32;

// Takes two of the status values as up; an interface that is still connecting (3) is not.
bool IsUp(uint32_t status) {
    return status == os::kIfOperStatusConnected || status == os::kIfOperStatusOperational;
}

// Keeps the order of the addresses and drops those IsValidIpAddr refuses, so out may gain nothing.
void AppendValid(const std::vector<std::string>& addresses, std::vector<std::string>& out) {
    for (const std::string& address : addresses) {
        if (NetworkUtils::IsValidIpAddr(address.c_str())) {
            out.push_back(address);
        }
    }
}

// The first record of each adapter name (a list filled twice holds an adapter twice, and only
// its first record is named). One flat index sorted by the names' hashes: a look-up compares
// numbers, and texts only where the hashes agree.
class FirstByAdapterName {
public:
    // Stores pointers into the caller's list. List nodes keep their address when others are added,
    // but the records must outlive the index and keep their adapterName, whose hash was taken
    // here.
    explicit FirstByAdapterName(std::list<NetworkInfo>& records) {
        m_records.reserve(records.size());
        for (NetworkInfo& record : records) {
            m_records.push_back(Entry{Hash(record.adapterName), &record});
        }
        // Stable, so that of the records of one name the first comes first.
        std::stable_sort(m_records.begin(), m_records.end(), ByHash);
    }
    NetworkInfo* Find(std::string_view name) const {
        const Entry key{Hash(name), nullptr};
        // The search lands on the first entry with this hash, and the walk goes on while the hash
        // stays the same. Two different names may share a hash, so the text decides; a name
        // without a record ends in null.
        for (auto it = std::lower_bound(m_records.begin(), m_records.end(), key, ByHash);
             it != m_records.end() && it->hash == key.hash; ++it) {
            if (it->record->adapterName == name) {
                return it->record;
            }
        }
        return nullptr;
    }

private:
    struct Entry {
        size_t hash;
        NetworkInfo* record;
    };
    static size_t Hash(std::string_view name) { return std::hash<std::string_view>()(name); }
    static bool ByHash(const Entry& a, const Entry& b) { return a.hash < b.hash; }

    std::vector<Entry> m_records;
};

std::string SsidText(const std::string& bytes) {
    // Cuts at 32 bytes or at the first NUL, whichever comes first: "cafe" followed by two NULs
    // gives 4 bytes. Without a NUL, find returns the largest size_t, which the inner min discards.
    // The bytes are not converted.
    const size_t limit = std::min(bytes.size(), kMaxSsidBytes);
    return bytes.substr(0, std::min(limit, bytes.find('\0')));
}

}  // namespace

void NetworkUtils::GetNetworks(NetworkInfoList& list,
                               const std::shared_ptr<DeviceInfo>& innerNetcard,
                               const std::shared_ptr<DeviceInfo>& outerNetcard) {
    os::AdapterSnapshot snapshot = os::Get<os::AdapterTable>()->Read();
    BuildNetworks(snapshot, list, innerNetcard, outerNetcard);
}

bool GetNetworksIfChanged(NetworkInfoList& list, const std::shared_ptr<DeviceInfo>& innerNetcard,
                          const std::shared_ptr<DeviceInfo>& outerNetcard, os::ReadMark& mark) {
    os::AdapterSnapshot snapshot;
    if (!os::Get<os::AdapterTable>()->ReadIfChanged(mark, snapshot)) {
        return false;
    }
    // The snapshot is local and used once, so BuildNetworks may move its texts away.
    BuildNetworks(snapshot, list, innerNetcard, outerNetcard);
    return true;
}

void BuildNetworks(os::AdapterSnapshot& snapshot, NetworkInfoList& list,
                   const std::shared_ptr<DeviceInfo>& innerNetcard,
                   const std::shared_ptr<DeviceInfo>& outerNetcard) {
    // The entries' texts move into the records: only the names and WLAN parts are read after.
    if (snapshot.adaptersRead) {
        const auto physical = os::Get<os::PhysicalAdapters>();
        // An entry's description is ANSI text, so the wide friendly names are converted once,
        // before the loop, to be compared with it.
        const std::string inner = innerNetcard ? WideToAnsi(innerNetcard->friendlyName) : "";
        const std::string outer = outerNetcard ? WideToAnsi(outerNetcard->friendlyName) : "";
        for (os::AdapterEntry& entry : snapshot.adapters) {
            // Only the first address counts, and without a usable one the adapter is not listed:
            // looked at first, as it is cheap beside the physical test (a registry walk on
            // Windows).
            if (entry.ipAddresses.empty() || entry.ipAddresses.front().empty() ||
                !NetworkUtils::IsValidIpAddr(entry.ipAddresses.front().c_str())) {
                continue;
            }
            if (!physical->IsPhysical(entry)) {
                continue;
            }
            // The pointer test is needed besides the comparison: without an inner card the text is
            // empty, and would match an adapter with an empty description.
            if (innerNetcard && inner == entry.description) {
                continue;
            }
            NetworkInfo info;
            info.index = entry.index;
            // Without an answer from the interface table the record counts as not connected,
            // whatever operStatus holds.
            info.connected = entry.hasOperStatus && IsUp(entry.operStatus);
            // An empty hardware address gives an empty mac: FormatMac returns before it reads the
            // pointer.
            info.mac = FormatMac(entry.hardwareAddress.data(),
                                 static_cast<unsigned>(entry.hardwareAddress.size()));
            info.adapterName = std::move(entry.adapterName);
            info.ip = std::move(entry.ipAddresses.front());
            // Copied from info.ip, because the entry's own text was moved away on the line before.
            info.localIp = info.ip;
            AppendValid(entry.gateways, info.gateways);
            AppendValid(entry.dhcpServers, info.dhcpServers);
            if (entry.type == os::kIfTypeIeee80211) {
                info.type = NetworkType::Wireless;
                list.wireless.push_back(std::move(info));
            } else {
                info.type = NetworkType::Wired;
                // Set for wired records only. The outer card stays listed and is marked, while the
                // inner one was skipped above.
                info.isOuterNetcard = outerNetcard && outer == entry.description;
                list.wired.push_back(std::move(info));
            }
        }
    }
    // Runs after the loop, when no more records are added, and also when the adapters could not be
    // read: records the caller's list already held can still get their names.
    FillWiredNames(snapshot, list);
    FillWirelessSsids(snapshot, list.wireless);
}

void FillWiredNames(const os::AdapterSnapshot& snapshot, NetworkInfoList& list) {
    // With nothing to name, or no names to give, the index is not built.
    if (!snapshot.namesRead || snapshot.names.empty() || list.wired.empty()) {
        return;
    }
    const FirstByAdapterName wired(list.wired);
    for (const os::AdapterNaming& naming : snapshot.names) {
        NetworkInfo* record = wired.Find(naming.adapterName);
        if (record == nullptr) {
            continue;
        }
        // The suffix is tried first and the friendly name replaces it only when empty. If both are
        // empty, ssid ends up empty; if an adapter is named twice, the later entry wins.
        record->ssid = WideToUtf8(naming.dnsSuffix);
        if (record->ssid.empty()) {
            record->ssid = WideToUtf8(naming.friendlyName);
        }
    }
}

namespace {

// A refusal is told once until a read is let through again: every polling cycle meets it.
std::atomic<bool> s_wlanDenialTold{false};

}  // namespace

void FillWirelessSsids(const os::AdapterSnapshot& snapshot, std::list<NetworkInfo>& wireless) {
    if (!snapshot.wlanRead || snapshot.wlans.empty() || wireless.empty()) {
        return;
    }
    const FirstByAdapterName records(wireless);
    bool denied = false;
    bool read = false;
    for (const os::WlanInterface& wlan : snapshot.wlans) {
        if (wlan.state != os::kWlanStateConnected || (!wlan.networksRead && !wlan.networksDenied)) {
            continue;
        }
        const std::string name =
            wlan.name.empty() ? "{" + GuidToString(wlan.guid) + "}" : wlan.name;
        NetworkInfo* record = records.Find(name);
        if (record == nullptr) {
            continue;
        }
        if (!wlan.networksRead) {
            denied = true;
            continue;
        }
        read = true;
        // Every network flagged as in use is applied, so the last one wins.
        for (const os::WlanNetwork& network : wlan.networks) {
            if ((network.flags & os::kWlanNetworkConnected) != 0) {
                record->ssid = SsidText(network.ssid);
            }
        }
    }
    if (denied && !s_wlanDenialTold.exchange(true)) {
        ORVANE_LOG(LogLevel::Warning)
            << "wi-fi network names refused: allow location access for desktop apps (Settings > "
               "Privacy & security > Location)";
    } else if (read && !denied) {
        s_wlanDenialTold = false;
    }
}
