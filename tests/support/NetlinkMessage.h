// Netlink messages built attribute by attribute, for the tests of what reads them.
#ifndef ORVANE_TESTS_NETLINKMESSAGE_H
#define ORVANE_TESTS_NETLINKMESSAGE_H

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

// One netlink message, built attribute by attribute.
class Message {
public:
    // Leaves room for the netlink header, appends the family header behind it and then fills in
    // the type. The length stays 0 until Header is called, as attributes may still follow.
    template <typename Header>
    Message(uint16_t type, const Header& header) : m_bytes(NLMSG_HDRLEN, 0) {
        Append(&header, sizeof(header));
        nlmsghdr h{};
        h.nlmsg_type = type;
        std::memcpy(m_bytes.data(), &h, sizeof(h));
    }
    Message& Attr(uint16_t type, const void* data, size_t length) {
        rtattr attr{};
        // The length counts the attribute header and the data but not the padding: "eth0" with its
        // null gives 4 + 5 = 9, while the attribute takes up 12 bytes.
        attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
        attr.rta_type = type;
        Append(&attr, sizeof(attr));
        Append(data, length);
        return *this;
    }
    Message& Text(uint16_t type, const std::string& text) {
        return Attr(type, text.c_str(), text.size() + 1);
    }
    Message& Ipv4(uint16_t type, const char* address) {
        in_addr a{};
        inet_pton(AF_INET, address, &a);
        return Attr(type, &a, sizeof(a));
    }
    // Claims more bytes than the message has: the last attribute runs past its end.
    Message& CutShort(size_t bytes) {
        // The attribute keeps its old rta_len while Header reports the shorter message. The cut
        // must be larger than the padding: an attribute of length 9 stored in 12 bytes runs past
        // the end only from 4 bytes on. Call it last, since a further attribute would pad and
        // extend the message again, and never with more bytes than the message has.
        m_bytes.resize(m_bytes.size() - bytes);
        return *this;
    }
    // Sets the length from the bytes present now, so call it after the last change. The reference
    // points into this message's buffer: it must not outlive the message, and adding an attribute
    // may move the buffer.
    const nlmsghdr& Header() {
        nlmsghdr h;
        std::memcpy(&h, m_bytes.data(), sizeof(h));
        h.nlmsg_len = static_cast<uint32_t>(m_bytes.size());
        std::memcpy(m_bytes.data(), &h, sizeof(h));
        return *reinterpret_cast<const nlmsghdr*>(m_bytes.data());
    }

private:
    void Append(const void* data, size_t length) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        // Zero padding to a multiple of 4 lets the next attribute start where netlink's alignment
        // rules expect it.
        m_bytes.resize(NLMSG_ALIGN(m_bytes.size()), 0);
    }
    std::vector<unsigned char> m_bytes;
};

// For "eth0" the message is 16 bytes of netlink header, 16 of ifinfomsg and 12 of name attribute,
// 44 in all.
inline Message LinkMessage(int index, const std::string& name, unsigned type, unsigned flags) {
    ifinfomsg info{};
    info.ifi_index = index;
    info.ifi_type = static_cast<unsigned short>(type);
    info.ifi_flags = flags;
    Message m(RTM_NEWLINK, info);
    m.Text(IFLA_IFNAME, name);
    return m;
}

// Carries no address attribute yet; the caller adds those it needs. Passing RTM_DELADDR as type
// makes it a removal.
inline Message AddressMessage(int index, unsigned char family, uint16_t type = RTM_NEWADDR,
                              unsigned char prefixLength = 24) {
    ifaddrmsg info{};
    info.ifa_prefixlen = prefixLength;
    info.ifa_index = static_cast<unsigned>(index);
    info.ifa_family = family;
    return Message(type, info);
}

}  // namespace testing_support

#endif  // ORVANE_TESTS_NETLINKMESSAGE_H
