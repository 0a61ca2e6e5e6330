// Linux: getifaddrs for the interfaces, their hardware and IPv4 addresses; sysfs for type,
// wireless and operational state; the route table for default gateways; DHCP lease files for
// the DHCP server and domain name; nl80211 for the SSID. Adapter names and descriptions are
// the interface names; names are UTF-8, the ANSI code page here.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "network/AddressHelpers.h"
#include "os/AdapterTable.h"
#include "os/linux/DhcpLeaseCache.h"
#include "os/linux/InterfaceFacts.h"
#include "os/linux/Nl80211.h"
#include "os/linux/RouteTable.h"
#include "os/linux/SysfsNet.h"

namespace os {
namespace {

using namespace linux_backend;

constexpr size_t kMaxHardwareAddress = 8;

struct Interface {
    std::string name;
    unsigned index = 0;
    std::vector<uint8_t> hardwareAddress;
    std::vector<std::string> ipv4;
    unsigned flags = 0;
    bool hasLink = false;
};

// The interfaces in the kernel's order (links come before addresses in the dump).
bool ListInterfaces(std::vector<Interface>& interfaces) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    auto find = [&](const std::string& name) -> Interface& {
        for (Interface& i : interfaces) {
            if (i.name == name) {
                return i;
            }
        }
        Interface added;
        added.name = name;
        interfaces.push_back(added);
        return interfaces.back();
    };
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr || a->ifa_addr == nullptr) {
            continue;
        }
        // Labelled addresses ("eth0:1") belong to their interface.
        const std::string label = a->ifa_name;
        Interface& iface = find(label.substr(0, label.find(':')));
        iface.flags |= a->ifa_flags;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            iface.index = static_cast<unsigned>(link->sll_ifindex);
            iface.hasLink = true;
            const size_t length = std::min<size_t>(link->sll_halen, kMaxHardwareAddress);
            iface.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
        } else if (a->ifa_addr->sa_family == AF_INET) {
            const auto* inet = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &inet->sin_addr, text, sizeof(text)) != nullptr) {
                iface.ipv4.push_back(text);
            }
        }
    }
    freeifaddrs(list);
    // The link entry carries the index; asking by name costs a socket per interface.
    for (Interface& iface : interfaces) {
        if (!iface.hasLink) {
            iface.index = if_nametoindex(iface.name.c_str());
        }
    }
    return true;
}

uint32_t InterfaceType(const InterfaceFacts& facts, unsigned flags) {
    if (facts.wireless) {
        return kIfTypeIeee80211;
    }
    if (!facts.hasArpType) {
        return (flags & IFF_LOOPBACK) != 0 ? kIfTypeLoopback : kIfTypeOther;
    }
    switch (facts.arpType) {
        case ARPHRD_ETHER:
            return kIfTypeEthernet;
        case ARPHRD_LOOPBACK:
            return kIfTypeLoopback;
        case ARPHRD_PPP:
            return kIfTypePpp;
        default:
            return kIfTypeOther;
    }
}

std::vector<LeaseLookup> LeaseLookups(const std::vector<Interface>& interfaces) {
    std::vector<LeaseLookup> lookups(interfaces.size());
    for (size_t i = 0; i < interfaces.size(); ++i) {
        lookups[i].iface = interfaces[i].name;
        lookups[i].index = interfaces[i].index;
        lookups[i].addresses = interfaces[i].ipv4;
    }
    return lookups;
}

class LinuxAdapterTable : public AdapterTable {
public:
    bool ReadAdapters(std::vector<AdapterEntry>& out) override {
        std::vector<Interface> interfaces;
        if (!ListInterfaces(interfaces)) {
            return false;
        }
        const GatewayMap gateways = ReadDefaultGateways();
        std::vector<LeaseLookup> leases = LeaseLookups(interfaces);
        m_leases.Find(leases);
        KeepForNames(interfaces, leases);
        for (size_t i = 0; i < interfaces.size(); ++i) {
            const Interface& iface = interfaces[i];
            if (!IsPlainInterfaceName(iface.name)) {
                continue;
            }
            AdapterEntry entry;
            entry.adapterName = iface.name;
            entry.description = iface.name;
            entry.hardwareAddress = iface.hardwareAddress;
            entry.index = iface.index;
            entry.type = InterfaceType(m_facts.Get(iface.name, iface.index), iface.flags);
            if (entry.type == kIfTypeIeee80211) {
                m_wirelessSeen = true;
            }
            entry.ipAddresses = iface.ipv4;
            const auto routes = gateways.find(iface.name);
            if (routes != gateways.end()) {
                entry.gateways = routes->second;
            }
            if (leases[i].found && !leases[i].lease.server.empty()) {
                entry.dhcpServers.push_back(leases[i].lease.server);
            }
            out.push_back(entry);
        }
        return true;
    }

