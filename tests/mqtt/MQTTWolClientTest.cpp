#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "mqtt/Eventually.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTWolClient.h"
#include "mqtt/WolText.h"
#include "support/DisplaySession.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/PacketRecorder.h"
#include "utils/Reaper.h"

namespace {

using namespace std::chrono_literals;
using testing_support::DisplaySession;
using testing_support::Eventually;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::MosquittoBroker;
using testing_support::WolGetResponse;

const std::string kDevice = "WOLDEV01";
const std::string kVersion = "3.2.0";
const std::string kSetRequest = "/iwb/request/WOLDEV01/SetWol";
const std::string kGetRequest = "/iwb/request/WOLDEV01/GetWol";
const std::string kSetResponse = "/iwb/response/WOLDEV01/SetWol";
const std::string kGetResponse = "/iwb/response/WOLDEV01/GetWol";
const std::string kSlashedDevice = "site/display";

struct Message {
    std::string topic;
    std::string content;
};

// The display's side: receives every request for one device and answers when told to.
class DisplayResponder {
public:
    // The trailing "#" makes one subscription cover both the SetWol and the GetWol requests of
    // this device, so m_received holds the two kinds mixed, in order of arrival.
    DisplayResponder(const std::string& address, const std::string& deviceId)
        : m_session(address, deviceId, "display-" + deviceId, {"/iwb/request/" + deviceId + "/#"},
                    [this](const std::string& topic, const std::string& text) {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_received.push_back(Message{topic, text});
                    }) {}

    // Connected the given number of times and subscribed; what came before is forgotten.
    bool Ready(int connections) {
        // The wait runs before the lock is taken, because the handler needs the same mutex to
        // store messages that arrive meanwhile.
        const bool ready = m_session.Ready(connections);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
        return ready;
    }

    // Hands out a copy made under the lock, so a caller can index and iterate it while further
    // requests come in.
    std::vector<Message> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // Here n is the total since the last Ready, not the number of new requests. More than n also
    // satisfies it, so a test that needs an exact count checks the size afterwards.
    bool WaitForRequests(size_t n) {
        return Eventually([&] { return Requests().size() >= n; });
    }
    void Send(const std::string& topic, const std::string& content, bool retain = false) {
        m_session.Publish(topic, content, retain);
    }

private:
    std::mutex m_mutex;
    std::vector<Message> m_received;
    // Last: its handler uses the members above.
    DisplaySession m_session;
};

// Records the states a get callback receives.
struct StateSink {
    std::mutex mutex;
    std::vector<int> states;

    // The returned function holds a pointer to this sink, so the sink must stay alive and in place
    // for as long as the callback can run.
    std::function<void(const int&)> Callback() {
        return [this](const int& state) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state);
        };
    }
    std::vector<int> States() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
};

