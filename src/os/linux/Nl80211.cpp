#include "os/linux/Nl80211.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>

namespace os {
namespace linux_backend {
namespace {

constexpr size_t kReceiveBuffer = 32768;

constexpr size_t AttrSpace(size_t payload) {
    return NLA_ALIGN(NLA_HDRLEN + payload);
}

// A generic netlink attribute list read from a message's payload.
class Attributes {
public:
    Attributes(const unsigned char* data, size_t length) : m_data(data), m_length(length) {}

    bool Find(uint16_t type, const unsigned char*& payload, size_t& length) const {
        size_t at = 0;
        while (at + NLA_HDRLEN <= m_length) {
            nlattr header;
            std::memcpy(&header, m_data + at, sizeof(header));
            if (header.nla_len < NLA_HDRLEN || at + header.nla_len > m_length) {
                return false;
            }
            if ((header.nla_type & NLA_TYPE_MASK) == type) {
                payload = m_data + at + NLA_HDRLEN;
                length = header.nla_len - NLA_HDRLEN;
                return true;
            }
            at += NLA_ALIGN(header.nla_len);
        }
        return false;
    }

    bool U32(uint16_t type, uint32_t& value) const {
        const unsigned char* payload = nullptr;
        size_t length = 0;
        if (!Find(type, payload, length) || length < sizeof(value)) {
            return false;
        }
        std::memcpy(&value, payload, sizeof(value));
        return true;
    }

    bool Bytes(uint16_t type, std::string& value) const {
        const unsigned char* payload = nullptr;
        size_t length = 0;
        if (!Find(type, payload, length)) {
            return false;
        }
        value.assign(reinterpret_cast<const char*>(payload), length);
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_length;
};

class GenlSocket {
public:
    GenlSocket() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC)) {
        if (m_fd < 0) {
            return;
        }
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // A guard only: the kernel answers at once, but a lost answer must not stall the poll.
        timeval timeout{1, 0};
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~GenlSocket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    GenlSocket(const GenlSocket&) = delete;
    GenlSocket& operator=(const GenlSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // Sends one request with one attribute (type 0: none) and hands every answer message's
    // attributes to onMessage. False on any error answer or socket failure.
    bool Request(uint16_t family, uint16_t flags, uint8_t command, uint16_t attrType,
                 const void* attr, size_t attrLength,
                 const std::function<void(const Attributes&)>& onMessage) {
        std::vector<unsigned char> request(NLMSG_SPACE(GENL_HDRLEN + AttrSpace(attrLength)), 0);
        nlmsghdr header{};
        header.nlmsg_len = NLMSG_LENGTH(GENL_HDRLEN + (attrType != 0 ? AttrSpace(attrLength) : 0));
        header.nlmsg_type = family;
        header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
        header.nlmsg_seq = ++m_seq;
        std::memcpy(request.data(), &header, sizeof(header));
        genlmsghdr genl{};
        genl.cmd = command;
        genl.version = 1;
        std::memcpy(request.data() + NLMSG_HDRLEN, &genl, sizeof(genl));
        if (attrType != 0) {
            nlattr attribute{};
            attribute.nla_len = static_cast<uint16_t>(NLA_HDRLEN + attrLength);
            attribute.nla_type = attrType;
            unsigned char* at = request.data() + NLMSG_HDRLEN + GENL_HDRLEN;
            std::memcpy(at, &attribute, sizeof(attribute));
            std::memcpy(at + NLA_HDRLEN, attr, attrLength);
        }
        if (send(m_fd, request.data(), header.nlmsg_len, 0) !=
            static_cast<ssize_t>(header.nlmsg_len)) {
            return false;
        }
        return Receive((flags & NLM_F_DUMP) != 0, onMessage);
    }

private:
    bool Receive(bool dump, const std::function<void(const Attributes&)>& onMessage) {
        std::vector<unsigned char> buffer(kReceiveBuffer);
        for (;;) {
            const ssize_t received = recv(m_fd, buffer.data(), buffer.size(), 0);
            if (received <= 0) {
                return false;
            }
            int left = static_cast<int>(received);
            for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
                 NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_seq != m_seq) {
                    continue;
                }
                if (message->nlmsg_type == NLMSG_DONE) {
                    return true;
                }
                if (message->nlmsg_type == NLMSG_ERROR) {
                    nlmsgerr error{};
                    std::memcpy(&error, NLMSG_DATA(message), sizeof(error));
                    return error.error == 0;
                }
                if (message->nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) {
                    continue;
                }
                const unsigned char* payload =
                    static_cast<const unsigned char*>(NLMSG_DATA(message)) + GENL_HDRLEN;
                onMessage(Attributes(payload, message->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN)));
                if (!dump) {
                    return true;
                }
            }
        }
    }

    int m_fd;
    uint32_t m_seq = 0;
};

bool ResolveFamily(GenlSocket& socket, uint16_t& family) {
    static const char kName[] = NL80211_GENL_NAME;
    bool found = false;
    const bool answered = socket.Request(
        GENL_ID_CTRL, 0, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, kName, sizeof(kName),
        [&](const Attributes& attributes) {
            const unsigned char* payload = nullptr;
            size_t length = 0;
            if (attributes.Find(CTRL_ATTR_FAMILY_ID, payload, length) && length >= 2) {
                std::memcpy(&family, payload, sizeof(family));
                found = true;
            }
        });
    return answered && found;
}

bool ToInterface(const Attributes& attributes, WirelessInterface& out) {
    uint32_t index = 0;
    if (!attributes.U32(NL80211_ATTR_IFINDEX, index)) {
        return false;
    }
    WirelessInterface wlan;
    wlan.index = index;
    attributes.Bytes(NL80211_ATTR_IFNAME, wlan.name);
    wlan.name = wlan.name.substr(0, wlan.name.find('\0'));
    uint32_t type = 0;
    attributes.U32(NL80211_ATTR_IFTYPE, type);
    const bool client = type == NL80211_IFTYPE_STATION || type == NL80211_IFTYPE_P2P_CLIENT;
    wlan.connected = client && attributes.Bytes(NL80211_ATTR_SSID, wlan.ssid);
    if (!wlan.connected) {
        wlan.ssid.clear();
    }
    out = wlan;
    return true;
}

bool Query(unsigned index, bool dump, std::vector<WirelessInterface>& out) {
    GenlSocket socket;
    uint16_t family = 0;
    if (!socket.IsOpen() || !ResolveFamily(socket, family)) {
        return false;
    }
    const uint32_t wanted = index;
    return socket.Request(family, dump ? NLM_F_DUMP : 0, NL80211_CMD_GET_INTERFACE,
                          dump ? 0 : NL80211_ATTR_IFINDEX, &wanted, dump ? 0 : sizeof(wanted),
                          [&](const Attributes& attributes) {
                              WirelessInterface wlan;
                              if (ToInterface(attributes, wlan)) {
                                  out.push_back(wlan);
                              }
                          });
}

}  // namespace

bool ReadWirelessInterfaces(std::vector<WirelessInterface>& out) {
    std::vector<WirelessInterface> found;
    if (!Query(0, true, found)) {
        return false;
    }
    out = found;
    return true;
}

bool ReadWirelessInterface(unsigned index, WirelessInterface& out) {
    std::vector<WirelessInterface> found;
    if (!Query(index, false, found) || found.empty()) {
        return false;
    }
    out = found.front();
    return true;
}

}  // namespace linux_backend
}  // namespace os
