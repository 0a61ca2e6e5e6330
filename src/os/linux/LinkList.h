// The network interfaces of the calling thread's network namespace, from one rtnetlink dump of
// the links and one of the addresses: name, index, link type, flags, hardware address,
// operational state and IPv4 addresses.
#ifndef ORVANE_OS_LINUX_LINKLIST_H
#define ORVANE_OS_LINUX_LINKLIST_H

#include <linux/netlink.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace os {
namespace linux_backend {

struct LinkState {
    std::string name;
    unsigned index = 0;
    unsigned arpType = 0;                  // ARPHRD_*
    unsigned flags = 0;                    // IFF_*, as the kernel reports them (with IFF_LOWER_UP)
    std::vector<uint8_t> hardwareAddress;  // at most 8 bytes, the adapter table's room
    bool hasOperState = false;
    uint8_t operState = 0;  // IF_OPER_*
    unsigned peer = 0;      // the link it names as its own (IFLA_LINK) in this namespace; 0: none
    std::vector<std::string> ipv4;  // in the kernel's order
    // Beside ipv4: each address with its prefix length (AddressKey), which names an address
    // on its link when a notification adds or removes one.
    std::vector<uint64_t> ipv4Keys;
};

// What one address message (RTM_NEWADDR, RTM_DELADDR) says.
struct ParsedAddress {
    unsigned index = 0;
    unsigned family = 0;
    const unsigned char* local = nullptr;  // the local address; the peer's on a point-to-point
    size_t length = 0;                     // link only without one
    unsigned prefixLength = 0;
};

// A link message's facts; false when it is malformed (no index or name). hasHardwareAddress:
// it carries one, which is what lists a link without addresses.
bool ParseLink(const nlmsghdr& message, LinkState& link, bool& hasHardwareAddress);
// False when the message is malformed or names no address.
bool ParseAddress(const nlmsghdr& message, ParsedAddress& address);
// An IPv4 address of 4 bytes with its prefix length.
uint64_t AddressKey(const ParsedAddress& address);

// Puts the interfaces together from the dumps' messages. Which interfaces are listed, and in
// what order, follows the C library's interface-address list: the links with a hardware
// address in link order, then the links only an address names, in the order of their first
// address (of any family).
class LinkListBuilder {
public:
    // Room for that many links, so that the lists are not regrown link by link.
    void Reserve(size_t links);
    // RTM_NEWLINK; anything malformed is left out.
    void AddLink(const nlmsghdr& message);
    // RTM_NEWADDR; false when it names a link the link dump did not have (the interfaces
    // changed between the two dumps).
    bool AddAddress(const nlmsghdr& message);
    std::vector<LinkState> Take();

private:
    std::vector<LinkState> m_links;                 // in the link dump's order
    std::vector<bool> m_listed;                     // by place in m_links
    std::unordered_map<unsigned, size_t> m_places;  // index -> place in m_links
    std::vector<size_t> m_order;                    // places in m_links, in list order
};

// False when the dumps fail (or keep changing under us). expected: how many links the caller
// expects (the last read's count, say), so that the lists are sized once.
bool ReadLinks(std::vector<LinkState>& out, size_t expected = 0);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_LINKLIST_H
