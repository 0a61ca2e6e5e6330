// The links and IPv4 addresses of one network namespace, exactly as ReadLinks lists them, kept
// from rtnetlink's notifications after one dump, and the default gateways, read again only when
// a notification may have changed them (a route's, a link's, an address's or a nexthop
// object's: routes through one change and go with it unannounced). A notification the picture
// cannot follow exactly (a new link, a link without a hardware address, a second address whose
// place among the others the kernel decides, lost messages) puts it out of step, and the next read
// dumps again. So a cycle after a change costs no dump, only the notification that announced it.
// A read waits briefly for the second message of a change that makes two (a veth end and its
// peer's carrier), so that it never gives a list the kernel is only passing through.
#ifndef ORVANE_OS_LINUX_LINKMIRROR_H
#define ORVANE_OS_LINUX_LINKMIRROR_H

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "os/linux/LinkList.h"
#include "os/linux/Netlink.h"
#include "os/linux/RouteTable.h"

namespace os {
namespace linux_backend {

class LinkMirror {
public:
    enum class Effect { None, Changed, OutOfStep };

    // Subscribed in the calling thread's network namespace; null when that fails.
    static std::shared_ptr<LinkMirror> Open();
    // Takes the socket (-1: none, for tests that feed messages themselves).
    explicit LinkMirror(int socket);
    ~LinkMirror();
    LinkMirror(const LinkMirror&) = delete;
    LinkMirror& operator=(const LinkMirror&) = delete;

    int Socket() const { return m_socket; }

    // Follows what the kernel queued. True when what a cycle reads changed since the last read,
    // or must be read again.
    bool Drain();
    // The links now (what is queued followed first; dumped again when out of step). False
    // when the dumps fail. generation: names the picture read, for Unchanged.
    bool Links(std::vector<LinkState>& out, uint64_t* generation = nullptr);
    // True when what is queued changes nothing, and the links and gateways are still what the
    // read that gave generation took (with the gateways read after it): a polling cycle then
    // has nothing to read.
    bool Unchanged(uint64_t generation);
    // The default gateways, as ReadDefaultGateways gives them.
    std::shared_ptr<const GatewayMap> Gateways();

    // Takes a dump's list as the picture, and follows one notification on it: for tests.
    void Reset(std::vector<LinkState> links);
    Effect Apply(const nlmsghdr& message);
    bool InStep() const;

private:
    bool DrainLocked();
    bool DrainQueue();
    void Touch();
    Effect ApplyLocked(const nlmsghdr& message);
    Effect ApplyLink(const nlmsghdr& message);
    Effect ApplyAddress(const nlmsghdr& message, bool added);
    // The link's IPv4 addresses read again, in the kernel's order: one small dump of that
    // link alone. False when it cannot be asked.
    bool RereadAddresses(LinkState& link);
    // Both ends of a veth pair are in the picture and only one is up.
    bool PairUnsettledLocked() const;
    // Follows what comes until every pair agrees, for a short while on the seam's clock.
    void AwaitPairsLocked();
    void ResetLocked(std::vector<LinkState> links);
    Effect LoseStep();
    void Reindex();

    static constexpr unsigned kBatch = 8;
    struct Batch {
        alignas(nlmsghdr) unsigned char datagrams[kBatch][8192];
        iovec vectors[kBatch];
        mmsghdr headers[kBatch];
    };

    const int m_socket;
    std::unique_ptr<Batch> m_batch;  // made at the first drain
    mutable std::mutex m_mutex;
    bool m_inStep = false;
    // Something was followed that no read has shown yet: the next Drain says so.
    bool m_unread = false;
    uint64_t m_generation = 0;       // a new one, unique in the process, at every change
    std::vector<LinkState> m_links;  // in list order
    // By place in m_links: listed by a hardware address rather than by an address, which
    // the picture does not follow (its place depends on addresses of every family).
    std::vector<bool> m_hasHardwareAddress;
    std::unordered_map<unsigned, size_t> m_places;  // index -> place in m_links
    bool m_routesStale = true;
    bool m_pairWaited = false;  // a pair still disagreed after the wait: not waited for again
    RouteReader m_routes;       // its socket opened by the first read
    std::unique_ptr<NetlinkSocket> m_requests;  // likewise
    std::vector<unsigned> m_toReread;           // links whose addresses are asked for
    std::shared_ptr<const GatewayMap> m_gateways;
};

// The watch whose picture the calling thread's adapter reads use: set by its wait, null for a
// thread that never waited on a live one.
void BindToThisThread(const std::shared_ptr<LinkMirror>& mirror);
std::shared_ptr<LinkMirror> MirrorOfThisThread();

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_LINKMIRROR_H
