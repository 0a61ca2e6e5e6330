// Linux: rtnetlink dumps for the interfaces, their hardware and IPv4 addresses, link types and
// operational states; sysfs for wireless and bus facts; the route table for default gateways;
// DHCP lease files for the DHCP server and domain name; nl80211 for the SSID. Adapter names
// and descriptions are the interface names; names are UTF-8, the ANSI code page here.
#include <net/if.h>
#include <net/if_arp.h>
// After net/if.h, so that it leaves out what both define.
#include <linux/if.h>

#include <atomic>

#include "network/AddressHelpers.h"
#include "os/AdapterTable.h"
#include "os/linux/DhcpLeaseCache.h"
#include "os/linux/InterfaceFacts.h"
#include "os/linux/LinkList.h"
#include "os/linux/LinkPass.h"
#include "os/linux/Nl80211.h"
#include "os/linux/RouteTable.h"
#include "os/linux/SysfsNet.h"

namespace os {
namespace {

using namespace linux_backend;

uint32_t InterfaceType(bool wireless, unsigned arpType) {
    if (wireless) {
        return kIfTypeIeee80211;
    }
    switch (arpType) {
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

std::vector<LeaseLookup> LeaseLookups(const std::vector<LinkState>& links) {
    std::vector<LeaseLookup> lookups(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        lookups[i].iface = links[i].name;
        lookups[i].index = links[i].index;
        lookups[i].addresses = links[i].ipv4;
    }
    return lookups;
}

// The kernel's operational states in the interface table's numbering; "unknown" (drivers
// that do not track it) counts as up while the link is up and has carrier.
uint32_t ToOperStatus(uint8_t operState, bool upWithCarrier) {
    switch (operState) {
        case IF_OPER_UP:
            return kIfOperStatusOperational;
        case IF_OPER_DORMANT:
            return kIfOperStatusConnecting;
        case IF_OPER_UNKNOWN:
            return upWithCarrier ? kIfOperStatusOperational : kIfOperStatusDisconnected;
        case IF_OPER_TESTING:
            return kIfOperStatusNonOperational;
        default:
            return kIfOperStatusDisconnected;
    }
}

// The state as sysfs spells it, for a caller without a fresh pass.
bool ReadSysfsOperStatus(unsigned index, uint32_t& status) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(index, name) == nullptr) {
        return false;
    }
    const std::string dir = NetClassDir("", name);
    std::string state;
    if (!ReadFirstLine(dir + "/operstate", state)) {
        return false;
    }
    static const char* const kStates[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                                          "testing", "dormant",    "up"};
    uint8_t operState = IF_OPER_DOWN;
    for (uint8_t i = 0; i < sizeof(kStates) / sizeof(kStates[0]); ++i) {
        if (state == kStates[i]) {
            operState = i;
        }
    }
    bool upWithCarrier = false;
    if (operState == IF_OPER_UNKNOWN) {
        unsigned long flags = 0;
        unsigned long carrier = 0;
        upWithCarrier = ReadNumber(dir + "/flags", flags) && (flags & IFF_UP) != 0 &&
                        ReadNumber(dir + "/carrier", carrier) && carrier == 1;
    }
    status = ToOperStatus(operState, upWithCarrier);
    return true;
}

class LinuxAdapterTable : public AdapterTable {
public:
    bool ReadAdapters(std::vector<AdapterEntry>& out) override {
        LinkPass pass;
        if (!ReadLinks(pass.links)) {
            return false;
        }
        const GatewayMap gateways = ReadDefaultGateways();
        pass.facts = m_facts.Refresh(pass.links);
        pass.leases = LeaseLookups(pass.links);
        m_leases.Find(pass.leases);
        for (size_t i = 0; i < pass.links.size(); ++i) {
            const LinkState& link = pass.links[i];
            if (!IsPlainInterfaceName(link.name)) {
                continue;
            }
            AdapterEntry entry;
            entry.adapterName = link.name;
            entry.description = link.name;
            entry.hardwareAddress = link.hardwareAddress;
            entry.index = link.index;
            entry.type = InterfaceType(pass.facts[i].wireless, link.arpType);
            if (entry.type == kIfTypeIeee80211) {
                m_wirelessSeen = true;
            }
            entry.ipAddresses = link.ipv4;
            const auto routes = gateways.find(link.name);
            if (routes != gateways.end()) {
                entry.gateways = routes->second;
            }
            const LeaseLookup& lease = pass.leases[i];
            if (lease.found && !lease.lease.server.empty()) {
                entry.dhcpServers.push_back(lease.lease.server);
            }
            out.push_back(entry);
        }
        KeepPass(std::move(pass));
        return true;
    }

    bool ReadOperStatus(uint32_t index, uint32_t& status) override {
        const LinkPass* pass = RecentPass();
        const size_t at = pass != nullptr ? pass->Find(index) : LinkPass::npos;
        if (at == LinkPass::npos || !pass->links[at].hasOperState) {
            return ReadSysfsOperStatus(index, status);
        }
        const LinkState& link = pass->links[at];
        status = ToOperStatus(link.operState,
                              (link.flags & IFF_UP) != 0 && (link.flags & IFF_LOWER_UP) != 0);
        return true;
    }

    bool ReadAdapterNames(std::vector<AdapterNaming>& out) override {
        const LinkPass* pass = RecentPass();
        LinkPass own;
        if (pass == nullptr) {
            if (!ReadLinks(own.links)) {
                return false;
            }
            own.leases = LeaseLookups(own.links);
            m_leases.Find(own.leases);
            pass = &own;
        }
        for (size_t i = 0; i < pass->links.size(); ++i) {
            AdapterNaming naming;
            naming.adapterName = pass->links[i].name;
            naming.friendlyName = AnsiToWide(pass->links[i].name);
            if (pass->leases[i].found) {
                naming.dnsSuffix = AnsiToWide(pass->leases[i].lease.domain);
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
    InterfaceFactsCache m_facts;
    DhcpLeaseCache m_leases;
    std::atomic<bool> m_wirelessSeen{false};
};

}  // namespace

template <>
std::shared_ptr<AdapterTable> CreateDefault<AdapterTable>() {
    return std::make_shared<LinuxAdapterTable>();
}

}  // namespace os
