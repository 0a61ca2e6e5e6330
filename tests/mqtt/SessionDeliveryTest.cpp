// What the C interface's session reports of a request: acknowledged by the broker, sent but not
// acknowledged, or not sent; a connection that dies without a word, noticed in seconds; and a
// request's time-out counted from its call, whatever else holds the session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/Eventually.h"
#include "mqtt/MQTTWolClient.h"
#include "orvane.h"
#include "support/DisplaySession.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/StallingProxy.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing_support::DisplaySession;
using testing_support::Eventually;
using testing_support::LogCapture;
using testing_support::MosquittoBroker;
using testing_support::StallingProxy;

const std::string kDevice = "ACKDEV01";

// The display's side: counts the requests of each kind it receives.
class Display {
public:
    explicit Display(const std::string& address)
        : m_session(address, kDevice, "display-" + kDevice, {"/iwb/request/" + kDevice + "/#"},
                    [this](const std::string& topic, const std::string&) {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_topics.push_back(topic);
                    }) {}
    bool Ready() { return m_session.Ready(1); }
    size_t Count(const std::string& kind) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const std::string& topic : m_topics) {
            n += topic == "/iwb/request/" + kDevice + "/" + kind ? 1 : 0;
        }
        return n;
    }
    void Answer(const char* state) {
        m_session.Publish("/iwb/response/" + kDevice + "/GetWol",
                          testing_support::WolGetResponse(state));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_topics;
    DisplaySession m_session;
};

int32_t RouteState(orvane_wol_session* session) {
    orvane_wol_route route{};
    route.size = sizeof(route);
    return orvane_wol_session_get_route(session, &route) == ORVANE_OK ? route.state : -1;
}

class SessionDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_broker.Start()) << "no mosquitto broker"; }
    void TearDown() override { orvane_wol_session_close(m_session); }

    void Open(const std::string& address) {
        ASSERT_EQ(ORVANE_OK,
                  orvane_wol_session_open(address.c_str(), kDevice.c_str(), "1.0", &m_session));
        ASSERT_TRUE(Eventually([&] { return m_log.Count("Subscribe topic") == 1; }));
    }

    MosquittoBroker m_broker{{kDevice}};
    LogCapture m_log;
    orvane_wol_session* m_session = nullptr;
};

// A set is OK once the broker acknowledged it. Through a path that has gone silent, it is sent
// but not acknowledged, and says so instead of OK; the keep-alive then finds the connection dead
// within seconds, the route says so, and the session no longer takes requests.
TEST_F(SessionDeliveryTest, ASetIsOkOnlyOnceTheBrokerAcknowledgedIt) {
    StallingProxy proxy(m_broker.Port());
    ASSERT_NE(0, proxy.Port());
    Display display(m_broker.Address());
    ASSERT_TRUE(display.Ready());
    ASSERT_NO_FATAL_FAILURE(Open(proxy.Address()));
    EXPECT_EQ(ORVANE_OK, orvane_wol_session_set_state(m_session, 1, 5000));
    EXPECT_TRUE(Eventually([&] { return display.Count("SetWol") == 1; }));

    proxy.Stall();
    const auto stalled = Steady::now();
    EXPECT_EQ(ORVANE_ERROR_NOT_ACKNOWLEDGED, orvane_wol_session_set_state(m_session, 0, 1000));
    EXPECT_GE(Steady::now() - stalled, 1000ms);
    EXPECT_EQ(2u, m_log.StartingWith("Send set wol request: ").size());
    EXPECT_EQ(ORVANE_WOL_ROUTE_BROKER_CONNECTED, RouteState(m_session));

    // Pinged after 5 s of silence, given up 5 s after that at most.
    ASSERT_TRUE(Eventually(
        [&] { return RouteState(m_session) == ORVANE_WOL_ROUTE_BROKER_CONNECTING; }, 15s));
    EXPECT_LT(Steady::now() - stalled, 12s);
    // The line follows the state.
    EXPECT_TRUE(Eventually([&] { return m_log.Count("DisConnected") == 1; }));
    EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_set_state(m_session, 1, 300));
    EXPECT_EQ(1u, display.Count("SetWol"));
}

// A state request's time-out runs from its call: one that waits behind another request on the
// same session ends at its own deadline, not at the other one's.
TEST_F(SessionDeliveryTest, AQueuedStateRequestEndsAtItsOwnDeadline) {
    Display display(m_broker.Address());
    ASSERT_TRUE(display.Ready());
    ASSERT_NO_FATAL_FAILURE(Open(m_broker.Address()));
    std::atomic<int32_t> first{ORVANE_ERROR_SYSTEM};
    int32_t firstState = -1;
    std::thread a([&] { first = orvane_wol_session_get_state(m_session, 6000, &firstState); });
    ASSERT_TRUE(Eventually([&] { return display.Count("GetWol") == 1; }));

    const auto asked = Steady::now();
    int32_t state = -1;
    EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_get_state(m_session, 500, &state));
    const auto waited = Steady::now() - asked;
    EXPECT_GE(waited, 500ms);
    EXPECT_LT(waited, 1500ms);
    // Its deadline passed before its turn came: it sent nothing.
    EXPECT_EQ(1u, display.Count("GetWol"));

    display.Answer("on");
    a.join();
    EXPECT_EQ(ORVANE_OK, first.load());
    EXPECT_EQ(1, firstState);
}

}  // namespace
