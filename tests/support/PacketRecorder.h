// A broker stand-in on a loopback port: it takes one client, accepts its connection,
// subscriptions and QoS 1 publishes, and records the control packets it receives in the order
// they arrived on the wire, which a real broker keeps to itself.
#ifndef ORVANE_TESTS_PACKETRECORDER_H
#define ORVANE_TESTS_PACKETRECORDER_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct ControlPacket {
    int type = 0;       // the high nibble of the fixed header: 3 PUBLISH, 8 SUBSCRIBE, ...
    std::string topic;  // of a PUBLISH, or the first filter of a SUBSCRIBE
};

class PacketRecorder {
public:
    PacketRecorder();
    ~PacketRecorder();
    PacketRecorder(const PacketRecorder&) = delete;
    PacketRecorder& operator=(const PacketRecorder&) = delete;

    int Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::vector<ControlPacket> Packets() const;

private:
    void Serve();

    long long m_listener;
    long long m_client;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<ControlPacket> m_packets;
    std::thread m_thread;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_PACKETRECORDER_H
