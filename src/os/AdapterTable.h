// The system's table of network adapters, read in one snapshot: the IPv4 entries with their
// operational status, the names of the extended table (DNS suffix, friendly name), and the WLAN
// interfaces with the networks they see. The backend only reads and converts; which entries
// count, and how records are built, is the core's business (network/AdapterEnumeration).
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
    bool hasOperStatus = false;            // the interface table answered for this index
    uint32_t operStatus = kIfOperStatusNonOperational;
    // Linux: a bus device backs the interface (sysfs), which is what the physical-adapter test
    // asks there. Windows keeps that in the registry instead, and leaves this false.
    bool busDevice = false;
};

// An entry of the extended adapter table, which names the adapters.
struct AdapterNaming {
    std::string adapterName;  // same text as AdapterEntry::adapterName
    std::wstring dnsSuffix;
    std::wstring friendlyName;
};

struct WlanNetwork {
    std::string ssid;  // the SSID's bytes, at most 32, not necessarily text
    uint32_t flags = 0;
};

struct WlanInterface {
    Guid guid;         // Win32: names the interface
    std::string name;  // Linux: the interface name; empty where the GUID names it
    uint32_t state = kWlanStateDisconnected;
    // The networks the interface sees, read only for an interface in the connected state; the
    // one in use carries kWlanNetworkConnected.
    bool networksRead = false;
    // The system refused the networks (Windows without the user's consent to location use).
    bool networksDenied = false;
    std::vector<WlanNetwork> networks;
};

// One read of everything the adapter enumeration needs. Each part says whether it could be
// read; what could not is empty.
struct AdapterSnapshot {
    bool adaptersRead = false;
    std::vector<AdapterEntry> adapters;  // the IPv4 adapters in the system's order
    bool namesRead = false;
    std::vector<AdapterNaming> names;  // in the system's order
    bool wlanRead = false;             // false when there is no WLAN service to ask
    std::vector<WlanInterface> wlans;
};

// What a polling cycle's read saw, for the next one to tell whether anything could have changed
// since. Each reader keeps its own.
struct ReadMark {
    bool valid = false;
    uint64_t links = 0;
    uint64_t leases = 0;
};

class AdapterTable {
public:
    virtual ~AdapterTable() = default;
    virtual AdapterSnapshot Read() = 0;
    // A polling cycle's read: false, with out left alone, when nothing a snapshot holds can
    // have changed since the read on this thread that set mark (the caller keeps what it built
    // from that one); otherwise what Read gives, with mark set. A backend that cannot tell
    // always reads.
    virtual bool ReadIfChanged(ReadMark& mark, AdapterSnapshot& out) {
        mark = ReadMark();
        out = Read();
        return true;
    }
};

template <>
std::shared_ptr<AdapterTable> CreateDefault<AdapterTable>();

}  // namespace os

#endif  // ORVANE_OS_ADAPTERTABLE_H
