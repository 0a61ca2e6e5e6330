#include "os/linux/DhcpLeaseCache.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "os/linux/SysfsNet.h"

namespace os {
namespace linux_backend {
namespace {

// By LeaseDir. dhclient's own lease directories are searched in their order and then
// NetworkManager's.
constexpr const char* kDirs[] = {
    "/run/systemd/netif/leases/", "/var/lib/NetworkManager/", "/var/lib/dhcp/",
    "/var/lib/dhclient/",         "/var/lib/dhcpcd/",         "/var/lib/dhcpcd5/"};

bool HoldsAddress(const std::vector<std::string>& addresses, const DhcpLease& lease) {
    return !lease.address.empty() &&
           std::find(addresses.begin(), addresses.end(), lease.address) != addresses.end();
}

bool Contains(const std::vector<std::string>& sortedNames, const std::string& name) {
    return std::binary_search(sortedNames.begin(), sortedNames.end(), name);
}

}  // namespace

// One lookup of every interface: each directory is listed once, each file read and parsed at
// most once, and the files are indexed by interface, so that no interface scans them again.
// A directory that holds nothing costs no interface anything.
class DhcpLeaseCache::Pass {
public:
    explicit Pass(DhcpLeaseCache& cache) : m_cache(cache) {
        for (size_t i = 0; i < kDirCount; ++i) {
            m_names[i] = &m_cache.List(static_cast<LeaseDir>(i));
            m_empty = m_empty && m_names[i]->empty();
        }
        IndexInternalLeases();
        for (const LeaseDir dir : {kDhclient, kDhclientOther, kNetworkManager}) {
            for (const std::string& name : Names(dir)) {
                if (StartsWith(name, "dhclient") &&
                    (EndsWith(name, ".lease") || EndsWith(name, ".leases"))) {
                    m_dhclientFiles.emplace_back(dir, name);
                }
            }
        }
    }

    bool Find(const LeaseLookup& lookup, DhcpLease& out) {
        const std::string& iface = lookup.iface;
        if (m_empty || !IsPlainInterfaceName(iface)) {
            return false;
        }
        const std::string* text = nullptr;
        DhcpLease lease;
        // systemd-networkd
        if (!Names(kNetworkd).empty() &&
            (text = Listed(kNetworkd, std::to_string(lookup.index))) != nullptr &&
            ParseKeyValueLease(*text, lease) && HoldsAddress(lookup.addresses, lease)) {
            out = lease;
            return true;
        }
        // NetworkManager: its internal client's KEY=VALUE leases, and dhclient's when it runs one.
        const auto internal = m_internalLeases.find(iface);
        if (internal != m_internalLeases.end()) {
            for (const std::string* name : internal->second) {
                if ((text = Listed(kNetworkManager, *name)) != nullptr &&
                    ParseKeyValueLease(*text, lease) && HoldsAddress(lookup.addresses, lease)) {
                    out = lease;
                    return true;
                }
            }
        }
        // dhclient: the newest block (the last in a file) for the interface wins.
        for (DhclientFile& file : m_dhclientFiles) {
            const std::vector<DhcpLease>& leases = LeasesOf(file, iface);
            for (auto it = leases.rbegin(); it != leases.rend(); ++it) {
                if (HoldsAddress(lookup.addresses, *it)) {
                    out = *it;
                    return true;
                }
            }
        }
        // dhcpcd, under the names its versions use.
        if (Names(kDhcpcd).empty() && Names(kDhcpcd5).empty()) {
            return false;
        }
        const std::pair<LeaseDir, std::string> dhcpcd[] = {
            {kDhcpcd, iface + ".lease"},
            {kDhcpcd, "dhcpcd-" + iface + ".lease"},
            {kDhcpcd5, "dhcpcd-" + iface + ".lease"}};
        for (const auto& candidate : dhcpcd) {
            if ((text = Listed(candidate.first, candidate.second)) != nullptr &&
                ParseDhcpcdLease(*text, lease) && HoldsAddress(lookup.addresses, lease)) {
                out = lease;
                return true;
            }
        }
        return false;
    }

    bool Used(const std::string& path) const { return m_texts.count(path) != 0; }

private:
    // A dhclient lease file, parsed when an interface first asks for it.
    struct DhclientFile {
        DhclientFile(LeaseDir inDir, const std::string& inName) : dir(inDir), name(&inName) {}
        LeaseDir dir;
        const std::string* name;
        bool parsed = false;
        std::map<std::string, std::vector<DhcpLease>> leases;  // by interface
    };

    const std::vector<std::string>& Names(LeaseDir dir) const { return *m_names[dir]; }

    // NetworkManager's own leases are named "internal-<connection>-<interface>.lease". Which
    // dash ends the connection's part is not known (both parts may hold one), so a name is
    // filed under every tail that follows a dash, in listing order.
    void IndexInternalLeases() {
        static const std::string kHead = "internal-";
        static const std::string kTail = ".lease";
        for (const std::string& name : Names(kNetworkManager)) {
            if (!StartsWith(name, kHead) || !EndsWith(name, kTail)) {
                continue;
            }
            const size_t end = name.size() - kTail.size();
            for (size_t dash = kHead.size() - 1; dash != std::string::npos && dash + 1 < end;
                 dash = name.find('-', dash + 1)) {
                m_internalLeases[name.substr(dash + 1, end - dash - 1)].push_back(&name);
            }
        }
    }

