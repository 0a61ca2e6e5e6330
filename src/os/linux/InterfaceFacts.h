// The sysfs facts of a network interface that hold for as long as the interface exists:
// whether it is wireless, whether a bus device backs it. The cache reads them once
// per interface, so a poll does not walk the same sysfs links every cycle.
#ifndef ORVANE_OS_LINUX_INTERFACEFACTS_H
#define ORVANE_OS_LINUX_INTERFACEFACTS_H

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/linux/LinkList.h"

namespace os {
namespace linux_backend {

struct InterfaceFacts {
    // With a bus device: has a wireless or phy80211 entry. Without one the adapter is not
    // listed, and its entry is not looked for.
    bool wireless = false;
    bool busDevice = false;  // resolves outside devices/virtual and has a device link
};

// The facts as sysfs tells them now; dir is the interface's class directory.
InterfaceFacts ReadInterfaceFacts(const std::string& dir);

class InterfaceFactsCache {
public:
    // root prefixes every path ("" for the real machine).
    explicit InterfaceFactsCache(std::string root = "") : m_root(std::move(root)) {}

    // The facts of each link, in order. A link keeps what was read for it while its name,
    // index, link type and hardware address stay: the kernel hands out indices in turn, so an
    // interface that goes and comes back under its name has a new one. Links not in this list
    // are forgotten.
    std::vector<InterfaceFacts> Refresh(const std::vector<LinkState>& links);

private:
    struct Entry {
        uint64_t pass = 0;  // the last pass that listed it; 0 while new
        std::string name;
        unsigned arpType = 0;
        std::vector<uint8_t> hardwareAddress;
        InterfaceFacts facts;
    };

    const std::string m_root;
    std::mutex m_mutex;
    // By index: a number hashes for less than a name, and names the link as well (with the
    // rest compared).
    std::unordered_map<unsigned, Entry> m_entries;
    uint64_t m_pass = 0;
};

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_INTERFACEFACTS_H
