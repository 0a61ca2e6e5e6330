// The sysfs facts of a network interface that hold for as long as the interface exists: its
// link type, whether it is wireless, whether a bus device backs it. They are read once per
// interface and kept while its sysfs entry and index stay the same, so a poll does not walk
// the same links every cycle.
#ifndef ORVANE_OS_LINUX_INTERFACEFACTS_H
#define ORVANE_OS_LINUX_INTERFACEFACTS_H

#include <map>
#include <mutex>
#include <string>

#include "os/linux/FileStamp.h"

namespace os {
namespace linux_backend {

struct InterfaceFacts {
    bool wireless = false;  // has a wireless or phy80211 entry
    bool hasArpType = false;
    unsigned long arpType = 0;  // ARPHRD_*, when hasArpType
    bool busDevice = false;     // resolves outside devices/virtual and has a device link
};

// The facts as sysfs tells them now; dir is the interface's class directory.
InterfaceFacts ReadInterfaceFacts(const std::string& dir);

class InterfaceFactsCache {
public:
    // root prefixes every path ("" for the real machine).
    explicit InterfaceFactsCache(std::string root = "") : m_root(std::move(root)) {}

    // index: the interface index where the caller knows it, 0 otherwise. An interface that
    // went away and came back under the same name has a new sysfs entry (and index), so it
    // is read afresh.
    InterfaceFacts Get(const std::string& name, unsigned index);

private:
    struct Entry {
        FileStamp stamp;
        unsigned index = 0;
        InterfaceFacts facts;
    };

    void DropVanished();

    const std::string m_root;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_INTERFACEFACTS_H
