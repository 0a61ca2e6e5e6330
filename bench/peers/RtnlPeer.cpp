// The bare floor of change detection: an rtnetlink socket on the link and IPv4 address groups,
// one line per message ("<monotonic ns> <message type>"). Built by scripts/bench on its own.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {
int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

int main() {
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::perror("rtnetlink");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        ssize_t n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            continue;
        }
        const int64_t at = MonotonicNs();
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, n);
             h = NLMSG_NEXT(h, n)) {
            std::printf("%lld %s\n", static_cast<long long>(at),
                        h->nlmsg_type == RTM_NEWADDR   ? "newaddr"
                        : h->nlmsg_type == RTM_DELADDR ? "deladdr"
                                                       : "link");
        }
        std::fflush(stdout);
    }
}
