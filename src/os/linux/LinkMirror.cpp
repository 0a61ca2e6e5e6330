#include "os/linux/LinkMirror.h"

#include <errno.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "os/Clock.h"
#include "os/linux/AddressText.h"

namespace os {
namespace linux_backend {
namespace {

// Room for a storm's notifications between two cycles; the system may grant less, and what
// overflows puts the picture out of step.
constexpr int kReceiveBuffer = 1 << 20;

// How long a read waits for the second message of a change that makes two: a veth end's own
// comes at once, its peer's carrier a moment later, from the kernel's link watch.
constexpr auto kPairSettle = std::chrono::milliseconds(100);

thread_local std::weak_ptr<LinkMirror> t_mirror;
std::atomic<uint64_t> s_generations{0};

// The notifications a cycle answers, when the picture cannot tell what they changed.
bool IsRelevant(const nlmsghdr& message) {
    switch (message.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR:
        // A route through a nexthop object changes or goes with it, unannounced.
        case RTM_NEWNEXTHOP:
        case RTM_DELNEXTHOP:
            return true;
        case RTM_NEWROUTE:
        case RTM_DELROUTE: {
            rtmsg route;
            if (message.nlmsg_len < NLMSG_LENGTH(sizeof(route))) {
                return false;
            }
            std::memcpy(&route, NLMSG_DATA(&message), sizeof(route));
            return route.rtm_family == AF_INET && route.rtm_dst_len == 0;
        }
        default:
            return false;
    }
}

bool SameLink(const LinkState& a, const LinkState& b) {
    return a.name == b.name && a.arpType == b.arpType && a.flags == b.flags &&
           a.hardwareAddress == b.hardwareAddress && a.hasOperState == b.hasOperState &&
           a.operState == b.operState && a.peer == b.peer;
}

bool OperUp(const LinkState& link) {
    return link.hasOperState && link.operState == IF_OPER_UP;
}

}  // namespace

std::shared_ptr<LinkMirror> LinkMirror::Open() {
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0) {
        return nullptr;
    }
    (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof(kReceiveBuffer));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(s);
        return nullptr;
    }
    // Beyond the bind's 32 groups. A kernel without nexthop objects refuses it, and has no
    // routes through them.
    const int nexthops = RTNLGRP_NEXTHOP;
    (void)setsockopt(s, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &nexthops, sizeof(nexthops));
    return std::make_shared<LinkMirror>(s);
}

LinkMirror::LinkMirror(int socket) : m_socket(socket) {}

LinkMirror::~LinkMirror() {
    if (m_socket >= 0) {
        close(m_socket);
    }
}

bool LinkMirror::Drain() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool changed = DrainLocked() || m_unread;
    m_unread = false;
    return changed;
}

bool LinkMirror::DrainLocked() {
    const bool changed = DrainQueue();
    for (size_t i = 0; i < m_toReread.size() && m_inStep; ++i) {
        const auto found = m_places.find(m_toReread[i]);
        if (found != m_places.end() && !RereadAddresses(m_links[found->second])) {
            LoseStep();  // which lets go of the rest
        }
    }
    m_toReread.clear();
    if (changed) {
        Touch();
    }
    return changed;
}

void LinkMirror::Touch() {
    m_generation = ++s_generations;
}

bool LinkMirror::Unchanged(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    DrainLocked();
    return m_inStep && !m_unread && !m_routesStale && m_gateways && m_generation == generation;
}

bool LinkMirror::DrainQueue() {
    if (m_socket < 0) {
        return false;
    }
    if (!m_batch) {
        m_batch = std::make_unique<Batch>();
    }
    Batch& batch = *m_batch;
    bool changed = false;
    for (;;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            batch.vectors[i] = {batch.datagrams[i], sizeof(batch.datagrams[i])};
            batch.headers[i] = {};
            batch.headers[i].msg_hdr.msg_iov = &batch.vectors[i];
            batch.headers[i].msg_hdr.msg_iovlen = 1;
        }
        // Several datagrams a call: a change comes with its routes' notifications.
        const int n = recvmmsg(m_socket, batch.headers, kBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOBUFS) {  // the queue overflowed: notifications were lost
                LoseStep();
                changed = true;
                continue;
            }
            return changed;
        }
        for (int i = 0; i < n; ++i) {
            if ((batch.headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                LoseStep();
                changed = true;
                continue;
            }
            int length = static_cast<int>(batch.headers[i].msg_len);
            for (auto* h = reinterpret_cast<const nlmsghdr*>(batch.datagrams[i]);
                 NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
                if (!m_inStep) {
                    changed = IsRelevant(*h) || changed;
                } else if (ApplyLocked(*h) != Effect::None) {
                    changed = true;
                }
            }
        }
        if (n < static_cast<int>(kBatch)) {
            return changed;  // the queue was empty
        }
    }
}

