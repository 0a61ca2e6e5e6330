// A netlink request socket of the calling thread's network namespace, and the attribute lists
// of the messages it answers with (rtnetlink's and generic netlink's share one layout).
#ifndef ORVANE_OS_LINUX_NETLINK_H
#define ORVANE_OS_LINUX_NETLINK_H

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace os {
namespace linux_backend {

class NetlinkAttributes {
public:
    NetlinkAttributes(const unsigned char* data, size_t length) : m_data(data), m_length(length) {}
    // The attributes after a message's fixed header of headerLength bytes; none when the
    // message is shorter than that.
    static NetlinkAttributes Of(const nlmsghdr& message, size_t headerLength);

    bool Find(uint16_t type, const unsigned char*& payload, size_t& length) const;
    bool U8(uint16_t type, uint8_t& value) const;
    bool U32(uint16_t type, uint32_t& value) const;
    bool Bytes(uint16_t type, std::string& value) const;
    // A string attribute, up to its first zero byte.
    bool String(uint16_t type, std::string& value) const;

private:
    const unsigned char* m_data;
    size_t m_length;
};

class NetlinkSocket {
public:
    explicit NetlinkSocket(int protocol);
    ~NetlinkSocket();
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Asks the kernel to honour the filters a dump request's header sets (a link's index, say)
    // instead of ignoring them; false where it cannot.
    bool FilterDumps();

    // Sends one request whose payload (fixed header and attributes) is body, and hands every
    // answer message to onMessage: all of a dump's, the first one otherwise. False on an
    // error answer, a socket failure, or an answer cut short.
    bool Request(uint16_t type, uint16_t flags, const std::vector<unsigned char>& body,
                 const std::function<void(const nlmsghdr&)>& onMessage);
    // The kernel marked an answer of the last request as interrupted: the table changed while
    // it was dumped, so the answer may be torn.
    bool Interrupted() const { return m_interrupted; }

private:
    bool Receive(bool dump, const std::function<void(const nlmsghdr&)>& onMessage);

    int m_fd;
    uint32_t m_seq = 0;
    bool m_interrupted = false;
};

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_NETLINK_H