// Picks lines by the full name of the logging method, not by message text, and keeps their order
// in the log, which lets callers compare them by index.
std::vector<LogLine> LinesOf(const LogCapture& log, const std::string& function) {
    std::vector<LogLine> out;
    for (const LogLine& line : log.Lines()) {
        if (line.function == "MQTTWolClient::" + function) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(MQTTWolClientTest, RefusesRequestsUntilConnected) {
    testing_support::SilentListener silent;
    LogCapture log;
    // The client is declared after the listener and the log, so it is destroyed before them and
    // has both for its whole life.
    MQTTWolClient client(kDevice, kVersion, "127.0.0.1:" + std::to_string(silent.Port()));
    StateSink sink;
    EXPECT_FALSE(client.SetWakeOnLanState(true));
    EXPECT_FALSE(client.GetWakeOnLanState(sink.Callback()));
    const auto set = LinesOf(log, "SetWakeOnLanState");
    const auto get = LinesOf(log, "GetWakeOnLanState");
    // Exactly one line per refused call. These checks are fatal because the loop below reads
    // element 0 of both lists.
    ASSERT_EQ(1u, set.size());
    ASSERT_EQ(1u, get.size());
    for (const LogLine& line : {set[0], get[0]}) {
        EXPECT_EQ("MQTT connection not ready", line.message);
        EXPECT_EQ(LogLevel::Warning, line.level);
        EXPECT_EQ("MQTTWolClient.cpp", line.file);
    }
}

class MQTTWolClientBrokerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // broker.
    void SetUp() override { ASSERT_TRUE(m_broker.Start()) << "no mosquitto broker"; }

    // A client whose session is up and subscribed, with a responder ready for its requests.
    void Connect() {
        m_client = std::make_unique<MQTTWolClient>(kDevice, kVersion, m_broker.Address());
        // The log count is cumulative: 1 means the first subscription of this test, and after a
        // reconnect the same line has to be awaited with 2.
        ASSERT_TRUE(Eventually([&] { return m_log.Count("Subscribe topic") == 1; }));
        m_responder = std::make_unique<DisplayResponder>(m_broker.Address(), kDevice);
        ASSERT_TRUE(m_responder->Ready(1));
    }

    // A get request answered with state, which must reach sink. The answer to a request also
    // shows that the client's subscriptions are in place.
    void RoundTrip(StateSink& sink, const char* state) {
        // Both counts are taken before the request, so the helper works again with a sink and a
        // responder that already hold entries. With one state recorded earlier, it waits for the
        // second.
        const size_t before = sink.States().size();
        const size_t requests = m_responder->Requests().size();
        ASSERT_TRUE(m_client->GetWakeOnLanState(sink.Callback()));
        ASSERT_TRUE(m_responder->WaitForRequests(requests + 1));
        m_responder->Send(kGetResponse, WolGetResponse(state));
        ASSERT_TRUE(Eventually([&] { return sink.States().size() == before + 1; }));
    }

    MosquittoBroker m_broker{{kDevice, kSlashedDevice, "+", "#"}};
    LogCapture m_log;
    std::mutex m_seenMutex;
    std::vector<std::string> m_seen;
    std::unique_ptr<MQTTWolClient> m_client;
    std::unique_ptr<DisplayResponder> m_responder;
};

// The session counts as connected only once the subscriptions that carry the answers are on
// their way: a request accepted at that moment, from any thread, reaches the broker after them,
// and a broker keeps a client's packets in order, so the answer has its route. (A request
// accepted ahead of them lost its answer whenever the display answered first.)
namespace request_order {
std::atomic<MQTTWolClient*> g_client{nullptr};
std::atomic<int> g_accepted{-1};

void AskAtConnected(const char*, int, const char*, int, const char* message) {
    MQTTWolClient* client = g_client.load();
    if (client == nullptr || std::string(message) != "Connected") {
        return;
    }
    // Another thread asks, as an application would while the session comes up.
    std::thread asking([client] { g_accepted = client->GetWakeOnLanState([](const int&) {}); });
    asking.join();
}
}  // namespace request_order

TEST(MQTTWolClientOrderTest, ARequestAcceptedWhileConnectingFollowsTheSubscriptions) {
    testing_support::PacketRecorder broker;
    ASSERT_NE(0, broker.Port());
    request_order::g_accepted = -1;
    SetOrvaneSDKLogCallback(&request_order::AskAtConnected);
    {
        MQTTWolClient client(kDevice, kVersion, broker.Address());
        request_order::g_client = &client;
        const auto requestIndex = [&](std::vector<testing_support::ControlPacket>& packets) {
            packets = broker.Packets();
            for (size_t i = 0; i < packets.size(); ++i) {
                if (packets[i].type == 3 && packets[i].topic == kGetRequest) {
                    return static_cast<long>(i);
                }
            }
            return -1L;
        };
        std::vector<testing_support::ControlPacket> packets;
        const bool sent = Eventually([&] { return requestIndex(packets) >= 0; });
        request_order::g_client = nullptr;
        SetOrvaneSDKLogCallback(nullptr);
        ASSERT_TRUE(sent) << "the get request never reached the broker";
        EXPECT_EQ(1, request_order::g_accepted.load());
        std::vector<std::string> before;
        for (long i = 0; i < requestIndex(packets); ++i) {
            if (packets[static_cast<size_t>(i)].type == 8) {
                before.push_back(packets[static_cast<size_t>(i)].topic);
            }
        }
        EXPECT_EQ((std::vector<std::string>{kSetResponse, kGetResponse}), before);
    }
}

TEST_F(MQTTWolClientBrokerTest, RequestsAndResponsesTravelTheDeviceTopics) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const auto connected = LinesOf(m_log, "OnConnectedCallback");
    ASSERT_EQ(2u, connected.size());
    EXPECT_EQ("Connected", connected[0].message);
    EXPECT_EQ("Subscribe topic", connected[1].message);

    EXPECT_TRUE(m_client->SetWakeOnLanState(true));
    EXPECT_TRUE(m_client->SetWakeOnLanState(false));
    StateSink sink;
    EXPECT_TRUE(m_client->GetWakeOnLanState(sink.Callback()));
    ASSERT_TRUE(m_responder->WaitForRequests(3));
    const std::vector<Message> requests = m_responder->Requests();
    ASSERT_EQ(3u, requests.size());

    const char* setStates[] = {"on", "off"};
    const auto sent = m_log.StartingWith("Send set wol request: ");
    ASSERT_EQ(2u, sent.size());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(setStates[i]);
        EXPECT_EQ(kSetRequest, requests[i].topic);
        // The logged text must equal the payload that reached the other side, byte for byte. Index
        // 0 is the request made with true and carries "on"; index 1 is the one made with false and
        // carries "off".
        EXPECT_EQ("Send set wol request: " + requests[i].content, sent[i].message);
        const Json::Value set = testing_support::ParseJsonObject(requests[i].content);
        EXPECT_EQ("thing.property.set", set["method"].asString());
        EXPECT_EQ(setStates[i], set["params"]["wake_on_lan"].asString());
        EXPECT_EQ(kVersion, set["version"].asString());
        testing_support::ExpectTraceIdShape(set["traceId"].asString());
        // Parsing the payload and writing it again must give the same text, which pins the styled
        // layout of the request as well as its values.
        EXPECT_EQ(set.toStyledString(), requests[i].content);
    }
    EXPECT_EQ(kGetRequest, requests[2].topic);
    const Json::Value get = testing_support::ParseJsonObject(requests[2].content);
    EXPECT_EQ("thing.property.get", get["method"].asString());
    EXPECT_EQ("wake_on_lan", get["params"]["attrs"][0].asString());
    EXPECT_EQ(kVersion, get["version"].asString());
    testing_support::ExpectTraceIdShape(get["traceId"].asString());
    EXPECT_EQ(get.toStyledString(), requests[2].content);
    EXPECT_EQ(1u, m_log.WithMessage("Send get wol request: " + requests[2].content).size());
    // Two requests from one client must not share a trace id.
    EXPECT_NE(testing_support::ParseJsonObject(requests[0].content)["traceId"], get["traceId"]);

    // Every get response reaches the stored callback, asked for or not.
    m_responder->Send(kGetResponse, WolGetResponse("off"));
    m_responder->Send(kGetResponse, WolGetResponse("on"));
    // One get request is followed by two answers, and both must arrive: the callback stays stored
    // after its first use. "off" becomes 0 and "on" becomes 1, in the order sent.
    ASSERT_TRUE(Eventually([&] { return sink.States().size() == 2; }));
    EXPECT_EQ((std::vector<int>{0, 1}), sink.States());
    EXPECT_EQ(1u, m_log.Count("Recv get wol response: " + WolGetResponse("on")));

    // Set responses and answers that do not parse are logged only.
    m_responder->Send(kSetResponse, WolGetResponse("on"));
    m_responder->Send(kGetResponse, WolGetResponse("ON"));
    // The "ON" answer is sent last, so its warning is awaited before the set response line is
    // counted and the sink is checked for still holding two states.
    ASSERT_TRUE(Eventually([&] { return m_log.Count("Json wake on lan value error") == 1; }));
    EXPECT_EQ(1u, m_log.Count("Recv set wol response: " + WolGetResponse("on")));
    EXPECT_EQ(2u, sink.States().size());
}

