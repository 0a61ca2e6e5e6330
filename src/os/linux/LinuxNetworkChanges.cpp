// rtnetlink: links, IPv4 and IPv6 addresses, IPv4 routes and nexthop objects, on a socket the
// waiting thread polls itself, beside an eventfd that Interrupt sets for good. What the socket
// brings is followed in the watch's picture of the adapters (LinkMirror), which the waiting
// thread's adapter reads then take instead of dumping the tables again; only what changes that
// picture ends a wait. While nobody listens the kernel queues the notifications, and the next read
// takes them in one go.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "os/Clock.h"
#include "os/NetworkChanges.h"
#include "os/linux/LinkMirror.h"

namespace os {
namespace {

using linux_backend::LinkMirror;

class LinuxWatch : public NetworkChangeWatch {
public:
    LinuxWatch(std::shared_ptr<LinkMirror> mirror, int interrupt)
        : m_mirror(std::move(mirror)), m_interrupt(interrupt) {}
    ~LinuxWatch() override { close(m_interrupt); }

    bool WaitUntil(Clock::TimePoint deadline, bool listen) override {
        linux_backend::BindToThisThread(m_mirror);
        const auto clock = Get<Clock>();
        pollfd fds[2] = {{m_interrupt, POLLIN, 0}, {m_mirror->Socket(), POLLIN, 0}};
        for (;;) {
            const int ready = clock->Poll(fds, listen ? 2 : 1, deadline);
            if (ready < 0) {
                // Not to be expected of poll on two descriptors; waiting on the clock alone
                // keeps the monitor's pace (only the stop then waits for the deadline).
                clock->SleepFor(deadline - clock->Now());
                return false;
            }
            if (ready == 0 || fds[0].revents != 0) {
                return false;
            }
            if (m_mirror->Drain()) {
                return true;
            }
        }
    }

    // The picture knows what each read took in. Bound here too, so that the first read, before
    // any wait, already makes the picture instead of dumping beside it.
    void BeforeRead() override { linux_backend::BindToThisThread(m_mirror); }

    void Interrupt() override {
        const uint64_t one = 1;
        (void)!write(m_interrupt, &one, sizeof(one));
    }

private:
    std::shared_ptr<LinkMirror> m_mirror;
    int m_interrupt;
};

class LinuxNetworkChanges : public NetworkChanges {
public:
    std::unique_ptr<NetworkChangeWatch> Watch() override {
        std::shared_ptr<LinkMirror> mirror = LinkMirror::Open();
        if (!mirror) {
            return nullptr;
        }
        const int interrupt = eventfd(0, EFD_CLOEXEC);
        if (interrupt < 0) {
            return nullptr;
        }
        return std::make_unique<LinuxWatch>(std::move(mirror), interrupt);
    }
};

}  // namespace

template <>
std::shared_ptr<NetworkChanges> CreateDefault<NetworkChanges>() {
    return std::make_shared<LinuxNetworkChanges>();
}

}  // namespace os
