// The bare floors of change detection and polling: rtnetlink and the route file, nothing else.
// Built by scripts/bench on its own. Lines "<monotonic ns> <process cpu ns> <tag>", the first
// "ready"; end of stdin ends the program.
//   RtnlPeer follow IFACE  parses each link and address notification (both families) and
//                          reports an address added to or removed from IFACE ("new:IP",
//                          "del:IP"), as a listener that follows the notifications does
//   RtnlPeer dump IFACE    on each wake-up dumps links and addresses afresh and reports IFACE's
//                          first IPv4 address ("-" for none), as a listener that dumps does
//   RtnlPeer paced IFACE   the following listener under the SDK's rate policy: the first
//                          notification after a quiet spell is answered at once; later answers
//                          start at least 100 ms apart and 200 ms after the one before the last,
//                          and the socket is not read until one may start; an answer parses
//                          what waits into its picture of IFACE's IPv4 addresses and reports
//                          the first only when it changed, as the SDK's callback does
//   RtnlPeer poll          every 1.5 s, reads what a polling cycle needs from scratch: the links
//                          and addresses (dumped, parsed into records) and the route file
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepUntil(int64_t at) {
    timespec t{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void Report(const std::string& tag) {
    const int64_t cpu = ClockNs(CLOCK_PROCESS_CPUTIME_ID);
    char line[160];
    const int n = std::snprintf(line, sizeof(line), "%lld %lld %s\n",
                                static_cast<long long>(ClockNs(CLOCK_MONOTONIC)),
                                static_cast<long long>(cpu), tag.c_str());
    if (n > 0 && write(STDOUT_FILENO, line, static_cast<size_t>(n)) < 0) {
        _exit(1);
    }
}

int Open(uint32_t groups) {
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::perror("rtnetlink");
        _exit(1);
    }
    int size = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return s;
}

// Ends the program when the driver closes stdin.
void ExitWithStdin() {
    std::thread([] {
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        _exit(0);
    }).detach();
}

std::string AddressText(const ifaddrmsg* message, int length) {
    const rtattr* local = nullptr;
    const rtattr* address = nullptr;
    for (auto* a = IFA_RTA(message); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == IFA_LOCAL) {
            local = a;
        } else if (a->rta_type == IFA_ADDRESS) {
            address = a;
        }
    }
    const rtattr* chosen = local != nullptr ? local : address;
    char text[INET6_ADDRSTRLEN] = "";
    if (chosen != nullptr) {
        inet_ntop(message->ifa_family, RTA_DATA(chosen), text, sizeof(text));
    }
    return text;
}

struct Link {
    int index;
    std::string name;
    std::string mac;
    unsigned flags;
};
struct Address {
    int index;
    int family;
    int prefix;
    std::string ip;
};

// One dump request answered in full, each message handed to take.
template <typename Take>
bool Dump(int s, uint16_t type, uint8_t family, uint32_t sequence, const Take& take) {
    struct {
        nlmsghdr header;
        rtgenmsg message;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.message.rtgen_family = family;
    if (send(s, &request, sizeof(request), 0) < 0) {
        return false;
    }
    alignas(nlmsghdr) static char buffer[65536];
    for (;;) {
        ssize_t n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, n);
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            take(h);
        }
    }
}

// Links and addresses, parsed into records as a program that lists adapters keeps them.
void ReadTables(int s, uint32_t& sequence, std::vector<Link>& links,
                std::vector<Address>& addresses) {
    links.clear();
    addresses.clear();
    Dump(s, RTM_GETLINK, AF_UNSPEC, ++sequence, [&](const nlmsghdr* h) {
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        Link link{info->ifi_index, {}, {}, info->ifi_flags};
        int length = static_cast<int>(IFLA_PAYLOAD(h));
        for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type == IFLA_IFNAME) {
                link.name = static_cast<const char*>(RTA_DATA(a));
            } else if (a->rta_type == IFLA_ADDRESS) {
                char mac[32];
                const auto* b = static_cast<const unsigned char*>(RTA_DATA(a));
                if (RTA_PAYLOAD(a) >= 6) {
                    std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1],
                                  b[2], b[3], b[4], b[5]);
                    link.mac = mac;
                }
            }
        }
        links.push_back(std::move(link));
    });
    Dump(s, RTM_GETADDR, AF_UNSPEC, ++sequence, [&](const nlmsghdr* h) {
        const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        addresses.push_back({static_cast<int>(message->ifa_index), message->ifa_family,
                             message->ifa_prefixlen,
                             AddressText(message, static_cast<int>(IFA_PAYLOAD(h)))});
    });
}

std::string FirstIpv4(const std::vector<Link>& links, const std::vector<Address>& addresses,
                      const std::string& iface) {
    for (const Link& link : links) {
        if (link.name == iface) {
            for (const Address& a : addresses) {
                if (a.index == link.index && a.family == AF_INET) {
                    return a.ip;
                }
            }
        }
    }
    return "-";
}