    bool ReadOperStatus(uint32_t index, uint32_t& status) override {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(index, name) == nullptr) {
            return false;
        }
        const std::string dir = NetClassDir("", name);
        std::string state;
        if (!ReadFirstLine(dir + "/operstate", state)) {
            return false;
        }
        status = ToOperStatus(dir, state);
        return true;
    }

    bool ReadAdapterNames(std::vector<AdapterNaming>& out) override {
        std::vector<Interface> interfaces;
        std::vector<LeaseLookup> leases;
        if (!TakeKeptForNames(interfaces, leases)) {
            if (!ListInterfaces(interfaces)) {
                return false;
            }
            leases = LeaseLookups(interfaces);
            m_leases.Find(leases);
        }
        for (size_t i = 0; i < interfaces.size(); ++i) {
            AdapterNaming naming;
            naming.adapterName = interfaces[i].name;
            naming.friendlyName = AnsiToWide(interfaces[i].name);
            if (leases[i].found) {
                naming.dnsSuffix = AnsiToWide(leases[i].lease.domain);
            }
            out.push_back(naming);
        }
        return true;
    }

    bool ReadWlanInterfaces(std::vector<WlanInterface>& out) override {
        // Only interfaces that sysfs types as wireless get an SSID, and the adapters are read
        // first; until one has been seen there is nobody to ask nl80211 for.
        if (!m_wirelessSeen) {
            return true;
        }
        std::vector<WirelessInterface> found;
        if (!ReadWirelessInterfaces(found)) {
            return false;
        }
        for (const WirelessInterface& wireless : found) {
            WlanInterface wlan;
            wlan.name = wireless.name;
            wlan.state = wireless.connected ? kWlanStateConnected : kWlanStateDisconnected;
            out.push_back(wlan);
        }
        return true;
    }

    bool ReadWlanNetworks(const WlanInterface& wlan, std::vector<WlanNetwork>& out) override {
        const unsigned index = if_nametoindex(wlan.name.c_str());
        WirelessInterface wireless;
        if (index == 0 || !ReadWirelessInterface(index, wireless)) {
            return false;
        }
        // Only the network in use is known without a scan.
        if (wireless.connected) {
            WlanNetwork network;
            network.ssid = wireless.ssid.substr(0, 32);
            network.flags = kWlanNetworkConnected;
            out.push_back(network);
        }
        return true;
    }

private:
    // The names are read right after the adapters in the same pass, on the same thread; that
    // pass's interface dump and leases serve both, instead of a second dump a few microseconds
    // later. Kept per thread (two passes may run at once), used once, and only while fresh:
    // a caller that asks for the names alone, later, gets a dump of its own.
    static constexpr std::chrono::milliseconds kPassFresh{50};
    struct Pass {
        std::vector<Interface> interfaces;
        std::vector<LeaseLookup> leases;
        std::chrono::steady_clock::time_point taken;
    };
    void KeepForNames(const std::vector<Interface>& interfaces,
                      const std::vector<LeaseLookup>& leases) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_passMutex);
        for (auto it = m_passes.begin(); it != m_passes.end();) {
            it = now - it->second.taken > kPassFresh ? m_passes.erase(it) : std::next(it);
        }
        m_passes[std::this_thread::get_id()] = Pass{interfaces, leases, now};
    }
    bool TakeKeptForNames(std::vector<Interface>& interfaces, std::vector<LeaseLookup>& leases) {
        std::lock_guard<std::mutex> lock(m_passMutex);
        const auto it = m_passes.find(std::this_thread::get_id());
        if (it == m_passes.end()) {
            return false;
        }
        if (std::chrono::steady_clock::now() - it->second.taken > kPassFresh) {
            m_passes.erase(it);
            return false;
        }
        interfaces = std::move(it->second.interfaces);
        leases = std::move(it->second.leases);
        m_passes.erase(it);
        return true;
    }

    std::mutex m_passMutex;
    std::map<std::thread::id, Pass> m_passes;
    InterfaceFactsCache m_facts;
    DhcpLeaseCache m_leases;
    std::atomic<bool> m_wirelessSeen{false};

    // The kernel's operational states in the interface table's numbering; "unknown" (drivers
    // that do not track it) counts as up while the link is up and has carrier.
    static uint32_t ToOperStatus(const std::string& dir, const std::string& state) {
        if (state == "up") {
            return kIfOperStatusOperational;
        }
        if (state == "dormant") {
            return kIfOperStatusConnecting;
        }
        if (state == "unknown") {
            unsigned long flags = 0;
            unsigned long carrier = 0;
            const bool up = ReadNumber(dir + "/flags", flags) && (flags & IFF_UP) != 0 &&
                            ReadNumber(dir + "/carrier", carrier) && carrier == 1;
            return up ? kIfOperStatusOperational : kIfOperStatusDisconnected;
        }
        if (state == "testing") {
            return kIfOperStatusNonOperational;
        }
        return kIfOperStatusDisconnected;
    }
};

}  // namespace

template <>
std::shared_ptr<AdapterTable> CreateDefault<AdapterTable>() {
    return std::make_shared<LinuxAdapterTable>();
}

}  // namespace os
