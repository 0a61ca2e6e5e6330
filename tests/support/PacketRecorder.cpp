/*
 * Speaks just enough of the server side of MQTT to keep one client going while noting what it
 * sends. The constructor starts a thread in Serve, which reads a packet, records it, answers it
 * and goes on until a read or a send fails. The mutex guards the packet list, which tests copy
 * through Packets, and the client socket, which the destructor shuts down to wake the thread.
 */
#include "support/PacketRecorder.h"

#include <cstring>

#include "support/LoopbackSocket.h"

namespace testing_support {
namespace {

using namespace loopback;

// TCP may deliver a packet in pieces, so a body of 10 bytes can arrive as 4 and then 6. A closed
// connection and an error both end the read with false.
bool ReadAll(Socket s, unsigned char* data, size_t size) {
    while (size > 0) {
        const int got =
            static_cast<int>(recv(s, reinterpret_cast<char*>(data), static_cast<int>(size), 0));
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool Send(Socket s, const std::string& bytes) {
    return send(s, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
}

// The text of the length-prefixed string at offset, or "" when the body is too short.
std::string StringAt(const std::vector<unsigned char>& body, size_t offset) {
    if (body.size() < offset + 2) {
        return std::string();
    }
    // The length is two bytes, high byte first: 00 03 followed by "a/b" gives 3 and the text
    // "a/b".
    const size_t length = static_cast<size_t>(body[offset] << 8 | body[offset + 1]);
    if (body.size() < offset + 2 + length) {
        return std::string();
    }
    return std::string(body.begin() + static_cast<long>(offset) + 2,
                       body.begin() + static_cast<long>(offset + 2 + length));
}

}  // namespace

PacketRecorder::PacketRecorder() {
    const Socket s = Listen(m_port);
    m_listener = static_cast<long long>(s);
    // Set before the thread starts, because Serve replaces it once a client is there.
    m_client = static_cast<long long>(kNoSocket);
    if (s != kNoSocket) {
        m_thread = std::thread([this] { Serve(); });
    }
}

PacketRecorder::~PacketRecorder() {
    const Socket listener = static_cast<Socket>(m_listener);
    if (listener == kNoSocket) {
        return;
    }
    // Ends a blocked accept or recv; the sockets are closed once the thread no longer uses them.
    EndSocket(listener);
    {
        // Serve may be storing the client at this moment, so the check and the shutdown happen
        // under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (static_cast<Socket>(m_client) != kNoSocket) {
            EndSocket(static_cast<Socket>(m_client));
        }
    }
    CloseSocket(listener);
    m_thread.join();
    // The thread has ended, so m_client can no longer change and needs no lock.
    if (static_cast<Socket>(m_client) != kNoSocket) {
        CloseSocket(static_cast<Socket>(m_client));
    }
}

std::vector<ControlPacket> PacketRecorder::Packets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

void PacketRecorder::Serve() {
    const Socket client = accept(static_cast<Socket>(m_listener), nullptr, nullptr);
    if (client == kNoSocket) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored so that the destructor can end a recv this thread is blocked in. The socket stays
        // open after Serve returns, until the destructor closes it.
        m_client = static_cast<long long>(client);
    }
    // MQTT 5 adds properties to CONNACK and SUBSCRIBE (none are sent here, none are read).
    bool mqtt5 = false;
    for (;;) {
        unsigned char header = 0;
        if (!ReadAll(client, &header, 1)) {
            return;
        }
        size_t length = 0;
        unsigned char digit = 0;
        // The remaining length comes in up to four bytes, seven bits each, lowest first, with the
        // top bit set while more follow: C8 01 is 72 + (1 << 7) = 200.
        for (int shift = 0; shift <= 21; shift += 7) {
            if (!ReadAll(client, &digit, 1)) {
                return;
            }
            length |= static_cast<size_t>(digit & 0x7F) << shift;
            if ((digit & 0x80) == 0) {
                break;
            }
        }
        std::vector<unsigned char> body(length);
        if (length > 0 && !ReadAll(client, body.data(), length)) {
            return;
        }
        ControlPacket packet;
        packet.type = header >> 4;
        std::string reply;
        // The packet identifier opens a SUBSCRIBE body and is sent back unchanged in the SUBACK.
        const std::string id =
            body.size() >= 2 ? std::string(body.begin(), body.begin() + 2) : std::string(2, '\0');
        switch (packet.type) {
            case 1:  // CONNECT: accepted, in the protocol it came in
                // The body starts with a two-byte length and the name "MQTT", which puts the
                // protocol level at index 6.
                mqtt5 = body.size() > 6 && body[6] == 5;
                // The explicit lengths are needed because the replies contain zero bytes, at which
                // a plain literal would end.
                reply = mqtt5 ? std::string("\x20\x03\x00\x00\x00", 5)
                              : std::string("\x20\x02\x00\x00", 4);
                break;
            case 3: {  // PUBLISH: acknowledged when it asks for it
                packet.topic = StringAt(body, 0);
                // In a PUBLISH the identifier follows the topic: for "a/b" it is at 2 + 3 = 5. The
                // mask below picks the QoS bits of the header, as a QoS 0 publish carries no
                // identifier and gets no answer.
                const size_t idAt = 2 + packet.topic.size();
                if ((header & 0x06) != 0 && body.size() >= idAt + 2) {
                    reply = std::string("\x40\x02", 2) +
                            std::string(body.begin() + static_cast<long>(idAt),
                                        body.begin() + static_cast<long>(idAt) + 2);
                }
                break;
            }
            case 8:  // SUBSCRIBE: every filter granted QoS 1
                // The client's properties of MQTT 5 are empty: one byte of length.
                packet.topic = StringAt(body, mqtt5 ? 3 : 2);
                // The second byte counts what follows: two of identifier and one result code, plus
                // an empty property length in MQTT 5, so 3 or 4.
                reply = mqtt5 ? std::string("\x90\x04", 2) + id + std::string("\x00\x01", 2)
                              : std::string("\x90\x03", 2) + id + std::string("\x01", 1);
                break;
            case 12:  // PINGREQ
                reply = std::string("\xD0\x00", 2);
                break;
            default:
                break;
        }
        {
            // Recorded before the reply goes out, so a client that has seen the answer can rely on
            // its packet being in Packets.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.push_back(packet);
        }
        if (!reply.empty() && !Send(client, reply)) {
            return;
        }
    }
}

}  // namespace testing_support