bool LinkMirror::Links(std::vector<LinkState>& out, uint64_t* generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    DrainLocked();
    AwaitPairsLocked();
    if (!m_inStep) {
        // ReadLinks already dumps again while the table changes under it.
        std::vector<LinkState> fresh;
        if (!ReadLinks(fresh, m_links.size())) {
            return false;
        }
        ResetLocked(fresh);
        // What came during the dump may be older or newer than it: each notification carries
        // its link's or address's whole state, so followed in order they end where the table is.
        DrainLocked();
        AwaitPairsLocked();
        if (!m_inStep) {
            // The table keeps changing: the dump is the answer, and the next read dumps again.
            // What was followed meanwhile may be newer than it, so a cycle must follow.
            out = std::move(fresh);
            m_unread = true;
            Touch();
            if (generation != nullptr) {
                *generation = m_generation;
            }
            return true;
        }
    }
    out = m_links;
    if (generation != nullptr) {
        *generation = m_generation;
    }
    return true;
}

std::shared_ptr<const GatewayMap> LinkMirror::Gateways() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_routesStale || !m_gateways) {
        GatewayMap gateways;
        // A failed read is tried again by the next one.
        m_routesStale = !m_routes.Read(gateways);
        m_gateways = std::make_shared<const GatewayMap>(std::move(gateways));
    }
    return m_gateways;
}

bool LinkMirror::PairUnsettledLocked() const {
    for (const LinkState& link : m_links) {
        if (link.peer == 0) {
            continue;
        }
        const auto found = m_places.find(link.peer);
        if (found != m_places.end() && m_links[found->second].peer == link.index &&
            OperUp(m_links[found->second]) != OperUp(link)) {
            return true;
        }
    }
    return false;
}

void LinkMirror::AwaitPairsLocked() {
    // The two ends of a pair share one carrier: an end up beside one down is a list the
    // kernel is about to leave, once its peer's message comes. Waited for once per change, so
    // a pair that stays that way (an end held dormant) costs one wait.
    if (m_socket < 0 || m_pairWaited || !m_inStep || !PairUnsettledLocked()) {
        return;
    }
    const std::shared_ptr<Clock> clock = Get<Clock>();
    const Clock::TimePoint deadline = clock->Now() + kPairSettle;
    while (m_inStep && PairUnsettledLocked()) {
        pollfd fd{m_socket, POLLIN, 0};
        if (clock->Poll(&fd, 1, deadline) <= 0) {
            m_pairWaited = true;
            return;
        }
        DrainLocked();
    }
}

void LinkMirror::Reset(std::vector<LinkState> links) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ResetLocked(std::move(links));
}

LinkMirror::Effect LinkMirror::Apply(const nlmsghdr& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_inStep) {
        return Effect::OutOfStep;
    }
    const Effect effect = ApplyLocked(message);
    if (effect != Effect::None) {
        Touch();
    }
    return effect;
}

bool LinkMirror::InStep() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inStep;
}

void LinkMirror::ResetLocked(std::vector<LinkState> links) {
    m_links = std::move(links);
    m_hasHardwareAddress.assign(m_links.size(), false);
    for (size_t i = 0; i < m_links.size(); ++i) {
        m_hasHardwareAddress[i] = !m_links[i].hardwareAddress.empty();
    }
    Reindex();
    m_inStep = true;
    m_routesStale = true;
    m_pairWaited = false;
    m_toReread.clear();
    Touch();
}

void LinkMirror::Reindex() {
    m_places.clear();
    m_places.reserve(m_links.size());
    for (size_t i = 0; i < m_links.size(); ++i) {
        m_places.emplace(m_links[i].index, i);
    }
}

LinkMirror::Effect LinkMirror::LoseStep() {
    m_inStep = false;
    m_routesStale = true;
    m_toReread.clear();
    Touch();
    return Effect::OutOfStep;
}

LinkMirror::Effect LinkMirror::ApplyLocked(const nlmsghdr& message) {
    switch (message.nlmsg_type) {
        case RTM_NEWLINK:
            return ApplyLink(message);
        case RTM_DELLINK: {
            if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
                return Effect::None;
            }
            ifinfomsg info;
            std::memcpy(&info, NLMSG_DATA(&message), sizeof(info));
            const auto found = m_places.find(static_cast<unsigned>(info.ifi_index));
            if (found == m_places.end()) {
                return Effect::None;
            }
            // The others keep their order.
            m_links.erase(m_links.begin() + static_cast<std::ptrdiff_t>(found->second));
            m_hasHardwareAddress.erase(m_hasHardwareAddress.begin() +
                                       static_cast<std::ptrdiff_t>(found->second));
            Reindex();
            m_routesStale = true;
            return Effect::Changed;
        }
        case RTM_NEWADDR:
            return ApplyAddress(message, true);
        case RTM_DELADDR:
            return ApplyAddress(message, false);
        case RTM_NEWNEXTHOP:
        case RTM_DELNEXTHOP:
            m_routesStale = true;
            return Effect::Changed;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (!IsRelevant(message)) {
                return Effect::None;
            }
            m_routesStale = true;
            return Effect::Changed;
        default:
            return Effect::None;
    }
}

