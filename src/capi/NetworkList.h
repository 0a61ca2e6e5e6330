// The C interface's network list: records held by value, with the pointer arrays a C reader
// sees kept beside them.
#ifndef ORVANE_CAPI_NETWORKLIST_H
#define ORVANE_CAPI_NETWORKLIST_H

#include <cstddef>
#include <list>
#include <vector>

#include "OrvaneSDK.h"
#include "orvane.h"

struct orvane_network_list {
public:
    orvane_network_list() = default;
    // The monitor's order: wired records (the board's included) first, then wireless ones.
    explicit orvane_network_list(const std::list<NetworkInfo>& networks);
    explicit orvane_network_list(const NetworkInfoList& networks);

    size_t Count() const { return m_records.size(); }
    size_t WiredCount() const { return m_wiredCount; }
    void Read(size_t i, orvane_network& record) const;
    void Add(bool wireless, NetworkInfo record);
    NetworkInfoList ToNetworkInfoList() const;
    // Where a record with exactly these values stands; Count() when none has them.
    size_t Find(const NetworkInfo& record) const;

private:
    void Seal();

    std::vector<NetworkInfo> m_records;
    size_t m_wiredCount = 0;
    std::vector<std::vector<const char*>> m_gateways;
    std::vector<std::vector<const char*>> m_dhcpServers;
};

#endif  // ORVANE_CAPI_NETWORKLIST_H
