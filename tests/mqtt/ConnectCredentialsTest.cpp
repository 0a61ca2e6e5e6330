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

// The fields of an MQTT 3.1.1 or 5 CONNECT packet this test looks at.
struct Connect {
    int level = 0;
    // MQTT 5's Maximum Packet Size property; 0 when absent.
    uint32_t maxPacket = 0;
    bool hasUser = false;
    bool hasPassword = false;
    std::string user;
    std::string password;
};

// A variable byte integer at p, which it passes.
size_t VarInt(const std::vector<uint8_t>& bytes, size_t& p) {
    size_t value = 0;
    for (int shift = 0; p < bytes.size(); shift += 7) {
        const uint8_t b = bytes[p++];
        value |= static_cast<size_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            break;
        }
    }
    return value;
}

bool ParseConnect(const std::vector<uint8_t>& bytes, Connect& out) {
    size_t at = 1;
    const size_t remaining = VarInt(bytes, at);
    if (bytes.empty() || bytes[0] != 0x10 || bytes.size() < at + remaining) {
        return false;
    }
    size_t p = at + 6;  // protocol name ("MQTT" with its length)
    out.level = bytes[p++];
    const uint8_t flags = bytes[p];
    p += 1 + 2;  // flags, keep-alive
    if (out.level == 5) {
        const size_t end = VarInt(bytes, p);
        for (const size_t last = p + end; p < last;) {
            // The properties a client may send with a fixed size: their identifiers, sizes.
            const uint8_t id = bytes[p++];
            const size_t size = id == 0x11 || id == 0x27 ? 4 : id == 0x21 || id == 0x22 ? 2 : 1;
            if (id == 0x27) {
                out.maxPacket = static_cast<uint32_t>(bytes[p]) << 24 |
                                static_cast<uint32_t>(bytes[p + 1]) << 16 |
                                static_cast<uint32_t>(bytes[p + 2]) << 8 | bytes[p + 3];
            } else if (id != 0x11 && id != 0x21 && id != 0x22 && id != 0x17 && id != 0x19) {
                return false;
            }
            p += size;
        }
    }
    const auto text = [&](std::string& into) {
        const size_t length = static_cast<size_t>(bytes[p] << 8 | bytes[p + 1]);
        into.assign(bytes.begin() + p + 2, bytes.begin() + p + 2 + length);
        p += 2 + length;
    };
    std::string clientId;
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
    for (const std::string deviceId : {"DEVICE42", ""}) {
        SCOPED_TRACE("device id '" + deviceId + "'");
        PacketListener listener;
        ASSERT_NE(0, listener.Port());
        MQTTWolClient client(deviceId, "1.0", "127.0.0.1:" + std::to_string(listener.Port()));
        ASSERT_TRUE(testing_support::Eventually([&] { return !listener.Received().empty(); }));
        Connect connect;
        ASSERT_TRUE(ParseConnect(listener.Received(), connect));
        // MQTT 5, so that the broker sends nothing larger than the client reads.
        EXPECT_EQ(5, connect.level);
        EXPECT_GT(connect.maxPacket, 4096u);
        EXPECT_LT(connect.maxPacket, 80u * 1024);
        EXPECT_TRUE(connect.hasUser);
        EXPECT_TRUE(connect.hasPassword);
        EXPECT_EQ(deviceId, connect.user);
        EXPECT_EQ(deviceId, connect.password);
    }
}

}  // namespace
#endif