int Follow(const std::string& iface) {
    const int s = Open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
    const unsigned index = if_nametoindex(iface.c_str());
    Report("ready");
    ExitWithStdin();
    alignas(nlmsghdr) static char buffer[65536];
    for (;;) {
        ssize_t n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            continue;
        }
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, n);
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type != RTM_NEWADDR && h->nlmsg_type != RTM_DELADDR) {
                continue;
            }
            const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            const std::string ip = AddressText(message, static_cast<int>(IFA_PAYLOAD(h)));
            if (message->ifa_index == index) {
                Report((h->nlmsg_type == RTM_NEWADDR ? "new:" : "del:") + ip);
            }
        }
    }
}

// Reads whatever waits on the socket without blocking.
void Drain(int s) {
    alignas(nlmsghdr) static char buffer[65536];
    while (recv(s, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
}

int Dumping(const std::string& iface) {
    const int listen = Open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
    const int query = Open(0);
    uint32_t sequence = 0;
    std::vector<Link> links;
    std::vector<Address> addresses;
    Report("ready");
    ExitWithStdin();
    for (;;) {
        pollfd p{listen, POLLIN, 0};
        if (poll(&p, 1, -1) <= 0) {
            continue;
        }
        Drain(listen);
        ReadTables(query, sequence, links, addresses);
        Report(FirstIpv4(links, addresses, iface));
    }
}

int Paced(const std::string& iface) {
    const int listen = Open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
    const int query = Open(0);
    const unsigned index = if_nametoindex(iface.c_str());
    uint32_t sequence = 0;
    std::vector<Link> links;
    std::vector<Address> addresses;
    ReadTables(query, sequence, links, addresses);
    std::vector<std::string> mine;  // IFACE's IPv4 addresses, in the kernel's order
    for (const Address& a : addresses) {
        if (a.index == static_cast<int>(index) && a.family == AF_INET) {
            mine.push_back(a.ip);
        }
    }
    std::string last = mine.empty() ? "-" : mine.front();
    Report("ready");
    ExitWithStdin();
    int64_t lastStart = INT64_MIN / 2;
    int64_t previousStart = INT64_MIN / 2;
    alignas(nlmsghdr) static char buffer[65536];
    for (;;) {
        pollfd p{listen, POLLIN, 0};
        if (poll(&p, 1, -1) <= 0) {
            continue;
        }
        const int64_t earliest = std::max(lastStart + 100000000, previousStart + 200000000);
        if (ClockNs(CLOCK_MONOTONIC) < earliest) {
            SleepUntil(earliest);
        }
        previousStart = lastStart;
        lastStart = ClockNs(CLOCK_MONOTONIC);
        ssize_t n;
        while ((n = recv(listen, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
            for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, n);
                 h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type != RTM_NEWADDR && h->nlmsg_type != RTM_DELADDR) {
                    continue;
                }
                const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
                if (message->ifa_index != index || message->ifa_family != AF_INET) {
                    continue;
                }
                const std::string ip = AddressText(message, static_cast<int>(IFA_PAYLOAD(h)));
                const auto at = std::find(mine.begin(), mine.end(), ip);
                if (h->nlmsg_type == RTM_DELADDR && at != mine.end()) {
                    mine.erase(at);
                } else if (h->nlmsg_type == RTM_NEWADDR && at == mine.end()) {
                    mine.push_back(ip);
                }
            }
        }
        const std::string now = mine.empty() ? "-" : mine.front();
        if (now != last) {
            Report(now);
            last = now;
        }
    }
}

int Poll() {
    const int query = Open(0);
    uint32_t sequence = 0;
    std::vector<Link> links;
    std::vector<Address> addresses;
    std::vector<std::string> routes;
    Report("ready");
    ExitWithStdin();
    int64_t next = ClockNs(CLOCK_MONOTONIC);
    char chunk[65536];
    for (;;) {
        ReadTables(query, sequence, links, addresses);
        routes.clear();
        const int fd = open("/proc/net/route", O_RDONLY | O_CLOEXEC);
        std::string text;
        ssize_t n;
        while (fd >= 0 && (n = read(fd, chunk, sizeof(chunk))) > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
        if (fd >= 0) {
            close(fd);
        }
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            routes.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        next += 1500000000;
        SleepUntil(next);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "follow" && argc == 3) {
        return Follow(argv[2]);
    }
    if (mode == "dump" && argc == 3) {
        return Dumping(argv[2]);
    }
    if (mode == "paced" && argc == 3) {
        return Paced(argv[2]);
    }
    if (mode == "poll") {
        return Poll();
    }
    std::fprintf(stderr, "usage: %s follow|dump|paced IFACE | poll\n", argv[0]);
    return 2;
}
