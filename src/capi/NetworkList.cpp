/*
 * Keeps all records in one vector, wired ones first, with m_wiredCount marking where the wireless
 * ones begin. Each constructor that takes records, and Add, ends in Seal, which rebuilds the
 * arrays of C string pointers kept in step with the records by index. Read lends out pointers into
 * both, so what it fills in is valid only until the next Add or the list's end.
 */
#include "capi/NetworkList.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

// The result borrows from texts. Even moving a short std::string can change its c_str() address,
// so the pointers must be remade whenever the strings move.
std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const std::string& text : texts) {
        pointers.push_back(text.c_str());
    }
    return pointers;
}

// Every field, not only those NetworkInfo's equality compares.
bool SameValues(const NetworkInfo& a, const NetworkInfo& b) {
    return a == b && a.connected == b.connected && a.isOuterNetcard == b.isOuterNetcard &&
           a.localIp == b.localIp && a.gateways == b.gateways && a.dhcpServers == b.dhcpServers;
}

}  // namespace

orvane_network_list::orvane_network_list(const std::list<NetworkInfo>& networks)
    : m_records(networks.begin(), networks.end()) {
    // Relies on the wired-first order: the first wireless record's position is the wired count.
    // Types wired, wired, wireless give 2; without a wireless record the count is the whole size.
    m_wiredCount = static_cast<size_t>(
        std::find_if(m_records.begin(), m_records.end(),
                     [](const NetworkInfo& info) { return info.type == NetworkType::Wireless; }) -
        m_records.begin());
    Seal();
}

orvane_network_list::orvane_network_list(const NetworkInfoList& networks)
    : m_records(networks.wired.begin(), networks.wired.end()), m_wiredCount(networks.wired.size()) {
    m_records.insert(m_records.end(), networks.wireless.begin(), networks.wireless.end());
    Seal();
}

void orvane_network_list::Read(size_t i, orvane_network& out) const {
    // The index is not checked here; orvane_network_list_get does that beforehand.
    const NetworkInfo& info = m_records[i];
    out.index = info.index;
    out.connected = info.connected ? 1 : 0;
    out.is_outer_netcard = info.isOuterNetcard ? 1 : 0;
    out.type = info.type;
    out.mac = info.mac.c_str();
    out.ip = info.ip.c_str();
    out.local_ip = info.localIp.c_str();
    out.adapter_name = info.adapterName.c_str();
    out.ssid = info.ssid.c_str();
    out.gateways = m_gateways[i].data();
    out.gateway_count = m_gateways[i].size();
    out.dhcp_servers = m_dhcpServers[i].data();
    out.dhcp_server_count = m_dhcpServers[i].size();
}

void orvane_network_list::Add(bool wireless, NetworkInfo record) {
    if (wireless) {
        m_records.push_back(std::move(record));
    } else {
        // Inserted at the border to keep the groups together. With 2 wired and 1 wireless record,
        // the new one gets index 2, the wireless one moves to 3 and the count becomes 3.
        m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(m_wiredCount),
                         std::move(record));
        ++m_wiredCount;
    }
    Seal();
}

NetworkInfoList orvane_network_list::ToNetworkInfoList() const {
    NetworkInfoList list;
    const auto wiredEnd = m_records.begin() + static_cast<std::ptrdiff_t>(m_wiredCount);
    list.wired.assign(m_records.begin(), wiredEnd);
    list.wireless.assign(wiredEnd, m_records.end());
    return list;
}

size_t orvane_network_list::Find(const NetworkInfo& record) const {
    return static_cast<size_t>(
        std::find_if(m_records.begin(), m_records.end(),
                     [&](const NetworkInfo& info) { return SameValues(info, record); }) -
        m_records.begin());
}

// Records may have moved: the pointer arrays are made afresh.
void orvane_network_list::Seal() {
    m_gateways.clear();
    m_dhcpServers.clear();
    for (const NetworkInfo& info : m_records) {
        m_gateways.push_back(Pointers(info.gateways));
        m_dhcpServers.push_back(Pointers(info.dhcpServers));
    }
}
