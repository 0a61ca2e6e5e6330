/*
 * Checks the parser for server addresses and then the client from Start to Stop: time-outs,
 * delivery, reconnection and stopping, also from inside a callback. Time-outs run on a manual
 * clock against a listener that never answers, while the other connections go to a real mosquitto
 * broker. Callbacks come from the client's own thread, so tests count in atomics and poll with
 * Eventually. Where something must not happen, they wait a short real time and then look at the
 * count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OrvaneSDK.h"
#include "mqtt/Eventually.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTServerAddress.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/MosquittoBroker.h"
#include "utils/Reaper.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::LogCapture;
using testing_support::MosquittoBroker;

// Serves as user name and, in the tests that should connect, as password too; the broker accepts
// this pair and refuses "wrong".
const char kUser[] = "device-7";

// Counts what one client's callbacks report.
struct Events {
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    // Counts attempts that failed, not only those that ran out of time: refused credentials and a
    // broker that is not up are reported here as well.
    std::atomic<int> timeouts{0};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> messages;

    // The callbacks keep a pointer to this object, so it must outlive the client; the tests
    // declare their Events before the client for that reason.
    void Attach(MQTT::MQTTClient& client) {
        client.SetConnectedCallBack([this] { ++connected; });
        client.SetDisConnectedCallBack([this] { ++disconnected; });
        client.SetConnectTimeoutCallBack([this] { ++timeouts; });
        client.SetRecvDataCallBack([this](const std::string& topic, const std::string& content) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(topic, content);
        });
    }
    // Copies under the lock, because the receive callback may add a message at the same moment.
    std::vector<std::pair<std::string, std::string>> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
};

// The password is a parameter so that a test can have its login refused; reconnecting is on unless
// a test asks for a single attempt.
MQTT::MQTTConnectOptions Options(const std::string& password, bool autoReconnect = true) {
    MQTT::MQTTConnectOptions options;
    options.SetUsername(kUser);
    options.SetPassword(password);
    options.SetAutoReconnect(autoReconnect, 1, 1);
    return options;
}

// Without a port, plain forms get 1883 and TLS forms 8883. Scheme names are case-sensitive, ports
// run from 1 to 65535, and nothing may follow the port. An IPv6 address needs brackets, and
// brackets accept nothing but an IPv6 address.
TEST(ServerAddressTest, AcceptsThePlainAndTheTlsFormsOnly) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"broker", true, "broker", 1883},
        {"10.1.2.3:1884", true, "10.1.2.3", 1884},
        {"tcp://broker.lan:65535", true, "broker.lan", 65535},
        {"mqtt://my_host-1:1", true, "my_host-1", 1},
        {"tcp://broker", true, "broker", 1883},
        {"ssl://broker", true, "broker", 8883},
        {"mqtts://broker.lan:1883", true, "broker.lan", 1883},
        {"mqtt://broker:8883", true, "broker", 8883},
        {"", false, "", 0},
        {":1883", false, "", 0},
        {"broker:", false, "", 0},
        {"broker:0", false, "", 0},
        {"broker:65536", false, "", 0},
        {"broker:18a3", false, "", 0},
        {"broker:-1", false, "", 0},
        {"broker:1883:1", false, "", 0},
        {"http://broker:1883", false, "", 0},
        {"tcp://", false, "", 0},
        {"ssl://", false, "", 0},
        {"SSL://broker", false, "", 0},
        {"tls://broker", false, "", 0},
        {"tcp://broker:1883/path", false, "", 0},
        {"user@broker", false, "", 0},
        {"bro ker", false, "", 0},
        {" broker", false, "", 0},
        // IPv6 in brackets after any scheme or none; the host is kept bare.
        {"[::1]:1883", true, "::1", 1883},
        {"[::1]", true, "::1", 1883},
        {"tcp://[fe80::1%1]:1", false, "", 0},
        {"mqtt://[2001:db8::5]:1884", true, "2001:db8::5", 1884},
        {"ssl://[::1]", true, "::1", 8883},
        {"mqtts://[::ffff:10.1.2.3]:8884", true, "::ffff:10.1.2.3", 8884},
        {"::1", false, "", 0},
        {"mqtt://fe80::1:1883", false, "", 0},
        {"[::1", false, "", 0},
        {"[]:1883", false, "", 0},
        {"[broker]:1883", false, "", 0},
        {"[10.1.2.3]:1883", false, "", 0},
        {"[::1]1883", false, "", 0},
        {"[::1]:", false, "", 0},
        {"[::1]:0", false, "", 0},
        {"[::1]:1883/path", false, "", 0},
        {"[[::1]]", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MQTT::ServerAddress address;
        // A marker that shows whether a rejected text leaves the caller's host as it was.
        address.host = "untouched";
        ASSERT_EQ(c.valid, MQTT::ParseServerAddress(c.text, address));
        if (c.valid) {
            const std::string text = c.text;
            EXPECT_EQ(c.host, address.host);
            EXPECT_EQ(c.port, address.port);
            EXPECT_EQ(text.rfind("ssl://", 0) == 0 || text.rfind("mqtts://", 0) == 0, address.tls);
            continue;
        }
        EXPECT_EQ("untouched", address.host);
        LogCapture log;
        MQTT::MQTTClient client;
        // The same text given to Start must fail with exactly one warning and leave the client
        // unstarted, which is why Stop then returns false.
        EXPECT_FALSE(client.Start(c.text, "id"));
        const auto lines = log.Lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(LogLevel::Warning, lines[0].level);
        EXPECT_EQ(std::string("Invalid MQTT server address: ") + c.text, lines[0].message);
        EXPECT_FALSE(client.Stop());
    }
}

TEST(MQTTClientTest, StartsOnceAndStopsOnce) {
    // With a listener that never answers, the client stays started but unconnected, so the results
    // below do not depend on a login.
    testing_support::SilentListener silent;
    ASSERT_NE(0, silent.Port());
    MQTT::MQTTClient client;
    LogCapture log;
    EXPECT_TRUE(client.Start("127.0.0.1:" + std::to_string(silent.Port()), "id"));
    EXPECT_FALSE(client.Start("127.0.0.1:" + std::to_string(silent.Port()), "id"));
    EXPECT_EQ(1u, log.Count("MQTT client already started"));
    EXPECT_TRUE(client.Stop());
    EXPECT_FALSE(client.Stop());
    // After Stop both calls are refused instead of being kept for a later start.
    EXPECT_FALSE(client.PublishMessage("t", "x", 1, false));
    EXPECT_FALSE(client.SubscribeTopicFilter("t", 1));
}

// A broker that never answers: only the client's own time-out can report the attempt, and it
// does so on the seam's clock, once per time-out; without automatic reconnection only once.
TEST(MQTTClientTest, ReportsAConnectionThatDoesNotComeUpInTime) {
    for (const bool autoReconnect : {true, false}) {
        SCOPED_TRACE(autoReconnect ? "reconnecting" : "single attempt");
        // Installed before the client is made and removed after it has gone, so the client's waits
        // run on this clock from first to last.
        testing_support::ScopedManualClock clock;
        testing_support::SilentListener silent;
        ASSERT_NE(0, silent.Port());
        Events events;
        MQTT::MQTTClient client;
        MQTT::MQTTConnectOptions options = Options(kUser, autoReconnect);
        options.SetConnectTimeout(5s);
        client.SetConnectOptions(options);
        events.Attach(client);
        ASSERT_TRUE(client.Start("127.0.0.1:" + std::to_string(silent.Port()), "id"));

        // The client must already be waiting when time moves; an earlier advance could pass before
        // its five seconds had begun.
        ASSERT_TRUE(clock->WaitForWaiters(1));
        // Stops one millisecond short of the limit, at 4.999 s, where a report would be too early;
        // the next advance reaches 5 s exactly.
        clock->Advance(5s - 1ms);
        // Real time in which a premature report could arrive. An absence can't be polled for.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(0, events.timeouts.load());
        clock->Advance(1ms);
        EXPECT_TRUE(Eventually([&] { return events.timeouts == 1; }));
        // Reaches 10 s in total, enough for a second time-out when reconnecting. With a single
        // attempt the count must stay at one.
        clock->Advance(5s);
        if (autoReconnect) {
            EXPECT_TRUE(Eventually([&] { return events.timeouts == 2; }));
        } else {
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(1, events.timeouts.load());
        }
        EXPECT_EQ(0, events.connected.load());
        EXPECT_TRUE(client.Stop());
    }
}

class MQTTClientBrokerTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so a missing broker shows up as
    // one clear message.
    void SetUp() override { ASSERT_TRUE(m_broker.Start()) << "no mosquitto broker"; }

    MosquittoBroker m_broker{{kUser}};
};

TEST_F(MQTTClientBrokerTest, DeliversWhatIsPublishedOnASubscribedTopic) {
    Events subscriberEvents;
    Events publisherEvents;
    MQTT::MQTTClient subscriber;
    MQTT::MQTTClient publisher;
    subscriber.SetConnectOptions(Options(kUser));
    publisher.SetConnectOptions(Options(kUser));
    subscriberEvents.Attach(subscriber);
    publisherEvents.Attach(publisher);
    // Both clients log in as the same user but need different client ids, because a broker drops
    // the older of two connections that share an id.
    ASSERT_TRUE(subscriber.Start("tcp://" + m_broker.Address(), "subscriber"));
    ASSERT_TRUE(publisher.Start("mqtt://" + m_broker.Address(), "publisher"));
    ASSERT_TRUE(Eventually([&] { return subscriberEvents.connected == 1; }));
    ASSERT_TRUE(Eventually([&] { return publisherEvents.connected == 1; }));
    // The plus sign stands for exactly one level, so /room/0/state matches and /hall/1/state does
    // not.
    ASSERT_TRUE(subscriber.SubscribeTopicFilter("/room/+/state", 2));
    // The broker handles one connection's packets in order: once the subscriber's own message
    // comes back, its subscription is in place.
    ASSERT_TRUE(subscriber.PublishMessage("/room/probe/state", "probe", 1, false));
    ASSERT_TRUE(Eventually([&] { return subscriberEvents.Messages().size() == 1; }));
    // The probe message, which the comparison below has to skip.
    const size_t before = 1;

    // Four bytes, including a zero and 0xFF, which is not valid UTF-8: the payload must pass as
    // raw bytes with its length kept.
    const std::string binary("a\0b\xff", 4);
    for (int qos = 0; qos <= 2; ++qos) {
        EXPECT_TRUE(publisher.PublishMessage("/room/" + std::to_string(qos) + "/state", binary, qos,
                                             false));
    }
    // Must not arrive. It is sent before the last message, and the comparison of contents below
    // would show it.
    EXPECT_TRUE(publisher.PublishMessage("/hall/1/state", "not subscribed", 1, false));
    EXPECT_TRUE(publisher.PublishMessage("/room/last/state", "", 1, false));
    // One probe, three messages with qualities of service 0 to 2, and the empty one make five.
    ASSERT_TRUE(Eventually([&] { return subscriberEvents.Messages().size() == before + 4; }));
    // Each quality of service has its own hand-shake, so the order of arrival may differ.
    const auto messages = subscriberEvents.Messages();
    // A multiset ignores the order but keeps duplicates, so a message delivered twice would still
    // fail the comparison.
    const std::multiset<std::pair<std::string, std::string>> arrived(messages.begin() + before,
                                                                     messages.end());
    const std::multiset<std::pair<std::string, std::string>> expected = {{"/room/0/state", binary},
                                                                         {"/room/1/state", binary},
                                                                         {"/room/2/state", binary},
                                                                         {"/room/last/state", ""}};
    EXPECT_EQ(expected, arrived);
    EXPECT_TRUE(publisherEvents.Messages().empty());
    EXPECT_EQ(0, subscriberEvents.timeouts + subscriberEvents.disconnected);
}

// A broker that refuses the password: every attempt is reported and none connects; without
// automatic reconnection there is no second attempt.
// No lock of the client is held while a callback runs: a receive callback may publish, replace
// its own callback, and stop its own client; Stop from inside returns at once.
TEST_F(MQTTClientBrokerTest, AReceiveCallbackMayUseAndEndItsOwnClient) {
    // Held by pointer so that the callback can destroy the client as well as stop it.
    auto client = std::make_unique<MQTT::MQTTClient>();
    client->SetConnectOptions(Options(kUser));
    std::atomic<bool> connected{false};
    std::atomic<int> received{0};
    std::atomic<bool> ended{false};
    client->SetConnectedCallBack([&] { connected = true; });
    client->SetRecvDataCallBack([&](const std::string& topic, const std::string&) {
        ++received;
        if (topic == "self/first") {
            // The message published from here comes back to this same callback, takes the path
            // below and replaces it while it is still running.
            EXPECT_TRUE(client->PublishMessage("self/second", "x", 1, false));
            return;
        }
        client->SetRecvDataCallBack([&](const std::string&, const std::string&) {
            ++received;
            EXPECT_TRUE(client->Stop());
            // Destroys the client while its callback is on the stack. The running callback has to
            // outlive this, because it still sets ended afterwards.
            client.reset();
            ended = true;
        });
    });
    ASSERT_TRUE(client->Start(m_broker.Address(), "self-user"));
    ASSERT_TRUE(Eventually([&] { return connected.load(); }));
    ASSERT_TRUE(client->SubscribeTopicFilter("self/#", 1));
    ASSERT_TRUE(client->PublishMessage("self/first", "x", 1, false));
    // Two receipts mean that the second message has reached the callback that installs the
    // replacement; the third message is meant for that replacement.
    ASSERT_TRUE(Eventually([&] { return received == 2; }));
    ASSERT_TRUE(client->PublishMessage("self/third", "x", 1, false));
    ASSERT_TRUE(Eventually([&] { return ended.load(); }));
    // The client ends on the reaper, so that work is let finish before the locals its callbacks
    // refer to go out of scope.
    OrvaneUtils::Reaper::Drain();
    // One receipt each for self/first, self/second and self/third.
    EXPECT_EQ(3, received.load());
}

// A client stopped from its own callback ends on the reaper, whichever of the reaper and the
// callback lets go of the session first: never on the network thread, which its end joins.
TEST_F(MQTTClientBrokerTest, AClientStoppedFromItsOwnCallbackEndsOffItsThread) {
    // Which side lets go of the session first depends on timing, so many rounds give both orders a
    // chance.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        MQTT::MQTTClient client;
        client.SetConnectOptions(Options(kUser));
        std::atomic<bool> stopped{false};
        client.SetConnectedCallBack([&] {
            // Stop can't wait here for the callback to finish, since it is called from that very
            // callback; it still returns true.
            EXPECT_TRUE(client.Stop());
            stopped = true;
        });
        // A client id of its own for the round keeps it apart from the session that ended in the
        // round before.
        ASSERT_TRUE(client.Start(m_broker.Address(), "self-stop-" + std::to_string(round)));
        ASSERT_TRUE(Eventually([&] { return stopped.load(); }));
        // Finishes the ending of this round's session before the client and the flag its callback
        // refers to are destroyed.
        OrvaneUtils::Reaper::Drain();
    }
}

TEST_F(MQTTClientBrokerTest, RefusedCredentialsNeverConnect) {
    Events retrying;
    Events single;
    MQTT::MQTTClient retryingClient;
    MQTT::MQTTClient singleClient;
    retryingClient.SetConnectOptions(Options("wrong"));
    singleClient.SetConnectOptions(Options("wrong", false));
    retrying.Attach(retryingClient);
    single.Attach(singleClient);
    ASSERT_TRUE(retryingClient.Start(m_broker.Address(), "retrying"));
    ASSERT_TRUE(singleClient.Start(m_broker.Address(), "single"));
    // Two failures of the retrying client also give the other one time to show a second attempt,
    // if it wrongly made one.
    EXPECT_TRUE(Eventually([&] { return retrying.timeouts >= 2; }));
    EXPECT_EQ(1, single.timeouts.load());
    EXPECT_EQ(0, retrying.connected + single.connected);
    // A refused login never counted as connected, so it must not be reported as a disconnection
    // either.
    EXPECT_EQ(0, retrying.disconnected + single.disconnected);
}

TEST_F(MQTTClientBrokerTest, ReconnectsAfterTheBrokerComesBack) {
    Events events;
    MQTT::MQTTClient client;
    client.SetConnectOptions(Options(kUser));
    events.Attach(client);
    ASSERT_TRUE(client.Start(m_broker.Address(), "client"));
    ASSERT_TRUE(Eventually([&] { return events.connected == 1; }));

    ASSERT_TRUE(m_broker.Stop());
    // Waiting for the loss before restarting makes sure that the second connection is really a new
    // one.
    EXPECT_TRUE(Eventually([&] { return events.disconnected == 1; }));
    ASSERT_TRUE(m_broker.Start());
    EXPECT_TRUE(Eventually([&] { return events.connected == 2; }));
    // Failed attempts while the broker was down are not further disconnections, so the count stays
    // at one.
    EXPECT_EQ(1, events.disconnected.load());
}

// A PC may come up before its broker: the refused first attempt is reported and retried.
TEST(MQTTClientStartTest, ConnectsOnceTheBrokerComesUp) {
    // Constructed but not started: its address is already known, though nothing accepts
    // connections there yet.
    MosquittoBroker broker{{kUser}};
    LogCapture log;
    Events events;
    MQTT::MQTTClient client;
    client.SetConnectOptions(Options(kUser));
    events.Attach(client);
    ASSERT_TRUE(client.Start(broker.Address(), "early"));
    // The failed first attempt must be in the log before the broker starts, or the client might
    // connect at once and leave the retry untested.
    ASSERT_TRUE(Eventually([&] {
        return !log.StartingWith("MQTT connect to 127.0.0.1:" + std::to_string(broker.Port()) +
                                 " failed: ")
                    .empty();
    }));
    EXPECT_TRUE(Eventually([&] { return events.timeouts >= 1; }));
    EXPECT_EQ(0, events.connected.load());
    ASSERT_TRUE(broker.Start());
    EXPECT_TRUE(Eventually([&] { return events.connected == 1; }));
}

// Stop waits for a callback in progress and lets none start afterwards, even while messages
// keep arriving.
TEST_F(MQTTClientBrokerTest, NoCallbackRunsAfterStopReturns) {
    std::atomic<bool> stopped{false};
    std::atomic<int> received{0};
    // Counts callbacks that are still running, or begin, after Stop has returned.
    std::atomic<int> late{0};
    MQTT::MQTTClient client;
    client.SetConnectOptions(Options(kUser));
    std::atomic<bool> connected{false};
    client.SetConnectedCallBack([&] { connected = true; });
    client.SetDisConnectedCallBack([&] { late += stopped ? 1 : 0; });
    client.SetRecvDataCallBack([&](const std::string&, const std::string&) {
        ++received;
        // Stretches the callback so that Stop is likely to meet one in progress. The flag is read
        // after the pause, so a callback that outlasts Stop is counted.
        std::this_thread::sleep_for(1ms);
        late += stopped ? 1 : 0;
    });
    ASSERT_TRUE(client.Start(m_broker.Address(), "receiver"));
    ASSERT_TRUE(Eventually([&] { return connected.load(); }));
    ASSERT_TRUE(client.SubscribeTopicFilter("flood", 0));

    MQTT::MQTTClient flooder;
    flooder.SetConnectOptions(Options(kUser));
    ASSERT_TRUE(flooder.Start(m_broker.Address(), "flooder"));
    std::atomic<bool> flooding{true};
    // Publishes from a thread of its own, so messages keep coming while the main thread is inside
    // Stop. Results are ignored, since the first calls may come before the flooder is connected.
    std::thread pump([&] {
        while (flooding) {
            flooder.PublishMessage("flood", "x", 0, false);
            std::this_thread::sleep_for(200us);
        }
    });
    // Twenty receipts show that the subscription works and the flood is under way before Stop is
    // tried.
    EXPECT_TRUE(Eventually([&] { return received >= 20; }));
    EXPECT_TRUE(client.Stop());
    // Set only once Stop has returned, so a callback that Stop waited for is not taken for a late
    // one.
    stopped = true;
    const int atStop = received;
    // The flood goes on for another 50 ms; a client that still listened would raise the count
    // above atStop.
    std::this_thread::sleep_for(50ms);
    flooding = false;
    // The pump uses the flooder and the flag, both locals, so it has to end before they do.
    pump.join();
    EXPECT_EQ(atStop, received.load());
    EXPECT_EQ(0, late.load());
}

}  // namespace
