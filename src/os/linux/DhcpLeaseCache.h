// The lease files of the DHCP clients, kept between polls: a directory is listed again only
// when its stat changes, and a file read again only when its own does, so a poll on a machine
// without those clients costs one stat per lease directory instead of a probe per candidate
// name and interface.
#ifndef ORVANE_OS_LINUX_DHCPLEASECACHE_H
#define ORVANE_OS_LINUX_DHCPLEASECACHE_H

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
    explicit DhcpLeaseCache(std::string root = "") : m_root(std::move(root)) {}

    // Fills found and lease of every lookup, from one look at the lease directories.
    void Find(std::vector<LeaseLookup>& lookups);

private:
    struct Listing {
        FileStamp stamp;
        std::vector<std::string> names;
    };
    struct Content {
        FileStamp stamp;
        std::string text;
    };
    class Pass;

    const std::vector<std::string>& List(const std::string& dir);
    bool Read(const std::string& path, std::string& text);

    const std::string m_root;
    std::mutex m_mutex;
    std::map<std::string, Listing> m_listings;
    std::map<std::string, Content> m_contents;
    const std::vector<std::string> m_noNames;
};

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_DHCPLEASECACHE_H
