#include "os/linux/UeventSocket.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {
namespace {

constexpr unsigned kKernelGroup = 1;
// Well above the kernel's uevent buffer, so a datagram is never cut.
constexpr size_t kDatagramSize = 16 * 1024;

}  // namespace

UeventSocket::~UeventSocket() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool UeventSocket::Open() {
    const int fd =
        socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        return false;
    }
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool UeventSocket::Receive(std::string& datagram) {
    char buffer[kDatagramSize];
    sockaddr_nl sender;
    socklen_t senderSize = sizeof(sender);
    ssize_t got;
    do {
        got = recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender),
                       &senderSize);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return false;
    }
    // Port 0 is the kernel; any process can send to the group, but never from port 0.
    if (senderSize != sizeof(sender) || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
        datagram.clear();
        return true;
    }
    datagram.assign(buffer, static_cast<size_t>(got));
    return true;
}

}  // namespace os
