// The system's table of network adapters: the IPv4 entries, their operational status, their
// DNS suffix and friendly name, and the WLAN interfaces with the networks they see. The backend
// only reads and converts; which entries count, and how records are built, is the core's
// business (network/AdapterEnumeration).
#ifndef ORVANE_OS_ADAPTERTABLE_H
#define ORVANE_OS_ADAPTERTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "os/Platform.h"
#include "os/System.h"

namespace os {

// Interface types (the IANA numbering the Windows table uses).
constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePpp = 23;
constexpr uint32_t kIfTypeLoopback = 24;
constexpr uint32_t kIfTypeIeee80211 = 71;

// Operational status values of an interface row.
constexpr uint32_t kIfOperStatusNonOperational = 0;
constexpr uint32_t kIfOperStatusDisconnected = 2;
constexpr uint32_t kIfOperStatusConnecting = 3;
constexpr uint32_t kIfOperStatusConnected = 4;
constexpr uint32_t kIfOperStatusOperational = 5;

// WLAN interface states and the available-network flag of the network in use.
constexpr uint32_t kWlanStateConnected = 1;
constexpr uint32_t kWlanStateDisconnected = 4;
constexpr uint32_t kWlanNetworkConnected = 0x1;

struct AdapterEntry {
    std::string adapterName;  // Win32: the interface GUID in braces; Linux: the interface name
    std::string description;  // ANSI text; Linux: the interface name
    std::vector<uint8_t> hardwareAddress;  // at most 8 bytes
    uint32_t index = 0;
    uint32_t type = kIfTypeOther;
    std::vector<std::string> ipAddresses;  // IPv4 texts, the primary address first
    std::vector<std::string> gateways;     // default gateways, IPv4 texts, in the system's order
    std::vector<std::string> dhcpServers;  // IPv4 texts
};

struct AdapterNaming {
    std::string adapterName;  // same text as AdapterEntry::adapterName
    std::wstring dnsSuffix;
    std::wstring friendlyName;
};

struct WlanInterface {
    Guid guid;         // Win32: names the interface
    std::string name;  // Linux: the interface name; empty where the GUID names it
    uint32_t state = kWlanStateDisconnected;
};

struct WlanNetwork {
    std::string ssid;  // the SSID's bytes, at most 32, not necessarily text
    uint32_t flags = 0;
};

class AdapterTable {
public:
    virtual ~AdapterTable() = default;
    // The IPv4 adapter entries in the system's order. False when the table cannot be read.
    virtual bool ReadAdapters(std::vector<AdapterEntry>& out) = 0;
    // The operational status of the interface with this index.
    virtual bool ReadOperStatus(uint32_t index, uint32_t& status) = 0;
    // DNS suffix and friendly name of the IPv4 adapters, in the system's order.
    virtual bool ReadAdapterNames(std::vector<AdapterNaming>& out) = 0;
    // The WLAN interfaces. False when there is no WLAN service to ask.
    virtual bool ReadWlanInterfaces(std::vector<WlanInterface>& out) = 0;
    // The networks one WLAN interface sees; the one in use carries kWlanNetworkConnected.
    virtual bool ReadWlanNetworks(const WlanInterface& wlan, std::vector<WlanNetwork>& out) = 0;
};

template <>
std::shared_ptr<AdapterTable> CreateDefault<AdapterTable>();

}  // namespace os

#endif  // ORVANE_OS_ADAPTERTABLE_H
