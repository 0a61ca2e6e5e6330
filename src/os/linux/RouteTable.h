// Default gateways per interface, from rtnetlink: the IPv4 default routes of the main table (the
// one the system's own route listing shows) with every next hop, whether the route lists its
// hops itself (a gateway, or RTA_MULTIPATH) or names a nexthop object (RTA_NH_ID, a single
// nexthop or a group of them). Routes and nexthop objects are parsed from their own messages,
// so whoever follows their notifications can keep them and ask GatewaysOf the same way a dump
// does.
#ifndef ORVANE_OS_LINUX_ROUTETABLE_H
#define ORVANE_OS_LINUX_ROUTETABLE_H

#include <linux/netlink.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/linux/Netlink.h"

namespace os {
namespace linux_backend {

// Interface index -> its default gateways (IPv4 texts): by the routes' metric, lowest first,
// the hops of one route in its order, each gateway once.
using GatewayMap = std::map<unsigned, std::vector<std::string>>;

struct NextHop {
    unsigned index = 0;
    std::array<unsigned char, 4> gateway{};
    bool hasGateway = false;  // an IPv4 gateway; a hop straight onto the link has none
};

// A default route: its metric, and its hops or the nexthop object it goes through.
struct DefaultRoute {
    uint32_t metric = 0;
    uint32_t nexthopId = 0;  // 0: the route lists its hops itself
    std::vector<NextHop> hops;
};

// A nexthop object: one hop, or a group of other objects.
struct NexthopObject {
    uint32_t id = 0;
    NextHop hop;
    std::vector<uint32_t> group;  // the members' ids, in the group's order
};

// An RTM_NEWROUTE (or RTM_DELROUTE) of an IPv4 unicast default route (a destination of length
// 0: 0.0.0.0/1 is a network, not a default) in the main table; false for any other.
bool ParseDefaultRoute(const nlmsghdr& message, DefaultRoute& route);
// An RTM_NEWNEXTHOP (or RTM_DELNEXTHOP); false when it names no object.
bool ParseNexthop(const nlmsghdr& message, NexthopObject& object);

using NexthopObjects = std::unordered_map<uint32_t, NexthopObject>;

// The routes' gateways: a route through an object takes the object's hops (a group's members'
// in its order) when the object is known, and the hops it lists itself otherwise.
GatewayMap GatewaysOf(const std::vector<DefaultRoute>& routes, const NexthopObjects& nexthops);

// The two dumps on a request socket of the calling thread's network namespace, kept open for the
// next read (a watch reads again after every change that may have moved a route).
class RouteReader {
public:
    // False when the route dump fails; a kernel without nexthop objects has no routes through
    // them, so a failed nexthop dump counts as none.
    bool Read(GatewayMap& out);

private:
    std::unique_ptr<NetlinkSocket> m_socket;
};

// The default gateways of the calling thread's network namespace; empty when unreadable.
GatewayMap ReadDefaultGateways();

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_ROUTETABLE_H
