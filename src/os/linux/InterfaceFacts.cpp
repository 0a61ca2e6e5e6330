#include "os/linux/InterfaceFacts.h"

#include "os/linux/SysfsNet.h"

namespace os {
namespace linux_backend {
namespace {

// Names seen over time (virtual links come and go); past this many, the gone ones are dropped.
constexpr size_t kPruneAbove = 64;

}  // namespace

InterfaceFacts ReadInterfaceFacts(const std::string& dir) {
    InterfaceFacts facts;
    facts.wireless = PathExists(dir + "/wireless") || PathExists(dir + "/phy80211");
    facts.hasArpType = ReadNumber(dir + "/type", facts.arpType);
    const std::string resolved = RealPath(dir);
    facts.busDevice = !resolved.empty() &&
                      resolved.find("/devices/virtual/") == std::string::npos &&
                      PathExists(dir + "/device");
    return facts;
}

InterfaceFacts InterfaceFactsCache::Get(const std::string& name, unsigned index) {
    const std::string dir = NetClassDir(m_root, name);
    FileStamp stamp;
    // The entry's inode, not its times: sysfs may give a link new times when it drops and
    // rebuilds the inode, but never the number of a link that still exists.
    if (!ReadFileStamp(dir, false, stamp)) {
        return ReadInterfaceFacts(dir);  // nothing to key on; what it reads now is the answer
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(name);
    if (found != m_entries.end() && found->second.stamp.SameObject(stamp) &&
        found->second.index == index) {
        return found->second.facts;
    }
    Entry entry;
    entry.stamp = stamp;
    entry.index = index;
    entry.facts = ReadInterfaceFacts(dir);
    m_entries[name] = entry;
    if (m_entries.size() > kPruneAbove) {
        DropVanished();
    }
    return entry.facts;
}

void InterfaceFactsCache::DropVanished() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        FileStamp stamp;
        if (!ReadFileStamp(NetClassDir(m_root, it->first), false, stamp) ||
            !stamp.SameObject(it->second.stamp)) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace linux_backend
}  // namespace os
