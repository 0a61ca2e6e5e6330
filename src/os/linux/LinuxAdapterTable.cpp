// Linux: rtnetlink dumps (or a change watch's picture of them) for the interfaces, their hardware
// and IPv4 addresses, link types and operational states, and for the default routes with every
// next hop (nexthop objects included); sysfs for wireless and bus facts; DHCP lease files for
// the DHCP server and domain name; nl80211 for the SSID. Adapter names and descriptions are the
// interface names; names are UTF-8, the ANSI code page here.
#include <net/if.h>
#include <net/if_arp.h>
// After net/if.h, so that it leaves out what both define.
#include <linux/if.h>

#include <atomic>
#include <memory>
#include <utility>

#include "os/AdapterTable.h"
#include "os/Text.h"
#include "os/linux/DhcpLeaseCache.h"
#include "os/linux/InterfaceFacts.h"
#include "os/linux/LinkList.h"
#include "os/linux/LinkMirror.h"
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

// The addresses move into the lookups, and from there into the entries.
std::vector<LeaseLookup> LeaseLookups(std::vector<LinkState>& links) {
    std::vector<LeaseLookup> lookups(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        lookups[i].iface = links[i].name;
        lookups[i].index = links[i].index;
        lookups[i].addresses = std::move(links[i].ipv4);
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

// The wireless interfaces with the network each is connected to: only the network in use is
// known without a scan.
bool ReadWlans(std::vector<WlanInterface>& out) {
    std::vector<WirelessInterface> found;
    if (!ReadWirelessInterfaces(found)) {
        return false;
    }
    for (const WirelessInterface& wireless : found) {
        WlanInterface wlan;
        wlan.name = wireless.name;
        wlan.state = wireless.connected ? kWlanStateConnected : kWlanStateDisconnected;
        wlan.networksRead = true;
        if (wireless.connected) {
            WlanNetwork network;
            network.ssid = wireless.ssid.substr(0, 32);
            network.flags = kWlanNetworkConnected;
            wlan.networks.push_back(std::move(network));
        }
        out.push_back(std::move(wlan));
    }
    return true;
}

class LinuxAdapterTable : public AdapterTable {
public:
    AdapterSnapshot Read() override { return ReadWith(MirrorOfThisThread(), nullptr); }

    bool ReadIfChanged(ReadMark& mark, AdapterSnapshot& out) override {
        const std::shared_ptr<LinkMirror> mirror = MirrorOfThisThread();
        // The watch's picture says whether the links or routes changed, the lease directories'
        // watch whether a lease did; nothing else a snapshot holds changes under a link that
        // stays, but an SSID, which is read afresh every time.
        if (mirror && mark.valid && mirror->Unchanged(mark.links) &&
            m_leases.Unchanged(mark.leases)) {
            return false;
        }
        out = ReadWith(mirror, &mark);
        return true;
    }

private:
    AdapterSnapshot ReadWith(const std::shared_ptr<LinkMirror>& mirror, ReadMark* mark) {
        AdapterSnapshot snapshot;
        if (mark != nullptr) {
            *mark = ReadMark();
        }
        std::vector<LinkState> links;
        std::shared_ptr<const GatewayMap> gateways;
        uint64_t generation = 0;
        // A thread that waits on a change watch reads the watch's picture: the notification
        // that woke it already said what changed.
        if (mirror) {
            if (!mirror->Links(links, &generation)) {
                return snapshot;
            }
            gateways = mirror->Gateways();
        } else {
            if (!ReadLinks(links, m_lastLinkCount)) {
                return snapshot;
            }
            gateways = std::make_shared<const GatewayMap>(ReadDefaultGateways());
        }
        m_lastLinkCount = links.size();
        const std::vector<InterfaceFacts> facts = m_facts.Refresh(links);
        std::vector<LeaseLookup> leases = LeaseLookups(links);
        const uint64_t leaseLook = m_leases.Find(leases);
        bool wireless = false;
        snapshot.adapters.reserve(links.size());
        snapshot.names.reserve(links.size());
        for (size_t i = 0; i < links.size(); ++i) {
            LinkState& link = links[i];
            if (!IsPlainInterfaceName(link.name)) {
                continue;
            }
            AdapterEntry entry;
            entry.adapterName = link.name;
            entry.description = link.name;
            entry.hardwareAddress = std::move(link.hardwareAddress);
            entry.index = link.index;
            entry.type = InterfaceType(facts[i].wireless, link.arpType);
            wireless = wireless || entry.type == kIfTypeIeee80211;
            LeaseLookup& lease = leases[i];
            entry.ipAddresses = std::move(lease.addresses);
            const auto routes = gateways->find(link.index);
            if (routes != gateways->end()) {
                entry.gateways = routes->second;
            }
            if (lease.found && !lease.lease.server.empty()) {
                entry.dhcpServers.push_back(lease.lease.server);
            }
            entry.hasOperStatus = link.hasOperState;
            entry.operStatus = ToOperStatus(
                link.operState, (link.flags & IFF_UP) != 0 && (link.flags & IFF_LOWER_UP) != 0);
            entry.busDevice = facts[i].busDevice;
            snapshot.adapters.push_back(std::move(entry));

            AdapterNaming naming;
            naming.friendlyName = AnsiToWide(link.name);
            naming.adapterName = std::move(link.name);  // its last use
            if (lease.found) {
                naming.dnsSuffix = AnsiToWide(lease.lease.domain);
            }
            snapshot.names.push_back(std::move(naming));
        }
        snapshot.adaptersRead = true;
        snapshot.namesRead = true;
        // Only interfaces that sysfs types as wireless get an SSID: without one there is nobody
        // to ask nl80211 for.
        snapshot.wlanRead = !wireless || ReadWlans(snapshot.wlans);
        if (mark != nullptr && mirror && !wireless) {
            mark->valid = true;
            mark->links = generation;
            mark->leases = leaseLook;
        }
        return snapshot;
    }

    InterfaceFactsCache m_facts;
    DhcpLeaseCache m_leases;
    std::atomic<size_t> m_lastLinkCount{0};  // sizes the next read
};

}  // namespace

template <>
std::shared_ptr<AdapterTable> CreateDefault<AdapterTable>() {
    return std::make_shared<LinuxAdapterTable>();
}

}  // namespace os