LinkMirror::Effect LinkMirror::ApplyLink(const nlmsghdr& message) {
    LinkState link;
    bool hasHardwareAddress = false;
    if (!ParseLink(message, link, hasHardwareAddress)) {
        return Effect::None;  // the dump leaves it out too
    }
    const auto found = m_places.find(link.index);
    if (found == m_places.end() || !hasHardwareAddress || !m_hasHardwareAddress[found->second]) {
        return LoseStep();
    }
    LinkState& known = m_links[found->second];
    if (SameLink(known, link)) {
        return Effect::None;  // an MTU, a counter, another family's facts: routes stay
    }
    // A link going down or losing its carrier takes routes with it, unannounced.
    m_routesStale = true;
    m_pairWaited = false;
    link.ipv4 = std::move(known.ipv4);
    link.ipv4Keys = std::move(known.ipv4Keys);
    known = std::move(link);
    return Effect::Changed;
}

LinkMirror::Effect LinkMirror::ApplyAddress(const nlmsghdr& message, bool added) {
    ParsedAddress address;
    if (!ParseAddress(message, address)) {
        return Effect::None;  // names no address: lists nothing
    }
    const auto found = m_places.find(address.index);
    if (found == m_places.end()) {
        // An address lists a link that had none; a link without a place loses nothing.
        return added ? LoseStep() : Effect::None;
    }
    if (!m_hasHardwareAddress[found->second]) {
        return LoseStep();
    }
    if (address.family != AF_INET || address.length != 4) {
        return Effect::None;
    }
    if (!added) {
        // Removing an address may take routes with it, unannounced.
        m_routesStale = true;
    }
    if (std::find(m_toReread.begin(), m_toReread.end(), address.index) != m_toReread.end()) {
        return Effect::None;  // the link's addresses are read once the queue is drained
    }
    LinkState& link = m_links[found->second];
    const uint64_t key = AddressKey(address);
    const auto at = std::find(link.ipv4Keys.begin(), link.ipv4Keys.end(), key);
    const bool present = at != link.ipv4Keys.end();
    if (present == added) {
        return Effect::None;  // as it was: a lifetime or flags update, or already followed
    }
    // Where the kernel places an address among others, and which one it promotes when one
    // goes, is its own business: it is asked, for this link alone, once what is queued is
    // drained (a storm on the link asks once). What is queued after that finds its change
    // already made.
    if (link.ipv4Keys.size() > (added ? 0u : 1u)) {
        if (m_socket < 0) {
            return LoseStep();  // a picture fed by hand has no kernel of its own to ask
        }
        m_toReread.push_back(address.index);
        return Effect::Changed;
    }
    if (added) {
        link.ipv4.push_back(Ipv4Text(address.local));
        link.ipv4Keys.push_back(key);
    } else {
        link.ipv4.clear();
        link.ipv4Keys.clear();
    }
    return Effect::Changed;
}

bool LinkMirror::RereadAddresses(LinkState& link) {
    if (!m_requests) {
        m_requests = std::make_unique<NetlinkSocket>(NETLINK_ROUTE);
        if (!m_requests->FilterDumps()) {
            m_requests.reset();
            return false;
        }
    }
    ifaddrmsg request{};
    request.ifa_family = AF_INET;
    request.ifa_index = link.index;
    std::vector<unsigned char> body(sizeof(request));
    std::memcpy(body.data(), &request, sizeof(request));
    std::vector<std::string> texts;
    std::vector<uint64_t> keys;
    bool others = false;  // the filter was not applied after all
    const bool read =
        m_requests->Request(RTM_GETADDR, NLM_F_DUMP, body, [&](const nlmsghdr& message) {
            ParsedAddress address;
            if (message.nlmsg_type != RTM_NEWADDR || !ParseAddress(message, address)) {
                return;
            }
            if (address.index != link.index) {
                others = true;
            } else if (address.family == AF_INET && address.length == 4) {
                texts.push_back(Ipv4Text(address.local));
                keys.push_back(AddressKey(address));
            }
        });
    if (!read || others || m_requests->Interrupted()) {
        m_requests.reset();
        return false;
    }
    link.ipv4 = std::move(texts);
    link.ipv4Keys = std::move(keys);
    return true;
}

void BindToThisThread(const std::shared_ptr<LinkMirror>& mirror) {
    t_mirror = mirror;
}

std::shared_ptr<LinkMirror> MirrorOfThisThread() {
    return t_mirror.lock();
}

}  // namespace linux_backend
}  // namespace os
