#include "os/linux/LinkList.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>

#include "os/linux/AddressText.h"
#include "os/linux/Netlink.h"

namespace os {
namespace linux_backend {
namespace {

constexpr size_t kMaxHardwareAddress = 8;
constexpr int kDumpAttempts = 3;

std::vector<unsigned char> RequestBody(const void* header, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(header);
    return std::vector<unsigned char>(bytes, bytes + length);
}

// The link dump's request: every link, without its counters. Building and sending those is
// most of the dump's cost, and nothing here reads them; a kernel that does not know the
// filter sends them anyway, which only costs time.
std::vector<unsigned char> LinkDumpBody() {
    ifinfomsg links{};
    links.ifi_family = AF_UNSPEC;
    std::vector<unsigned char> body = RequestBody(&links, NLMSG_ALIGN(sizeof(links)));
    nlattr mask{};
    mask.nla_len = static_cast<uint16_t>(NLA_HDRLEN + sizeof(uint32_t));
    mask.nla_type = IFLA_EXT_MASK;
    const uint32_t filter = RTEXT_FILTER_SKIP_STATS;
    const size_t at = body.size();
    body.resize(at + NLA_ALIGN(mask.nla_len), 0);
    std::memcpy(body.data() + at, &mask, sizeof(mask));
    std::memcpy(body.data() + at + NLA_HDRLEN, &filter, sizeof(filter));
    return body;
}

// False when the dumps fail, or when they are torn (the table changed while or between them)
// and a torn answer is not taken.
bool DumpOnce(bool takeTorn, size_t expected, std::vector<LinkState>& out) {
    NetlinkSocket socket(NETLINK_ROUTE);
    LinkListBuilder builder;
    builder.Reserve(expected);
    ifaddrmsg addresses{};
    addresses.ifa_family = AF_UNSPEC;
    bool consistent =
        socket.Request(RTM_GETLINK, NLM_F_DUMP, LinkDumpBody(), [&](const nlmsghdr& message) {
            if (message.nlmsg_type == RTM_NEWLINK) {
                builder.AddLink(message);
            }
        });
    if (!consistent) {
        return false;
    }
    consistent = !socket.Interrupted();
    const bool read =
        socket.Request(RTM_GETADDR, NLM_F_DUMP, RequestBody(&addresses, sizeof(addresses)),
                       [&](const nlmsghdr& message) {
                           if (message.nlmsg_type == RTM_NEWADDR) {
                               consistent = builder.AddAddress(message) && consistent;
                           }
                       });
    if (!read || (!takeTorn && (!consistent || socket.Interrupted()))) {
        return false;
    }
    out = builder.Take();
    return true;
}

// The list order is 0, 1, ... count - 1.
bool IsInDumpOrder(const std::vector<size_t>& order, size_t count) {
    if (order.size() != count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (order[i] != i) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseLink(const nlmsghdr& message, LinkState& link, bool& hasHardwareAddress) {
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return false;
    }
    ifinfomsg info;
    std::memcpy(&info, NLMSG_DATA(&message), sizeof(info));
    const NetlinkAttributes attributes = NetlinkAttributes::Of(message, sizeof(info));
    if (info.ifi_index <= 0 || !attributes.String(IFLA_IFNAME, link.name) || link.name.empty()) {
        return false;
    }
    link.index = static_cast<unsigned>(info.ifi_index);
    link.arpType = info.ifi_type;
    link.flags = info.ifi_flags;
    link.hasOperState = attributes.U8(IFLA_OPERSTATE, link.operState);
    // The other end of a pair (veth) names this one back; a lower device (a VLAN's) does not.
    // An end in another namespace is no link of ours.
    uint32_t other = 0;
    uint32_t netns = 0;
    link.peer = attributes.U32(IFLA_LINK, other) && other != link.index &&
                        !attributes.U32(IFLA_LINK_NETNSID, netns)
                    ? other
                    : 0;
    const unsigned char* address = nullptr;
    size_t length = 0;
    hasHardwareAddress = attributes.Find(IFLA_ADDRESS, address, length);
    if (hasHardwareAddress) {
        link.hardwareAddress.assign(address, address + std::min(length, kMaxHardwareAddress));
    }
    return true;
}

bool ParseAddress(const nlmsghdr& message, ParsedAddress& address) {
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        return false;
    }
    ifaddrmsg info;
    std::memcpy(&info, NLMSG_DATA(&message), sizeof(info));
    const NetlinkAttributes attributes = NetlinkAttributes::Of(message, sizeof(info));
    if (!attributes.Find(IFA_LOCAL, address.local, address.length) &&
        !attributes.Find(IFA_ADDRESS, address.local, address.length)) {
        return false;
    }
    address.index = info.ifa_index;
    address.family = info.ifa_family;
    address.prefixLength = info.ifa_prefixlen;
    return true;
}

uint64_t AddressKey(const ParsedAddress& address) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, address.local, std::min(address.length, sizeof(bytes)));
    return (static_cast<uint64_t>(bytes) << 8) | (address.prefixLength & 0xff);
}

void LinkListBuilder::Reserve(size_t links) {
    m_links.reserve(links);
    m_listed.reserve(links);
    m_places.reserve(links);
    m_order.reserve(links);
}

void LinkListBuilder::AddLink(const nlmsghdr& message) {
    LinkState link;
    bool listed = false;
    if (!ParseLink(message, link, listed)) {
        return;
    }
    const auto known = m_places.emplace(link.index, m_links.size());
    if (!known.second) {
        m_links[known.first->second] = std::move(link);
        m_listed[known.first->second] = listed;
        return;
    }
    if (listed) {
        m_order.push_back(m_links.size());
    }
    m_links.push_back(std::move(link));
    m_listed.push_back(listed);
}

bool LinkListBuilder::AddAddress(const nlmsghdr& message) {
    ParsedAddress address;
    if (!ParseAddress(message, address)) {
        return true;
    }
    const auto found = m_places.find(address.index);
    if (found == m_places.end()) {
        return false;
    }
    const size_t place = found->second;
    if (!m_listed[place]) {
        m_listed[place] = true;
        m_order.push_back(place);
    }
    if (address.family == AF_INET && address.length == sizeof(in_addr)) {
        LinkState& link = m_links[place];
        link.ipv4.push_back(Ipv4Text(address.local));
        link.ipv4Keys.push_back(AddressKey(address));
    }
    return true;
}

std::vector<LinkState> LinkListBuilder::Take() {
    std::vector<LinkState> links;
    if (IsInDumpOrder(m_order, m_links.size())) {
        // Every link listed, in the dump's order (the usual case): handed over as they are.
        links = std::move(m_links);
    } else {
        links.reserve(m_order.size());
        for (const size_t place : m_order) {
            links.push_back(std::move(m_links[place]));
        }
    }
    m_links.clear();
    m_listed.clear();
    m_places.clear();
    m_order.clear();
    return links;
}

bool ReadLinks(std::vector<LinkState>& out, size_t expected) {
    // A table that changed during or between the dumps is read again, on a fresh socket; the
    // last try takes what it gets (an address of a link that came meanwhile is left out): on
    // a table that never stops changing, a nearly right list beats none.
    for (int attempt = 1; attempt <= kDumpAttempts; ++attempt) {
        if (DumpOnce(attempt == kDumpAttempts, expected, out)) {
            return true;
        }
    }
    return false;
}

}  // namespace linux_backend
}  // namespace os
