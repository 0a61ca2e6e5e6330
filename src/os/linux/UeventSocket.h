// The kernel's uevent broadcast (netlink, NETLINK_KOBJECT_UEVENT, the kernel's group), read
// without blocking. Only datagrams whose sender is the kernel itself are accepted.
#ifndef ORVANE_OS_LINUX_UEVENTSOCKET_H
#define ORVANE_OS_LINUX_UEVENTSOCKET_H

#include <string>

namespace os {

class UeventSocket {
public:
    UeventSocket() = default;
    ~UeventSocket();
    UeventSocket(const UeventSocket&) = delete;
    UeventSocket& operator=(const UeventSocket&) = delete;

    bool Open();
    int Fd() const { return m_fd; }
    // One waiting datagram from the kernel. False when none is waiting; a datagram from anyone
    // else is read and dropped (Receive then says true with an empty text).
    bool Receive(std::string& datagram);

private:
    int m_fd = -1;
};

}  // namespace os

#endif  // ORVANE_OS_LINUX_UEVENTSOCKET_H
