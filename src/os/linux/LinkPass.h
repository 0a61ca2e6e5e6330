// What one pass over the adapter table read, kept on the thread that read it: the monitor asks
// for the operational states, the names and the physical-adapter test right after the
// adapters, and the same dump answers them instead of a read of their own each.
#ifndef ORVANE_OS_LINUX_LINKPASS_H
#define ORVANE_OS_LINUX_LINKPASS_H

#include <string>
#include <vector>

#include "os/linux/DhcpLeaseCache.h"
#include "os/linux/InterfaceFacts.h"
#include "os/linux/LinkList.h"

namespace os {
namespace linux_backend {

struct LinkPass {
    std::vector<LinkState> links;
    std::vector<InterfaceFacts> facts;  // one per link
    std::vector<LeaseLookup> leases;    // one per link

    // The position of the link of that name or index; npos when the pass has none.
    size_t Find(const std::string& name) const;
    size_t Find(unsigned index) const;
    static constexpr size_t npos = static_cast<size_t>(-1);
};

// Replaces this thread's pass.
void KeepPass(LinkPass pass);

// This thread's pass while it is fresh (taken within the last 50 ms), nullptr otherwise: a
// caller that asks later, or alone, reads for itself.
const LinkPass* RecentPass();

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_LINKPASS_H