    const std::vector<DhcpLease>& LeasesOf(DhclientFile& file, const std::string& iface) {
        if (!file.parsed) {
            file.parsed = true;
            if (const std::string* text = Listed(file.dir, *file.name)) {
                file.leases = ParseDhclientLeasesByInterface(*text);
            }
        }
        const auto found = file.leases.find(iface);
        return found != file.leases.end() ? found->second : m_noLeases;
    }

    // The file's text, when the directory holds that name and the file can be read.
    const std::string* Listed(LeaseDir dir, const std::string& name) {
        if (!Contains(Names(dir), name)) {
            return nullptr;
        }
        const std::string path = kDirs[dir] + name;
        auto found = m_texts.find(path);
        if (found == m_texts.end()) {
            std::string read;
            const bool ok = m_cache.Read(path, read);
            found = m_texts.emplace(path, std::make_pair(ok, std::move(read))).first;
        }
        return found->second.first ? &found->second.second : nullptr;
    }

    DhcpLeaseCache& m_cache;
    const std::vector<std::string>* m_names[kDirCount];
    bool m_empty = true;  // no lease directory holds anything
    std::map<std::string, std::pair<bool, std::string>> m_texts;
    std::map<std::string, std::vector<const std::string*>> m_internalLeases;  // by interface
    std::vector<DhclientFile> m_dhclientFiles;  // in the order they are searched
    const std::vector<DhcpLease> m_noLeases;
};

uint64_t DhcpLeaseCache::Find(std::vector<LeaseLookup>& lookups) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trusted = m_watch.Quiet();
    if (!m_trusted) {
        ++m_generation;
        std::vector<std::string> paths;
        for (const Listing& listing : m_listings) {
            paths.push_back(listing.path);
        }
        m_watch.Arm(paths);
    }
    Pass pass(*this);
    for (LeaseLookup& lookup : lookups) {
        lookup.found = pass.Find(lookup, lookup.lease);
        if (!lookup.found) {
            lookup.lease = DhcpLease();
        }
    }
    // Files no lookup needed any more (a lease of an interface that went away) are let go.
    for (auto it = m_contents.begin(); it != m_contents.end();) {
        it = pass.Used(it->first) ? std::next(it) : m_contents.erase(it);
    }
    return m_generation;
}

bool DhcpLeaseCache::Unchanged(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once it has seen a change the watch stays unquiet until the next Find looks again.
    return m_generation == generation && m_watch.Quiet();
}

DhcpLeaseCache::DhcpLeaseCache(std::string root) : m_root(std::move(root)) {
    static_assert(sizeof(kDirs) / sizeof(kDirs[0]) == kDirCount, "a path for every directory");
    for (size_t i = 0; i < kDirCount; ++i) {
        m_listings[i].path = m_root + kDirs[i];
    }
}

// Stat before reading: a change after the stat leaves a stamp that differs next time.
const std::vector<std::string>& DhcpLeaseCache::List(LeaseDir dir) {
    Listing& listing = m_listings[dir];
    if (m_trusted && listing.looked) {
        return listing.names;
    }
    listing.looked = true;
    FileStamp stamp;
    if (!ReadFileStamp(listing.path, stamp)) {
        listing.stamp = FileStamp();
        listing.names.clear();
        return listing.names;
    }
    if (!listing.stamp.settled || listing.stamp != stamp) {
        listing.stamp = stamp;
        listing.names = ListDirectory(listing.path);
    }
    return listing.names;
}

bool DhcpLeaseCache::Read(const std::string& path, std::string& text) {
    if (m_trusted) {
        const auto kept = m_contents.find(path);
        if (kept != m_contents.end()) {
            text = kept->second.text;
            return true;
        }
    }
    FileStamp stamp;
    if (!ReadFileStamp(m_root + path, stamp)) {
        m_contents.erase(path);
        return false;
    }
    const auto found = m_contents.find(path);
    if (found != m_contents.end() && found->second.stamp.settled && found->second.stamp == stamp) {
        text = found->second.text;
        return true;
    }
    if (!ReadTextFile(m_root + path, text)) {
        m_contents.erase(path);
        return false;
    }
    m_contents[path] = Content{stamp, text};
    return true;
}

namespace {

// What changes a directory's listing or the files in it, or the directory itself.
constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF;

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path itself when it is a directory, else the nearest ancestor that is.
std::string NearestDirectory(std::string path) {
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    while (!path.empty() && !IsDirectory(path)) {
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return path.empty() ? "/" : path;
}

}  // namespace

DhcpLeaseCache::DirectoryWatch::DirectoryWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

DhcpLeaseCache::DirectoryWatch::~DirectoryWatch() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool DhcpLeaseCache::DirectoryWatch::Quiet() {
    if (m_fd < 0 || !m_armed) {
        return false;
    }
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = read(m_fd, events, sizeof(events));
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof(event));
            // A watch let go of by Arm says nothing; everything else is a change (or the
            // queue overflowed).
            if (event.mask != IN_IGNORED) {
                m_armed = false;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return m_armed;
    }
}

void DhcpLeaseCache::DirectoryWatch::Arm(const std::vector<std::string>& paths) {
    if (m_fd < 0) {
        return;
    }
    for (const int watch : m_watches) {
        inotify_rm_watch(m_fd, watch);
    }
    m_watches.clear();
    m_armed = true;
    for (const std::string& path : paths) {
        // A directory that does not exist yet appears in its nearest ancestor.
        const int watch =
            inotify_add_watch(m_fd, NearestDirectory(path).c_str(), kDirectoryEvents | IN_ONLYDIR);
        if (watch < 0) {
            m_armed = false;  // out of watches: stat every time
            continue;
        }
        m_watches.push_back(watch);
    }
}

}  // namespace linux_backend
}  // namespace os
