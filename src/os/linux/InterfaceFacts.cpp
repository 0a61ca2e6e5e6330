#include "os/linux/InterfaceFacts.h"

#include <iterator>

#include "os/linux/SysfsNet.h"

namespace os {
namespace linux_backend {

InterfaceFacts ReadInterfaceFacts(const std::string& dir) {
    InterfaceFacts facts;
    // The class entry links to the device's directory: its one link names the place, where
    // resolving the whole path reads a link per component (a dozen calls an interface).
    std::string place;
    if (!ReadLinkTarget(dir, place)) {
        place = RealPath(dir);  // a directory of its own, not a link
    }
    facts.busDevice = !place.empty() && place.find("/devices/virtual/") == std::string::npos &&
                      PathExists(dir + "/device");
    // Only adapters with a bus device are listed, so only theirs need the wireless test: the
    // many virtual interfaces of a host cost one call each.
    facts.wireless =
        facts.busDevice && (PathExists(dir + "/wireless") || PathExists(dir + "/phy80211"));
    return facts;
}

std::vector<InterfaceFacts> InterfaceFactsCache::Refresh(const std::vector<LinkState>& links) {
    std::vector<InterfaceFacts> out;
    out.reserve(links.size());
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_pass;
    for (const LinkState& link : links) {
        if (!IsPlainInterfaceName(link.name)) {
            out.emplace_back();
            continue;
        }
        Entry& entry = m_entries[link.index];
        if (entry.pass == 0 || entry.name != link.name || entry.arpType != link.arpType ||
            entry.hardwareAddress != link.hardwareAddress) {
            entry.name = link.name;
            entry.arpType = link.arpType;
            entry.hardwareAddress = link.hardwareAddress;
            entry.facts = ReadInterfaceFacts(NetClassDir(m_root, link.name));
        }
        entry.pass = m_pass;
        out.push_back(entry.facts);
    }
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        it = it->second.pass == m_pass ? std::next(it) : m_entries.erase(it);
    }
    return out;
}

}  // namespace linux_backend
}  // namespace os
