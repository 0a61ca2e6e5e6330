// What the session's CONNECT packet carries: the device id as user name and as password, also
// when the device id is empty. Read by a listener that takes the packet and says nothing.
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/Eventually.h"
#include "mqtt/MQTTWolClient.h"

namespace {

// Accepts one connection and keeps the first bytes it sends.
class PacketListener {
public:
    // Leaves the port at zero in the bind address, so the system picks a free one and getsockname
    // tells which. If a step fails, Port() stays 0, which the test checks. Listening begins before
    // the constructor returns, so a client may connect at once.
    PacketListener() {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(m_socket, 1) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { Run(); });
    }
    // The thread must be joined before the socket is closed, because it polls and accepts on that
    // socket. Its waits last 10 ms at most, so it soon notices the stop flag.
    ~PacketListener() {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }

    int Port() const { return m_port; }
    // m_bytes needs no lock: the thread stops writing it before setting m_done, and it is read
    // only once m_done is true.
    std::vector<uint8_t> Received() { return m_done ? m_bytes : std::vector<uint8_t>(); }

private:
    void Run() {
        pollfd waiting{m_socket, POLLIN, 0};
        while (!m_stop && poll(&waiting, 1, 10) == 0) {
        }
        if (m_stop) {
            return;
        }
        const int connection = accept(m_socket, nullptr, nullptr);
        pollfd reading{connection, POLLIN, 0};
        uint8_t buffer[512];
        // Ends as soon as two bytes are there; the rest of the packet is expected from the same
        // read of up to 512 bytes. ParseConnect rejects a packet that was cut short.
        while (!m_stop && m_bytes.size() < 2) {
            if (poll(&reading, 1, 10) > 0) {
                const ssize_t n = read(connection, buffer, sizeof(buffer));
                if (n <= 0) {
                    break;
                }
                m_bytes.insert(m_bytes.end(), buffer, buffer + n);
            }
        }
        m_done = true;
        // Keeps the connection open and silent until the listener ends, so the client sees neither
        // an answer nor a close.
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(connection);
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::vector<uint8_t> m_bytes;
    std::thread m_thread;
};

// The fields of an MQTT 3.1.1 CONNECT packet this test looks at.
struct Connect {
    bool hasUser = false;
    bool hasPassword = false;
    std::string user;
    std::string password;
};

// Decodes the remaining length first: seven bits a byte, lowest group first, with the top bit set
// while more follow. For example C1 02 gives 65 + 2 * 128 = 321.
bool ParseConnect(const std::vector<uint8_t>& bytes, Connect& out) {
    size_t at = 1;
    size_t remaining = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
        const uint8_t b = bytes[at++];
        remaining |= static_cast<size_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            break;
        }
    }
    // 0x10 is the first byte of a CONNECT. The size check also keeps the reads below within a
    // complete packet.
    if (bytes.empty() || bytes[0] != 0x10 || bytes.size() < at + remaining) {
        return false;
    }
    size_t p = at + 6 + 1;  // protocol name ("MQTT" with its length), level
    const uint8_t flags = bytes[p];
    p += 1 + 2;  // flags, keep-alive
    // Reads a two-byte length, high byte first, then the text, and moves p past both: 00 08 and
    // "DEVICE42" advance it by 10.
    const auto text = [&](std::string& into) {
        const size_t length = static_cast<size_t>(bytes[p] << 8 | bytes[p + 1]);
        into.assign(bytes.begin() + p + 2, bytes.begin() + p + 2 + length);
        p += 2 + length;
    };
    std::string clientId;
    // Read only to step over it. User name and password follow directly, provided the packet
    // carries no will.
    text(clientId);
    out.hasUser = (flags & 0x80) != 0;
    out.hasPassword = (flags & 0x40) != 0;
    if (out.hasUser) {
        text(out.user);
    }
    if (out.hasPassword) {
        text(out.password);
    }
    return true;
}

TEST(ConnectCredentialsTest, TheDeviceIdIsUserAndPasswordEvenWhenEmpty) {
    // An empty id must still send both fields with length zero, which the two flags tell apart
    // from leaving them out.
    for (const std::string deviceId : {"DEVICE42", ""}) {
        SCOPED_TRACE("device id '" + deviceId + "'");
        PacketListener listener;
        ASSERT_NE(0, listener.Port());
        // The client connects from its constructor. Declared after the listener, it is destroyed
        // first, while the listener still holds the connection.
        MQTTWolClient client(deviceId, "1.0", "127.0.0.1:" + std::to_string(listener.Port()));
        ASSERT_TRUE(testing_support::Eventually([&] { return !listener.Received().empty(); }));
        Connect connect;
        ASSERT_TRUE(ParseConnect(listener.Received(), connect));
        EXPECT_TRUE(connect.hasUser);
        EXPECT_TRUE(connect.hasPassword);
        EXPECT_EQ(deviceId, connect.user);
        EXPECT_EQ(deviceId, connect.password);
    }
}

}  // namespace
#endif
