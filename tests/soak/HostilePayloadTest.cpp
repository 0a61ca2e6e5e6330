// Get responses no display would send, delivered through a real broker: each ends in a logged
// rejection and no callback, and the session goes on answering afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "OrvaneSDK.h"
#include "mqtt/Eventually.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTWolClient.h"
#include "support/InstantResponder.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// Drives one live client session with malformed response payloads and judges it by its log lines
// and one callback counter. A separate sender connection publishes straight to the response topic,
// while the responder answers the genuine requests at the start and the end. The cases run in
// order over the same session, so log counts build up and each case compares them with counts
// taken before it published.
const std::string kDevice = "HOSTILE1";
// Spells out the value of kDevice, so the two have to change together.
const std::string kGetResponse = "/iwb/response/HOSTILE1/GetWol";

std::string Repeat(const std::string& part, size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

TEST(HostilePayload, MalformedGetResponsesAreRejectedAndTheSessionGoesOn) {
    MosquittoBroker broker({kDevice});
    ASSERT_TRUE(broker.Start()) << "no mosquitto broker";
    // Set up before the client is made, so that its first subscription line is captured for the
    // wait below.
    LogCapture log;
    MQTTWolClient client(kDevice, "1.0", broker.Address());
    ASSERT_TRUE(Eventually([&] { return log.Count("Subscribe topic") == 1; }, 10s));
    // The display's side, which sends what the test chooses.
    InstantResponder display(broker.Address(), kDevice);
    ASSERT_TRUE(display.Ready(1));
    MQTT::MQTTClient sender;
    MQTT::MQTTConnectOptions options;
    options.SetUsername(kDevice);
    options.SetPassword(kDevice);
    sender.SetConnectOptions(options);
    std::atomic<bool> senderUp{false};
    sender.SetConnectedCallBack([&] { senderUp = true; });
    sender.Start(broker.Address(), "sender-" + kDevice);
    ASSERT_TRUE(Eventually([&] { return senderUp.load(); }, 10s));

    std::atomic<int> calls{0};
    ASSERT_TRUE(client.GetWakeOnLanState([&](const int&) { ++calls; }));
    // A genuine answer first shows that the path to the callback works; from here a counter that
    // stays at 1 means the payloads did not reach it.
    ASSERT_TRUE(Eventually([&] { return calls == 1; })) << "the instant answer";

    // Head ends inside an open string and tail closes it: head + "on" + tail is a complete answer.
    // The two take 33 + 3 bytes, so a value of limit - 36 characters makes a payload of exactly
    // the limit.
    const std::string head = R"({"code":0,"data":{"wake_on_lan":")";
    const std::string tail = "\"}}";
    // A payload above the session's limit is dropped unread; one at the limit is parsed. One far
    // above it the broker keeps to itself (the session announced its largest packet): nothing
    // arrives, and a payload sent after it is the next one read.
    const char* const dropped = "bytes dropped (more than";
    const char* const kept = nullptr;
    const size_t limit = MQTT::kMaxIncomingPayload;
    const struct {
        const char* what;
        std::string payload;
        // Log text to wait for, spelled exactly as it is logged, "faield" included; null marks a
        // payload that should not arrive at all.
        const char* rejection;
    } cases[] = {
        {"a huge value", head + std::string(8 << 20, 'o') + tail, kept},
        {"huge garbage", std::string(4 << 20, '{'), kept},
        {"one byte over the limit",
         head + std::string(limit + 1 - head.size() - tail.size(), 'o') + tail, dropped},
        {"a value filling the limit",
         head + std::string(limit - head.size() - tail.size(), 'o') + tail,
         "Json wake on lan value error"},
        {"arrays nested deeply", Repeat("[", 1000) + Repeat("]", 1000), "Parse json faield"},
        {"arrays nested after a comment ended by CR", "//\r" + Repeat("[", 1000),
         "Parse json faield"},
        {"objects nested deeply", Repeat(R"({"a":)", 300) + "1" + Repeat("}", 300),
         "Parse json faield"},
        {"data nested deeply",
         R"({"data":)" + Repeat(R"({"wake_on_lan":)", 200) + "\"on\"" + Repeat("}", 201),
         "Parse json faield"},
        {"an invalid UTF-8 value", head + "o\xff\xfen\"}}", "Json wake on lan value error"},
        {"invalid UTF-8 around the value", "{\"code\":0,\"da\xc3\x28ta\":{\"wake_on_lan\":\"on\"}}",
         "Json data error"},
        {"a lone continuation byte", std::string("\x80\x80\x80", 3), "Parse json faield"},
        {"bytes with NUL", std::string("{\"data\":\0{\"wake_on_lan\":\"on\"}}", 31),
         "Parse json faield"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases share a rejection text, so the wait below looks for growth in the count,
        // not for mere presence.
        const size_t rejectionsBefore = c.rejection ? log.Containing(c.rejection).size() : 0;
        const size_t receivedBefore = log.StartingWith("Recv get wol response: ").size();
        ASSERT_TRUE(sender.PublishMessage(kGetResponse, c.payload, 1, false));
        if (c.rejection == kept) {
            const size_t after = log.Containing("Parse json faield").size();
            // Absence cannot be waited for, so a one-byte invalid payload follows as a marker:
            // once its parse failure is logged, the large one before it has had its turn.
            ASSERT_TRUE(sender.PublishMessage(kGetResponse, "\x80", 1, false));
            ASSERT_TRUE(Eventually(
                [&] { return log.Containing("Parse json faield").size() > after; }, 20s));
            // The size identifies the payload: the garbage case would show as "4194304 bytes".
            EXPECT_TRUE(log.Containing(std::to_string(c.payload.size()) + " bytes").empty())
                << "a payload far above the limit reached the session";
            EXPECT_EQ(calls, 1);
            continue;
        }
        ASSERT_TRUE(
            Eventually([&] { return log.Containing(c.rejection).size() > rejectionsBefore; }, 20s))
            << "the payload was not rejected";
        EXPECT_EQ(log.Containing(c.rejection).back().level, LogLevel::Warning);
        const size_t received = log.StartingWith("Recv get wol response: ").size();
        if (c.payload.size() > limit) {
            EXPECT_EQ(receivedBefore, received) << "a payload above the limit was read";
        } else {
            // Stops the test on a mismatch, since the next step reads the newest received line as
            // this case's own.
            ASSERT_EQ(receivedBefore + 1, received);
            // A log line shows the head of a long payload and its size, not the whole of it.
            const std::string shown = log.StartingWith("Recv get wol response: ").back().message;
            // The 2000 bytes of nested arrays, for example, are logged as their first 1024
            // followed by "... (2000 bytes)".
            if (c.payload.size() > 1024) {
                EXPECT_EQ("Recv get wol response: " + c.payload.substr(0, 1024) + "... (" +
                              std::to_string(c.payload.size()) + " bytes)",
                          shown);
            }
        }
        EXPECT_EQ(calls, 1) << "a rejected answer reached the callback";
    }
    // Still answering.
    ASSERT_TRUE(client.GetWakeOnLanState([&](const int& state) { calls += 10 + state; }));
    // State 1 adds 11 to the earlier 1, giving 12; the first callback running again would give 2.
    EXPECT_TRUE(Eventually([&] { return calls == 12; }));
    sender.Stop();
}

}  // namespace
