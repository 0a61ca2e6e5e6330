// The lease files of the DHCP clients, kept between polls: a directory is listed again only
// when its stat changes, and a file read again only when its own does, so a poll on a machine
// without those clients costs one stat per lease directory instead of a probe per candidate
// name and interface. Where inotify watches the directories (or, for one that does not exist,
// the nearest that does), a poll after which nothing there changed costs one read of its
// events instead.
#ifndef ORVANE_OS_LINUX_DHCPLEASECACHE_H
#define ORVANE_OS_LINUX_DHCPLEASECACHE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/linux/DhcpLeases.h"
#include "os/linux/FileStamp.h"

namespace os {
namespace linux_backend {

struct LeaseLookup {
    std::string iface;
    unsigned index = 0;
    std::vector<std::string> addresses;  // the interface's current IPv4 addresses
    bool found = false;
    DhcpLease lease;
};

class DhcpLeaseCache {
public:
    // root prefixes every path ("" for the real machine).
    explicit DhcpLeaseCache(std::string root = "");

    // Fills found and lease of every lookup, from one look at the lease directories. Returns
    // what names that look, for Unchanged.
    uint64_t Find(std::vector<LeaseLookup>& lookups);
    // True when the directories are watched and nothing under them changed since the Find
    // that returned generation: the same lookups would find the same leases.
    bool Unchanged(uint64_t generation);

private:
    // The lease directories of the clients.
    enum LeaseDir : size_t {
        kNetworkd,
        kNetworkManager,
        kDhclient,
        kDhclientOther,
        kDhcpcd,
        kDhcpcd5,
        kDirCount
    };
    struct Listing {
        std::string path;  // under the root, built once: every poll stats each directory
        FileStamp stamp;
        std::vector<std::string> names;
        bool looked = false;  // stat'ed at least once
    };
    struct Content {
        FileStamp stamp;
        std::string text;
    };
    class Pass;

    // inotify on the lease directories; when it cannot watch, every look stats.
    class DirectoryWatch {
    public:
        DirectoryWatch();
        ~DirectoryWatch();
        DirectoryWatch(const DirectoryWatch&) = delete;
        DirectoryWatch& operator=(const DirectoryWatch&) = delete;
        // True when nothing under the watched paths changed since the last Arm.
        bool Quiet();
        // Watches the paths anew, before the look that follows reads them.
        void Arm(const std::vector<std::string>& paths);

    private:
        int m_fd;
        bool m_armed = false;
        std::vector<int> m_watches;
    };

    const std::vector<std::string>& List(LeaseDir dir);
    bool Read(const std::string& path, std::string& text);

    const std::string m_root;
    std::mutex m_mutex;
    Listing m_listings[kDirCount];
    std::map<std::string, Content> m_contents;
    DirectoryWatch m_watch;
    bool m_trusted = false;     // this pass: nothing changed since the last one looked
    uint64_t m_generation = 0;  // counts the passes that looked again
};

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_DHCPLEASECACHE_H
