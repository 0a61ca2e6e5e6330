// Brokers restarted again and again under a stream of get requests: every request accepted
// while connected is answered, every one made while disconnected is refused and never sent
// later. Several brokers restart side by side, since each reconnection waits out the client's
// fixed 4 s reconnection delay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mqtt/Eventually.h"
#include "mqtt/MQTTWolClient.h"
#include "support/InstantResponder.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/Watchdog.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

constexpr int kLanes = 5;
constexpr int kRounds = 10;  // restarts per lane: kLanes * kRounds in all
constexpr int kRequestsPerPhase = 20;

// One broker with its client and the display's instant responder.
struct Lane {
    explicit Lane(int n) : deviceId("SOAK" + std::to_string(n)), broker({deviceId}) {}

    void StartSession() {
        client = std::make_unique<MQTTWolClient>(deviceId, "1.0", broker.Address());
        responder = std::make_unique<InstantResponder>(broker.Address(), deviceId);
    }
    std::function<void(const int&)> Callback() {
        return [this](const int& state) {
            EXPECT_EQ(state, 1);
            ++answers;
        };
    }

    std::string deviceId;
    MosquittoBroker broker;
    std::unique_ptr<MQTTWolClient> client;
    std::unique_ptr<InstantResponder> responder;
    std::atomic<int> answers{0};
    int accepted = 0;
    int refused = 0;
};

TEST(BrokerRestartSoak, RequestsWhileConnectedAreAnsweredAndNoneWhileDownIsSentLater) {
    LogCapture log;
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int n = 0; n < kLanes; ++n) {
        lanes.push_back(std::make_unique<Lane>(n));
        ASSERT_TRUE(lanes.back()->broker.Start()) << "no mosquitto broker";
        lanes.back()->StartSession();
    }
    Watchdog watchdog("a broker restart round", 60s);
    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Up: each client has (re)subscribed and its responder listens.
        ASSERT_TRUE(Eventually(
            [&] { return log.Count("Subscribe topic") >= size_t(kLanes) * (round + 1); }, 20s));
        for (auto& lane : lanes) {
            ASSERT_TRUE(lane->responder->Ready(round + 1));
        }
        for (int i = 0; i < kRequestsPerPhase; ++i) {
            for (auto& lane : lanes) {
                EXPECT_TRUE(lane->client->GetWakeOnLanState(lane->Callback()));
                ++lane->accepted;
            }
        }
        for (auto& lane : lanes) {
            EXPECT_TRUE(Eventually([&] { return lane->answers == lane->accepted; }, 10s))
                << lane->deviceId << ": " << lane->answers << " of " << lane->accepted;
        }
        if (round == kRounds) {
            break;
        }

        // Down: the clients see it; what they are asked now is refused.
        for (auto& lane : lanes) {
            ASSERT_TRUE(lane->broker.Stop());
        }
        ASSERT_TRUE(Eventually(
            [&] { return log.Count("DisConnected") >= size_t(kLanes) * (round + 1); }, 10s));
        for (int i = 0; i < kRequestsPerPhase; ++i) {
            for (auto& lane : lanes) {
                const bool accepted = lane->client->GetWakeOnLanState(lane->Callback());
                EXPECT_FALSE(accepted);
                lane->refused += accepted ? 0 : 1;
            }
        }
        for (auto& lane : lanes) {
            ASSERT_TRUE(lane->broker.Start());
        }
        watchdog.Pet();
    }

    for (auto& lane : lanes) {
        EXPECT_EQ(lane->responder->Requests(), lane->accepted)
            << lane->deviceId << ": a refused request was sent later, or one was lost";
        EXPECT_EQ(lane->answers, lane->accepted);
        EXPECT_EQ(lane->refused, kRounds * kRequestsPerPhase);
    }
    EXPECT_EQ(log.Count("MQTT connection not ready"), size_t(kLanes) * kRounds * kRequestsPerPhase);
}

}  // namespace