// A device id the broker would read as a wildcard is refused at once: no session is made, so
// nothing is reported as sent that could never go out. A '/' in an id makes the topics one level
// deeper; they are still that device's alone.
TEST_F(MQTTWolClientBrokerTest, WildcardIdsAreRefusedAndSlashedIdsTravelTheirOwnTopics) {
    const std::string slashed = kSlashedDevice;
    const MosquittoBroker& broker = m_broker;
    DisplaySession everything(
        broker.Address(), kDevice, "display-all", {"/iwb/request/#"},
        [this](const std::string& topic, const std::string&) {
            // The other display's readiness probes are not requests.
            if (topic.size() < 6 || topic.compare(topic.size() - 6, 6, "/probe") != 0) {
                std::lock_guard<std::mutex> lock(m_seenMutex);
                m_seen.push_back(topic);
            }
        });
    ASSERT_TRUE(everything.Ready(1));
    for (const char* id : {"+", "#"}) {
        SCOPED_TRACE(id);
        MQTTWolClient client(id, kVersion, broker.Address());
        std::string reason;
        EXPECT_EQ(MQTTWolClient::Link::kRefused, client.LinkState(reason));
        EXPECT_EQ("device id holds '+' or '#', which no MQTT topic one publishes to may hold",
                  reason);
        EXPECT_FALSE(client.WaitForConnection(std::chrono::steady_clock::now() + 300ms));
        EXPECT_FALSE(client.SetWakeOnLanState(true));
        EXPECT_FALSE(client.GetWakeOnLanState([](const int&) {}));
    }
    EXPECT_EQ(0u, m_log.Count("Connected"));

    MQTTWolClient client(slashed, kVersion, broker.Address());
    ASSERT_TRUE(Eventually([&] { return m_log.Count("Subscribe topic") == 1; }));
    DisplayResponder display(broker.Address(), slashed);
    ASSERT_TRUE(display.Ready(1));
    StateSink sink;
    ASSERT_TRUE(client.SetWakeOnLanState(true));
    ASSERT_TRUE(client.GetWakeOnLanState(sink.Callback()));
    ASSERT_TRUE(display.WaitForRequests(2));
    EXPECT_EQ("/iwb/request/site/display/SetWol", display.Requests()[0].topic);
    EXPECT_EQ("/iwb/request/site/display/GetWol", display.Requests()[1].topic);
    display.Send("/iwb/response/site/display/GetWol", WolGetResponse("on"));
    ASSERT_TRUE(Eventually([&] { return sink.States().size() == 1; }));
    EXPECT_EQ(1, sink.States()[0]);
    // The wildcard ids sent nothing: only the slashed id's two requests were seen.
    std::lock_guard<std::mutex> lock(m_seenMutex);
    EXPECT_EQ((std::vector<std::string>{"/iwb/request/site/display/SetWol",
                                        "/iwb/request/site/display/GetWol"}),
              m_seen);
}

