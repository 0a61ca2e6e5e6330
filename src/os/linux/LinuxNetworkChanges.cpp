// rtnetlink: RTM_NEWADDR/RTM_DELADDR (IPv4) and RTM_NEWLINK/RTM_DELLINK, read on a thread of
// our own that a stop wakes through an eventfd. After each report the thread leaves the socket
// alone for the hold-off, so a storm wakes it (and the monitor) once per hold-off, not once
// per message; what queued meanwhile is read in one go.
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "os/Clock.h"
#include "os/NetworkChanges.h"

namespace os {
namespace {

// True when the datagram carries one of the changes the monitor cares about.
bool HasRelevantChange(const char* data, ssize_t length) {
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, length);
         h = NLMSG_NEXT(h, length)) {
        switch (h->nlmsg_type) {
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWLINK:
            case RTM_DELLINK:
                return true;
            default:
                break;
        }
    }
    return false;
}

class LinuxWatch : public NetworkChangeWatch {
public:
    LinuxWatch(int socket, int stopEvent, std::function<void()> onChange)
        : m_socket(socket), m_stop(stopEvent), m_onChange(std::move(onChange)) {
        m_thread = std::thread(&LinuxWatch::Run, this);
    }

    ~LinuxWatch() override {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_stopping = true;
        }
        m_stopCv.notify_all();
        const uint64_t one = 1;
        (void)!write(m_stop, &one, sizeof(one));
        m_thread.join();
        close(m_socket);
        close(m_stop);
    }

private:
    void Run() {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stop, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            if (DrainReportingOnce() && !HoldOff()) {
                return;
            }
        }
    }

    // Reads everything queued, reporting at the first change the monitor cares about (what
    // follows in the queue is already in the state its cycle reads). True when it reported.
    bool DrainReportingOnce() {
        alignas(nlmsghdr) char buffer[16384];
        bool reported = false;
        for (;;) {
            const ssize_t n = recv(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
            bool changed = false;
            if (n > 0) {
                changed = HasRelevantChange(buffer, n);
            } else if (n < 0 && errno == ENOBUFS) {
                // The queue overflowed during a storm: messages were lost, so assume a change.
                changed = true;
            } else if (!(n < 0 && errno == EINTR)) {
                return reported;
            }
            if (changed && !reported) {
                m_onChange();
                reported = true;
            }
        }
    }

    // False when the watch is stopping.
    bool HoldOff() {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        return !os::Get<os::Clock>()->WaitFor(lock, m_stopCv, kReportHoldOff,
                                              [this] { return m_stopping; });
    }

    int m_socket;
    int m_stop;
    std::function<void()> m_onChange;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stopping = false;
    std::thread m_thread;
};

class LinuxNetworkChanges : public NetworkChanges {
public:
    std::unique_ptr<NetworkChangeWatch> Watch(std::function<void()> onChange) override {
        const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (s < 0) {
            return nullptr;
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        const int stop = eventfd(0, EFD_CLOEXEC);
        if (stop < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(s);
            if (stop >= 0) {
                close(stop);
            }
            return nullptr;
        }
        return std::make_unique<LinuxWatch>(s, stop, std::move(onChange));
    }
};

}  // namespace

template <>
std::shared_ptr<NetworkChanges> CreateDefault<NetworkChanges>() {
    return std::make_shared<LinuxNetworkChanges>();
}

}  // namespace os
