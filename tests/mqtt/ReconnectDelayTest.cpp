// The pause between failed connection attempts, on the seam's clock: the least delay first,
// doubled after each failure, never beyond the most.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "mqtt/Eventually.h"
#include "mqtt/MQTTClient.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/MosquittoBroker.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;

TEST(MQTTReconnectDelay, DoublesFromTheLeastToTheMost) {
    testing_support::ScopedManualClock clock;
    testing_support::LogCapture log;
    // Nobody listens there: every attempt is refused at once.
    const std::string address = "127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
    MQTT::MQTTClient client;
    MQTT::MQTTConnectOptions options;
    options.SetAutoReconnect(true, 1, 8);
    // Far beyond the pauses below: no time-out cuts one short.
    options.SetConnectTimeout(600s);
    client.SetConnectOptions(options);
    const auto attempts = [&] { return log.StartingWith("MQTT connect to " + address).size(); };
    ASSERT_TRUE(client.Start(address, "id"));
    ASSERT_TRUE(Eventually([&] { return attempts() == 1; }));
    const int waiting = 2;  // the pause, and the connection's time-out
    for (const auto pause : {1s, 2s, 4s, 8s, 8s, 8s}) {
        SCOPED_TRACE(std::to_string(pause.count()) + " s");
        const size_t before = attempts();
        ASSERT_TRUE(clock->WaitForWaiters(waiting));
        clock->Advance(pause - 1ms);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(before, attempts()) << "the next attempt came early";
        clock->Advance(1ms);
        ASSERT_TRUE(Eventually([&] { return attempts() == before + 1; }));
    }
    EXPECT_TRUE(client.Stop());
}

}  // namespace