// A message above the size limit is dropped, with one warning, before the client sees it; one
// at the limit arrives. A get response the broker kept (retained) answers nobody.
TEST_F(MQTTWolClientBrokerTest, OversizedAndRetainedResponsesNeverReachTheCallback) {
    DisplayResponder display(m_broker.Address(), kDevice);
    ASSERT_TRUE(display.Ready(1));
    display.Send(kGetResponse, WolGetResponse("on"), true);
    ASSERT_TRUE(display.Ready(1));
    MQTTWolClient client(kDevice, kVersion, m_broker.Address());
    ASSERT_TRUE(Eventually(
        [&] { return m_log.Count("MQTT retained message ignored, topic: " + kGetResponse) == 1; }));
    StateSink sink;
    ASSERT_TRUE(client.GetWakeOnLanState(sink.Callback()));

    std::string big = WolGetResponse("off");
    // The filler goes in before the last character, inside the closing brace. It alone is as long
    // as the limit, so the whole message is certainly above it.
    big.insert(big.size() - 1, ",\"x\":\"" + std::string(MQTT::kMaxIncomingPayload, 'x') + "\"");
    display.Send(kGetResponse, big);
    std::string fits = WolGetResponse("off");
    fits.insert(fits.size() - 1, ",\"x\":\"\"");
    // Position size - 2 lies between the two quotes of the empty "x" value. The filler length is
    // the limit minus the present size, so the result is exactly at the limit: a text of 50 bytes
    // would get 4046 more.
    fits.insert(fits.size() - 2, std::string(MQTT::kMaxIncomingPayload - fits.size(), 'x'));
    ASSERT_EQ(MQTT::kMaxIncomingPayload, fits.size());
    display.Send(kGetResponse, fits);
    ASSERT_TRUE(Eventually([&] { return sink.States().size() == 1; }));
    // The retained answer said "on", so a 0 here shows that the recorded state did not come from
    // it.
    EXPECT_EQ(0, sink.States()[0]);
    const auto dropped =
        m_log.StartingWith("MQTT message of " + std::to_string(big.size()) +
                           " bytes dropped (more than 4096), topic: " + kGetResponse);
    ASSERT_EQ(1u, dropped.size());
    EXPECT_EQ(LogLevel::Warning, dropped[0].level);
    EXPECT_EQ(1u, m_log.StartingWith("Recv get wol response: ").size());
    display.Send(kGetResponse, "", true);
}

