/*
 * Asks the kernel over a netlink socket and reads its answer: Request numbers and sends one
 * message, then Receive goes through the answer datagrams and hands each message with that number
 * to the callback. The attribute class is the reading side, a bounded view over the attributes
 * behind a message's fixed header. Such a view points into the receive buffer, which the thread's
 * next receive overwrites, so it must not be kept after the callback returns; U8, U32, Bytes and
 * String copy what they find, while Find returns a pointer into the buffer.
 */
#include "os/linux/Netlink.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace os {
namespace linux_backend {
namespace {

// Large enough for the biggest answer datagram the kernel builds for a dump.
constexpr size_t kReceiveBuffer = 32768;

}  // namespace

NetlinkAttributes NetlinkAttributes::Of(const nlmsghdr& message, size_t headerLength) {
    // The fixed header is padded to four bytes before the first attribute. With a 4-byte header
    // the list starts at 16 + 4 = 20, and a message of exactly 20 bytes gives an empty list.
    const size_t start = NLMSG_HDRLEN + NLMSG_ALIGN(headerLength);
    if (message.nlmsg_len < start) {
        return NetlinkAttributes(nullptr, 0);
    }
    return NetlinkAttributes(reinterpret_cast<const unsigned char*>(&message) + start,
                             message.nlmsg_len - start);
}

// Walks the list from its start, so the first attribute of a type wins. On false the outputs are
// left as they were, which lets callers preset a default.
bool NetlinkAttributes::Find(uint16_t type, const unsigned char*& payload, size_t& length) const {
    size_t at = 0;
    while (at + NLA_HDRLEN <= m_length) {
        nlattr header;
        std::memcpy(&header, m_data + at, sizeof(header));
        // A length below the attribute header's own size could keep the walk in place forever (0
        // advances by 0), and one past the end would read outside the message. Either ends the
        // search.
        if (header.nla_len < NLA_HDRLEN || at + header.nla_len > m_length) {
            return false;
        }
        // The upper bits of the type field are flags for nesting and byte order, so they are
        // masked off before comparing.
        if ((header.nla_type & NLA_TYPE_MASK) == type) {
            payload = m_data + at + NLA_HDRLEN;
            length = header.nla_len - NLA_HDRLEN;
            return true;
        }
        // Attributes start on four-byte boundaries: a length of 7 advances by 8. Padding after the
        // last one may carry the offset past the end, which the loop condition tolerates.
        at += NLA_ALIGN(header.nla_len);
    }
    return false;
}

bool NetlinkAttributes::U8(uint16_t type, uint8_t& value) const {
    const unsigned char* payload = nullptr;
    size_t length = 0;
    if (!Find(type, payload, length) || length < sizeof(value)) {
        return false;
    }
    value = payload[0];
    return true;
}

bool NetlinkAttributes::U32(uint16_t type, uint32_t& value) const {
    const unsigned char* payload = nullptr;
    size_t length = 0;
    if (!Find(type, payload, length) || length < sizeof(value)) {
        return false;
    }
    // The number is taken in host byte order, and a longer payload is accepted with only its first
    // four bytes used.
    std::memcpy(&value, payload, sizeof(value));
    return true;
}

bool NetlinkAttributes::Bytes(uint16_t type, std::string& value) const {
    const unsigned char* payload = nullptr;
    size_t length = 0;
    if (!Find(type, payload, length)) {
        return false;
    }
    value.assign(reinterpret_cast<const char*>(payload), length);
    return true;
}

bool NetlinkAttributes::String(uint16_t type, std::string& value) const {
    if (!Bytes(type, value)) {
        return false;
    }
    // Measuring through c_str also works for a payload without a zero byte, because the string
    // adds its own terminator. Six bytes of "wlan0" plus a zero become five characters.
    value.resize(std::strlen(value.c_str()));
    return true;
}

NetlinkSocket::NetlinkSocket(int protocol)
    : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol)) {
    if (m_fd < 0) {
        return;
    }
    // A guard only: the kernel answers at once, but a lost answer must not stall the poll.
    // The socket gets its address when it first sends.
    timeval timeout{1, 0};
    // Without the timeout a receive could block for good, so a socket that refuses it is closed
    // and reported as not open.
    if (setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

bool NetlinkSocket::FilterDumps() {
    const int on = 1;
    return m_fd >= 0 && setsockopt(m_fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof(on)) == 0;
}

NetlinkSocket::~NetlinkSocket() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool NetlinkSocket::Request(uint16_t type, uint16_t flags, const std::vector<unsigned char>& body,
                            const std::function<void(const nlmsghdr&)>& onMessage) {
    if (m_fd < 0) {
        return false;
    }
    // The buffer is zeroed and padded, while the length in the header is not: a 5-byte body gives
    // nlmsg_len 21 in a buffer of 24, and 21 bytes are sent.
    std::vector<unsigned char> request(NLMSG_SPACE(body.size()), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(body.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    // A fresh number per request lets Receive tell this answer from a late one to an earlier
    // request that timed out.
    header.nlmsg_seq = ++m_seq;
    m_interrupted = false;
    std::memcpy(request.data(), &header, sizeof(header));
    if (!body.empty()) {
        std::memcpy(request.data() + NLMSG_HDRLEN, body.data(), body.size());
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_fd, request.data(), header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<ssize_t>(header.nlmsg_len)) {
        return false;
    }
    return Receive((flags & NLM_F_DUMP) != 0, onMessage);
}

bool NetlinkSocket::Receive(bool dump, const std::function<void(const nlmsghdr&)>& onMessage) {
    // Kept for the thread's next requests: a poll opens a socket each time, and a buffer this
    // size allocated per poll costs more than parsing a small dump. Requests never nest, so one
    // buffer per thread is enough.
    static thread_local std::unique_ptr<unsigned char[]> buffer;
    if (!buffer) {
        buffer.reset(new unsigned char[kReceiveBuffer]);
    }
    for (;;) {
        sockaddr_nl sender{};
        iovec data{buffer.get(), kReceiveBuffer};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof(sender);
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        const ssize_t received = recvmsg(m_fd, &header, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // The one-second timeout arrives here as a negative result. A truncated datagram fails the
        // whole request, as its missing messages cannot be fetched again.
        if (received <= 0 || (header.msg_flags & MSG_TRUNC) != 0) {
            return false;
        }
        // Only the kernel answers requests; anything else is not part of the answer.
        if (header.msg_namelen != sizeof(sender) || sender.nl_pid != 0) {
            continue;
        }
        int left = static_cast<int>(received);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.get());
             NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != m_seq) {
                continue;
            }
            if (message->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                nlmsgerr error{};
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(error))) {
                    return false;
                }
                std::memcpy(&error, NLMSG_DATA(message), sizeof(error));
                // Error code 0 is an acknowledgement, so Request can return true without onMessage
                // having run.
                return error.error == 0;
            }
            // One marked message is enough to flag the whole dump; Request clears the flag before
            // the next one.
            m_interrupted = m_interrupted || (message->nlmsg_flags & NLM_F_DUMP_INTR) != 0;
            onMessage(*message);
            if (!dump) {
                return true;
            }
        }
    }
}

}  // namespace linux_backend
}  // namespace os
