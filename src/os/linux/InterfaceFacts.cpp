#include "os/linux/InterfaceFacts.h"

#include "os/linux/SysfsNet.h"

namespace os {
namespace linux_backend {

InterfaceFacts ReadInterfaceFacts(const std::string& dir) {
    InterfaceFacts facts;
    facts.wireless = PathExists(dir + "/wireless") || PathExists(dir + "/phy80211");
    const std::string resolved = RealPath(dir);
    facts.busDevice = !resolved.empty() &&
                      resolved.find("/devices/virtual/") == std::string::npos &&
                      PathExists(dir + "/device");
    return facts;
}

std::vector<InterfaceFacts> InterfaceFactsCache::Refresh(const std::vector<LinkState>& links) {
    std::vector<InterfaceFacts> out;
    out.reserve(links.size());
    std::map<std::string, Entry> kept;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const LinkState& link : links) {
        if (!IsPlainInterfaceName(link.name)) {
            out.emplace_back();
            continue;
        }
        const auto found = m_entries.find(link.name);
        if (found != m_entries.end() && found->second.index == link.index &&
            found->second.arpType == link.arpType &&
            found->second.hardwareAddress == link.hardwareAddress) {
            out.push_back(found->second.facts);
            kept.insert(*found);
            continue;
        }
        Entry entry;
        entry.index = link.index;
        entry.arpType = link.arpType;
        entry.hardwareAddress = link.hardwareAddress;
        entry.facts = ReadInterfaceFacts(NetClassDir(m_root, link.name));
        out.push_back(entry.facts);
        kept[link.name] = entry;
    }
    m_entries.swap(kept);
    return out;
}

}  // namespace linux_backend
}  // namespace os
