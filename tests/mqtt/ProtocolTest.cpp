// The MQTT protocol the client speaks: 5, announcing the largest packet it takes, so that a
// broker never sends it an oversized message to read; 3.1.1 at once with a broker that answers
// that it does not speak 5.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/select.h>
#endif

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/Eventually.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTWolClient.h"
#include "support/DisplaySession.h"
#include "support/LogCapture.h"
#include "support/LoopbackSocket.h"
#include "support/MosquittoBroker.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support::loopback;
using testing_support::Eventually;
using testing_support::LogCapture;

// A broker of MQTT 3.1.1 only: it answers a first connection's CONNECT with "unacceptable
// protocol version" and closes it, accepts the next, and notes the protocol level of each.
class OldBroker {
public:
    OldBroker() : m_listener(Listen(m_port)), m_thread([this] { Run(); }) {}
    ~OldBroker() {
        m_quit = true;
        m_thread.join();
        CloseSocket(m_listener);
    }
    int Port() const { return m_port; }
    std::vector<int> Levels() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_levels;
    }

private:
    // Waits for s to be readable, or for the end.
    bool Readable(Socket s) {
        while (!m_quit) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s, &set);
            timeval step{0, 20000};
            if (select(static_cast<int>(s + 1), &set, nullptr, nullptr, &step) > 0) {
                return true;
            }
        }
        return false;
    }
    void Run() {
        for (int connection = 0; connection < 2 && Readable(m_listener); ++connection) {
            const Socket client = accept(m_listener, nullptr, nullptr);
            char packet[1024];
            const int got =
                Readable(client) ? static_cast<int>(recv(client, packet, sizeof(packet), 0)) : 0;
            const std::string text(packet, got > 0 ? static_cast<size_t>(got) : 0);
            const size_t name = text.find("MQTT");
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_levels.push_back(
                    name != std::string::npos && name + 4 < text.size() ? text[name + 4] : -1);
            }
            // CONNACK, version 3.1.1's form: refused for the protocol, then accepted.
            const char connack[] = {0x20, 0x02, 0x00, connection == 0 ? '\x01' : '\x00'};
            send(client, connack, sizeof(connack), 0);
            if (connection == 0) {
                CloseSocket(client);
                continue;
            }
            while (Readable(client) && recv(client, packet, sizeof(packet), 0) > 0) {
            }
            CloseSocket(client);
        }
    }

    int m_port = 0;
    const Socket m_listener;
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::vector<int> m_levels;
    std::thread m_thread;
};

TEST(MQTTProtocolTest, SpeaksMqtt311AtOnceWithABrokerThatLacks5) {
    OldBroker broker;
    ASSERT_NE(0, broker.Port());
    LogCapture log;
    std::atomic<int> connected{0};
    std::atomic<int> refused{0};
    MQTT::MQTTClient client;
    client.SetConnectedCallBack([&] { ++connected; });
    client.SetConnectTimeoutCallBack([&] { ++refused; });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Start("127.0.0.1:" + std::to_string(broker.Port()), "OLDDEV01"));
    ASSERT_TRUE(Eventually([&] { return connected == 1; }));
    // No pause before the second attempt, and the first one's refusal is no failure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(0, refused.load());
    EXPECT_EQ((std::vector<int>{5, 4}), broker.Levels());
    EXPECT_EQ(1u, log.Count("MQTT broker 127.0.0.1:" + std::to_string(broker.Port()) +
                            " does not speak MQTT 5, connecting with 3.1.1"));
    client.Stop();
}

// A message far above the size limit is never sent to the client, so never read: the broker
// drops it for this client. One just above the limit still arrives and is dropped unread.
TEST(MQTTProtocolTest, TheBrokerKeepsAnOversizedAnswerToItself) {
    const std::string device = "BIGDEV01";
    const std::string topic = "/iwb/response/" + device + "/GetWol";
    testing_support::MosquittoBroker broker{{device}};
    ASSERT_TRUE(broker.Start());
    testing_support::DisplaySession display(broker.Address(), device, "display-" + device, {},
                                            [](const std::string&, const std::string&) {});
    ASSERT_TRUE(display.Ready(1));
    LogCapture log;
    MQTTWolClient client(device, "1.0", broker.Address());
    ASSERT_TRUE(Eventually([&] { return log.Count("Subscribe topic") == 1; }));
    std::atomic<int> answers{0};
    std::atomic<int> offs{0};
    ASSERT_TRUE(client.GetWakeOnLanState([&](const int& state) {
        ++answers;
        offs += state == 0 ? 1 : 0;
    }));
    // The subscription is in place once an answer arrives.
    ASSERT_TRUE(Eventually([&] {
        display.Publish(topic, testing_support::WolGetResponse("on"));
        return answers > 0;
    }));
    const std::string huge(512 * 1024, 'x');
    const std::string above(MQTT::kMaxIncomingPayload + 1, 'x');
    display.Publish(topic, huge);
    display.Publish(topic, above);
    // Only this answer is "off": the readiness answers may still be arriving.
    display.Publish(topic, testing_support::WolGetResponse("off"));
    ASSERT_TRUE(Eventually([&] { return offs == 1; }));
    EXPECT_EQ(1u,
              log.StartingWith("MQTT message of " + std::to_string(above.size()) + " bytes dropped")
                  .size());
    EXPECT_TRUE(
        log.StartingWith("MQTT message of " + std::to_string(huge.size()) + " bytes").empty());
}

}  // namespace
