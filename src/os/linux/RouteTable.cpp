#include "os/linux/RouteTable.h"

#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "os/linux/AddressText.h"

namespace os {
namespace linux_backend {
namespace {

// A dump torn by a change under it is taken again, a few times at most.
constexpr int kDumpTries = 3;

bool Gateway(const NetlinkAttributes& attributes, uint16_t type, NextHop& hop) {
    const unsigned char* payload = nullptr;
    size_t length = 0;
    // Another family's gateway (an IPv4 route through an IPv6 one) is none of the adapter
    // table's.
    if (!attributes.Find(type, payload, length) || length != hop.gateway.size()) {
        return false;
    }
    std::memcpy(hop.gateway.data(), payload, hop.gateway.size());
    hop.hasGateway = true;
    return true;
}

// The hops of RTA_MULTIPATH: rtnexthop headers, each followed by its own attributes.
void MultipathHops(const unsigned char* data, size_t length, std::vector<NextHop>& hops) {
    size_t at = 0;
    while (at + sizeof(rtnexthop) <= length) {
        rtnexthop header;
        std::memcpy(&header, data + at, sizeof(header));
        if (header.rtnh_len < sizeof(header) || at + header.rtnh_len > length) {
            return;
        }
        if ((header.rtnh_flags & RTNH_F_DEAD) == 0 && header.rtnh_ifindex > 0) {
            NextHop hop;
            hop.index = static_cast<unsigned>(header.rtnh_ifindex);
            const size_t start = RTNH_ALIGN(sizeof(header));
            if (header.rtnh_len > start) {
                Gateway(NetlinkAttributes(data + at + start, header.rtnh_len - start), RTA_GATEWAY,
                        hop);
            }
            hops.push_back(hop);
        }
        at += RTNH_ALIGN(header.rtnh_len);
    }
}

void Append(const NextHop& hop, std::vector<NextHop>& hops) {
    if (hop.index != 0) {
        hops.push_back(hop);
    }
}

}  // namespace

bool ParseDefaultRoute(const nlmsghdr& message, DefaultRoute& route) {
    if ((message.nlmsg_type != RTM_NEWROUTE && message.nlmsg_type != RTM_DELROUTE) ||
        message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return false;
    }
    rtmsg header;
    std::memcpy(&header, NLMSG_DATA(&message), sizeof(header));
    if (header.rtm_family != AF_INET || header.rtm_dst_len != 0 || header.rtm_type != RTN_UNICAST) {
        return false;
    }
    const NetlinkAttributes attributes = NetlinkAttributes::Of(message, sizeof(header));
    uint32_t table = header.rtm_table;
    attributes.U32(RTA_TABLE, table);  // tables past 255 are named only here
    if (table != RT_TABLE_MAIN) {
        return false;
    }
    route = DefaultRoute();
    attributes.U32(RTA_PRIORITY, route.metric);
    attributes.U32(RTA_NH_ID, route.nexthopId);
    const unsigned char* multipath = nullptr;
    size_t length = 0;
    if (attributes.Find(RTA_MULTIPATH, multipath, length)) {
        MultipathHops(multipath, length, route.hops);
    } else if ((header.rtm_flags & RTNH_F_DEAD) == 0) {
        NextHop hop;
        uint32_t index = 0;
        if (attributes.U32(RTA_OIF, index)) {
            hop.index = index;
            Gateway(attributes, RTA_GATEWAY, hop);
            Append(hop, route.hops);
        }
    }
    return true;
}

bool ParseNexthop(const nlmsghdr& message, NexthopObject& object) {
    if ((message.nlmsg_type != RTM_NEWNEXTHOP && message.nlmsg_type != RTM_DELNEXTHOP) ||
        message.nlmsg_len < NLMSG_LENGTH(sizeof(nhmsg))) {
        return false;
    }
    nhmsg header;
    std::memcpy(&header, NLMSG_DATA(&message), sizeof(header));
    const NetlinkAttributes attributes = NetlinkAttributes::Of(message, sizeof(header));
    object = NexthopObject();
    if (!attributes.U32(NHA_ID, object.id) || object.id == 0) {
        return false;
    }
    const unsigned char* group = nullptr;
    size_t length = 0;
    if (attributes.Find(NHA_GROUP, group, length)) {
        for (size_t at = 0; at + sizeof(nexthop_grp) <= length; at += sizeof(nexthop_grp)) {
            nexthop_grp member;
            std::memcpy(&member, group + at, sizeof(member));
            object.group.push_back(member.id);
        }
        return true;
    }
    uint32_t index = 0;
    if ((header.nh_flags & RTNH_F_DEAD) == 0 && header.nh_family == AF_INET &&
        attributes.U32(NHA_OIF, index)) {
        object.hop.index = index;
        Gateway(attributes, NHA_GATEWAY, object.hop);
    }
    return true;
}

GatewayMap GatewaysOf(const std::vector<DefaultRoute>& routes, const NexthopObjects& nexthops) {
    struct Hop {
        uint32_t metric;
        const NextHop* hop;
    };
    std::vector<Hop> hops;
    for (const DefaultRoute& route : routes) {
        const auto object = route.nexthopId != 0 ? nexthops.find(route.nexthopId) : nexthops.end();
        if (object == nexthops.end()) {
            for (const NextHop& hop : route.hops) {
                hops.push_back({route.metric, &hop});
            }
        } else if (object->second.group.empty()) {
            hops.push_back({route.metric, &object->second.hop});
        } else {
            for (const uint32_t id : object->second.group) {
                const auto member = nexthops.find(id);
                if (member != nexthops.end()) {
                    hops.push_back({route.metric, &member->second.hop});
                }
            }
        }
    }
    std::stable_sort(hops.begin(), hops.end(),
                     [](const Hop& a, const Hop& b) { return a.metric < b.metric; });
    GatewayMap gateways;
    for (const Hop& hop : hops) {
        if (!hop.hop->hasGateway || hop.hop->index == 0) {
            continue;
        }
        std::vector<std::string>& listed = gateways[hop.hop->index];
        std::string text = Ipv4Text(hop.hop->gateway.data());
        if (std::find(listed.begin(), listed.end(), text) == listed.end()) {
            listed.push_back(std::move(text));
        }
    }
    return gateways;
}

bool RouteReader::Read(GatewayMap& out) {
    for (int attempt = 0; attempt < kDumpTries; ++attempt) {
        if (!m_socket) {
            m_socket = std::make_unique<NetlinkSocket>(NETLINK_ROUTE);
        }
        NexthopObjects nexthops;
        const std::vector<unsigned char> nexthopRequest(sizeof(nhmsg), 0);
        const bool nexthopsRead = m_socket->Request(RTM_GETNEXTHOP, NLM_F_DUMP, nexthopRequest,
                                                    [&](const nlmsghdr& message) {
                                                        NexthopObject object;
                                                        if (ParseNexthop(message, object)) {
                                                            const uint32_t id = object.id;
                                                            nexthops[id] = std::move(object);
                                                        }
                                                    });
        const bool nexthopsTorn = nexthopsRead && m_socket->Interrupted();
        rtmsg request{};
        request.rtm_family = AF_INET;
        std::vector<unsigned char> routeRequest(sizeof(request));
        std::memcpy(routeRequest.data(), &request, sizeof(request));
        std::vector<DefaultRoute> routes;
        if (!m_socket->Request(RTM_GETROUTE, NLM_F_DUMP, routeRequest,
                               [&](const nlmsghdr& message) {
                                   DefaultRoute route;
                                   if (ParseDefaultRoute(message, route)) {
                                       routes.push_back(std::move(route));
                                   }
                               })) {
            m_socket.reset();  // a socket that failed once is not trusted with the next read
            return false;
        }
        if (nexthopsTorn || m_socket->Interrupted()) {
            continue;
        }
        out = GatewaysOf(routes, nexthops);
        return true;
    }
    return false;
}

GatewayMap ReadDefaultGateways() {
    RouteReader reader;
    GatewayMap gateways;
    if (!reader.Read(gateways)) {
        return GatewayMap();
    }
    return gateways;
}

}  // namespace linux_backend
}  // namespace os
