// The wireless interfaces of the calling thread's network namespace, over nl80211 (generic
// netlink): their names and, for a station that is connected, the SSID in use.
#ifndef ORVANE_OS_LINUX_NL80211_H
#define ORVANE_OS_LINUX_NL80211_H

#include <string>
#include <vector>

namespace os {
namespace linux_backend {

struct WirelessInterface {
    unsigned index = 0;
    std::string name;
    bool connected = false;  // a station (or P2P client) with an SSID in use
    std::string ssid;        // raw bytes
};

// False when there is no nl80211 to ask (no wireless stack, no netlink).
bool ReadWirelessInterfaces(std::vector<WirelessInterface>& out);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_NL80211_H
