/*
 * Lists wireless interfaces with two requests over one socket. The kernel assigns nl80211's
 * message type at run time, so the generic netlink controller is first asked for it by name; that
 * number then addresses the interface dump. Answer messages pass through GenlRequest as attribute
 * lists, and ToInterface turns them into entries.
 */
#include "os/linux/Nl80211.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "os/linux/Netlink.h"

namespace os {
namespace linux_backend {
namespace {

// Room for one attribute with its header and padding: a 5-byte payload needs 4 + 5 = 9, rounded up
// to 12.
constexpr size_t AttrSpace(size_t payload) {
    return NLA_ALIGN(NLA_HDRLEN + payload);
}

// One generic netlink request: the command, and one attribute unless attrType is 0. Hands the
// attributes of every answer message to onMessage.
bool GenlRequest(NetlinkSocket& socket, uint16_t family, uint16_t flags, uint8_t command,
                 uint16_t attrType, const void* attr, size_t attrLength,
                 const std::function<void(const NetlinkAttributes&)>& onMessage) {
    std::vector<unsigned char> body(GENL_HDRLEN + (attrType != 0 ? AttrSpace(attrLength) : 0), 0);
    genlmsghdr genl{};
    genl.cmd = command;
    genl.version = 1;
    std::memcpy(body.data(), &genl, sizeof(genl));
    if (attrType != 0) {
        nlattr attribute{};
        // The length counts header and payload but not the padding, which stays zero from the
        // body's initial fill.
        attribute.nla_len = static_cast<uint16_t>(NLA_HDRLEN + attrLength);
        attribute.nla_type = attrType;
        std::memcpy(body.data() + GENL_HDRLEN, &attribute, sizeof(attribute));
        std::memcpy(body.data() + GENL_HDRLEN + NLA_HDRLEN, attr, attrLength);
    }
    return socket.Request(family, flags, body, [&](const nlmsghdr& message) {
        // An answer too short for the generic header is skipped without failing the request.
        if (message.nlmsg_len >= NLMSG_LENGTH(GENL_HDRLEN)) {
            onMessage(NetlinkAttributes::Of(message, GENL_HDRLEN));
        }
    });
}

bool ResolveFamily(NetlinkSocket& socket, uint16_t& family) {
    static const char kName[] = NL80211_GENL_NAME;
    bool found = false;
    const bool answered =
        GenlRequest(socket, GENL_ID_CTRL, 0, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, kName,
                    sizeof(kName), [&](const NetlinkAttributes& attributes) {
                        const unsigned char* payload = nullptr;
                        size_t length = 0;
                        if (attributes.Find(CTRL_ATTR_FAMILY_ID, payload, length) && length >= 2) {
                            std::memcpy(&family, payload, sizeof(family));
                            found = true;
                        }
                    });
    // Both are needed: a request can succeed without an answer that carried the family number.
    return answered && found;
}

bool ToInterface(const NetlinkAttributes& attributes, WirelessInterface& out) {
    uint32_t index = 0;
    // The index is required, so an entry that has no network device behind it, such as a P2P
    // device, is left out.
    if (!attributes.U32(NL80211_ATTR_IFINDEX, index)) {
        return false;
    }
    WirelessInterface wlan;
    wlan.index = index;
    attributes.String(NL80211_ATTR_IFNAME, wlan.name);
    uint32_t type = 0;
    // A missing type leaves 0, the unspecified type, which is not a client and so counts as not
    // connected.
    attributes.U32(NL80211_ATTR_IFTYPE, type);
    const bool client = type == NL80211_IFTYPE_STATION || type == NL80211_IFTYPE_P2P_CLIENT;
    // An access point also reports an SSID, but that is the network it offers, hence the client
    // test first. Bytes is used because an SSID may contain zero bytes, where String would cut it.
    wlan.connected = client && attributes.Bytes(NL80211_ATTR_SSID, wlan.ssid);
    if (!wlan.connected) {
        wlan.ssid.clear();
    }
    out = wlan;
    return true;
}

}  // namespace

bool ReadWirelessInterfaces(std::vector<WirelessInterface>& out) {
    NetlinkSocket socket(NETLINK_GENERIC);
    uint16_t family = 0;
    if (!socket.IsOpen() || !ResolveFamily(socket, family)) {
        return false;
    }
    std::vector<WirelessInterface> found;
    if (!GenlRequest(socket, family, NLM_F_DUMP, NL80211_CMD_GET_INTERFACE, 0, nullptr, 0,
                     [&](const NetlinkAttributes& attributes) {
                         WirelessInterface wlan;
                         if (ToInterface(attributes, wlan)) {
                             found.push_back(wlan);
                         }
                     })) {
        return false;
    }
    // The caller's list is replaced only after the complete dump, so a failure halfway leaves it
    // unchanged. A true result with an empty list means there are no interfaces to report.
    out = found;
    return true;
}

}  // namespace linux_backend
}  // namespace os