// Request lines are cut at the same length as response lines.
TEST_F(MQTTWolClientBrokerTest, RequestLinesAreCutLikeResponseLines) {
    // A version this long pushes both requests over the log limit, since the version is part of
    // each payload.
    const std::string version(3000, 'v');
    MQTTWolClient client(kDevice, version, m_broker.Address());
    ASSERT_TRUE(Eventually([&] { return m_log.Count("Subscribe topic") == 1; }));
    ASSERT_TRUE(client.SetWakeOnLanState(true));
    ASSERT_TRUE(client.GetWakeOnLanState([](const int&) {}));
    for (const char* prefix : {"Send set wol request: ", "Send get wol request: "}) {
        const auto lines = m_log.StartingWith(prefix);
        ASSERT_EQ(1u, lines.size());
        const std::string shown = lines[0].message.substr(std::string(prefix).size());
        // The payload is shown up to the limit and the cut mark follows directly. If the line were
        // shorter than the limit, substr would throw and the test would fail.
        EXPECT_EQ("... (", shown.substr(MQTTWolClient::kLoggedPayloadLimit, 5));
        EXPECT_LT(shown.size(), MQTTWolClient::kLoggedPayloadLimit + 32);
    }
}

TEST_F(MQTTWolClientBrokerTest, ReconnectsAndResubscribesAfterTheBrokerReturns) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    StateSink sink;
    ASSERT_NO_FATAL_FAILURE(RoundTrip(sink, "off"));

    ASSERT_TRUE(m_broker.Stop());
    ASSERT_TRUE(Eventually([&] { return m_log.Count("DisConnected") == 1; }));
    // The first round trip has already logged a request, so the check compares with this count
    // instead of zero.
    const size_t sentBefore = m_log.StartingWith("Send ").size();
    StateSink refused;
    EXPECT_FALSE(m_client->SetWakeOnLanState(true));
    EXPECT_FALSE(m_client->GetWakeOnLanState(refused.Callback()));
    EXPECT_EQ(2u, m_log.Count("MQTT connection not ready"));
    EXPECT_EQ(sentBefore, m_log.StartingWith("Send ").size());

    // The library's first retry comes 4 s after the loss.
    ASSERT_TRUE(m_broker.Start());
    // The limit of 8 s is twice the retry delay, which leaves room for the connection and the
    // subscription themselves.
    ASSERT_TRUE(Eventually([&] { return m_log.Count("Subscribe topic") == 2; }, 8s));
    // The responder lost its connection too, so its second one is awaited. Ready also empties its
    // list, which is why exactly one request is expected at the end: the get of the second round
    // trip.
    ASSERT_TRUE(m_responder->Ready(2));
    ASSERT_NO_FATAL_FAILURE(RoundTrip(sink, "on"));
    EXPECT_EQ((std::vector<int>{0, 1}), sink.States());
    // Nothing refused during the outage was sent later.
    const std::vector<Message> requests = m_responder->Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(kGetRequest, requests[0].topic);
    EXPECT_TRUE(refused.States().empty());
}

TEST_F(MQTTWolClientBrokerTest, NoCallbackRunsOnceTheClientIsDestroyed) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    StateSink sink;
    ASSERT_NO_FATAL_FAILURE(RoundTrip(sink, "on"));

    std::atomic<bool> destroyed{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    // The flag is read after the sleep, so a callback still running when the destructor has
    // returned counts as late, even if it began before.
    ASSERT_TRUE(m_client->GetWakeOnLanState([&](const int&) {
        ++calls;
        std::this_thread::sleep_for(1ms);
        late += destroyed ? 1 : 0;
    }));
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding) {
            m_responder->Send(kGetResponse, WolGetResponse("on"));
            // Messages are sent faster than the callback, at 1 ms each, can take them, so answers
            // are likely to be waiting when the client is destroyed.
            std::this_thread::sleep_for(200us);
        }
    });
    // Not an ASSERT: returning here would destroy a thread that is still joinable, which ends the
    // program.
    EXPECT_TRUE(Eventually([&] { return calls >= 10; }));
    m_client.reset();
    destroyed = true;
    // Read after reset has returned and while the flood goes on, so one further call within the
    // next 50 ms would make the counts differ.
    const int atDestruction = calls;
    std::this_thread::sleep_for(50ms);
    flooding = false;
    flood.join();
    EXPECT_EQ(atDestruction, calls.load());
    EXPECT_EQ(0, late.load());
    // Not even the loss of the connection is reported by a client being destroyed.
    EXPECT_TRUE(LinesOf(m_log, "OnDisConnectedCallback").empty());
}

// The get callback runs with no lock of the session held: it may destroy its own client, which
// then ends at once; the library's thread it ran on is joined by the reaper.
TEST_F(MQTTWolClientBrokerTest, AGetCallbackMayDestroyItsOwnClient) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    ASSERT_TRUE(m_client->GetWakeOnLanState([&](const int&) {
        ++calls;
        m_client.reset();
        // Set after reset, so it turns true only once the destructor has returned on the
        // callback's own thread.
        returned = true;
    }));
    ASSERT_TRUE(m_responder->WaitForRequests(1));
    m_responder->Send(kGetResponse, WolGetResponse("on"));
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    OrvaneUtils::Reaper::Drain();
    // Later answers find no client.
    m_responder->Send(kGetResponse, WolGetResponse("off"));
    // That nothing happens cannot be awaited, so the test allows a fixed time for a second call to
    // appear.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(1, calls.load());
}

TEST_F(MQTTWolClientBrokerTest, WrongCredentialsNeverConnect) {
    MQTTWolClient client("INTRUDER", kVersion, m_broker.Address());
    // At least one, not exactly one, because further attempts may time out before the log is read.
    ASSERT_TRUE(Eventually([&] { return m_log.Count("Connect timeout") >= 1; }));
    EXPECT_FALSE(client.SetWakeOnLanState(true));
    EXPECT_EQ(0u, m_log.Count("Connected"));
    EXPECT_EQ(1u, m_log.Count("MQTT connection not ready"));
}

}  // namespace
