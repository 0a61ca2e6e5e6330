/*
 * Tests the handler that turns board messages, given as type, sub code and payload, into calls on
 * answer slots. Most tests feed OnMcuMessage directly and compare the recorder's text of each
 * call; the last two start the handler on a fake HID interface. The handler is a single shared
 * instance, and half-received MAC lists are kept between messages, so state would carry over from
 * test to test. The fixture therefore stops the handler, empties the slots and discards any
 * partial list at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "mcu/McuHandler.h"
#include "mcu/McuReport.h"
#include "mcu/McuTestSupport.h"
#include "support/LogCapture.h"
#include "support/McuCallRecorder.h"

using mcu_test::FakeBoardWorld;
using testing_support::BoardSimulator;
using testing_support::LogCapture;
using testing_support::McuCallRecorder;

namespace {

class McuHandlerTest : public ::testing::Test {
protected:
    McuHandlerTest() : handler(McuHandler::GetInstance()) {}
    ~McuHandlerTest() override {
        // Starts are counted, so one Stop may not be enough, for instance when a failed assertion
        // ended a test between two of them.
        while (handler.StartCount() > 0) {
            handler.Stop();
        }
        mcu_test::ClearAnswerSlots(handler.AnswerSlots());
        McuDiscardMacList();
    }

    void FillSlots() { recorder.FillSlots(handler.AnswerSlots()); }
    std::vector<std::string> Calls() const { return recorder.Calls(); }

    McuHandler& handler;
    McuCallRecorder recorder;
    LogCapture log;
};

// Builds the payload byte by byte, so that it can hold zero bytes, at which a plain C string would
// end.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) {
        out += static_cast<char>(b);
    }
    return out;
}

}  // namespace

TEST_F(McuHandlerTest, EachAnswerReachesItsSlot) {
    struct Case {
        int type;
        int subCode;
        std::string payload;
        // An empty list means that no slot may be called.
        std::vector<std::string> calls;
        // An empty text means that nothing at all may be logged for the message.
        std::string logLine;
    } cases[] = {
        {52, 13, "KXAB741_2G_512", {"board:1"}, "board name: KXAB741_2G_512"},
        {52, 13, "KXAB741_2G_512 ", {"board:0"}, "board name: KXAB741_2G_512 "},
        {52, 13, "", {"board:0"}, "board name: "},
        {52, 9, Bytes({3}), {"state:3"}, ""},
        {52, 9, Bytes({0}), {"state:0"}, ""},
        {52, 9, Bytes({4}), {}, ""},
        {52, 9, Bytes({0xFF}), {}, ""},
        {52, 7, Bytes({0xFF}), {"type:-1"}, ""},
        {52, 7, "", {"type:0"}, ""},
        {52, 17, "192.168.1.20", {"ip:192.168.1.20/12"}, ""},
        {52, 17, std::string("10.0.0.1\0\0", 10), {std::string("ip:10.0.0.1\0\0/10", 16)}, ""},
        {52, 23, std::string("office-net\0\0\0\0\0\0\0\0\0\0", 20), {"ssid:office-net/10"}, ""},
        {53, 4, Bytes({1}), {"wolState:1"}, "Get wol state: 1"},
        {53, 4, Bytes({0x80}), {"wolState:-128"}, "Get wol state: -128"},
        {53, 4, "", {}, "Wol state response error"},
        {45,
         1,
         "aa:bb:cc:dd:ee:ff",
         {"wolMac:aa:bb:cc:dd:ee:ff/17"},
         "Get wol mac: aa:bb:cc:dd:ee:ff"},
        // Nobody waits for these.
        {48, 1, "board-id", {}, ""},
        {52, 3, Bytes({'a', 0, 'b'}), {}, ""},
        {52, 0, Bytes({1}), {}, ""},
        {52, 32, Bytes({1}), {}, ""},
        {53, 3, Bytes({1}), {}, ""},
        {45, 0, "x", {}, ""},
        {0, 0, "", {}, ""},
    };
    FillSlots();
    for (const Case& c : cases) {
        // Both records are emptied for each row, so a stray call or line is blamed on the message
        // that caused it.
        recorder.Clear();
        log.Clear();
        handler.OnMcuMessage(static_cast<unsigned char>(c.type),
                             static_cast<unsigned char>(c.subCode), c.payload);
        EXPECT_EQ(Calls(), c.calls) << c.type << "/" << c.subCode;
        const auto lines = log.Lines();
        if (c.logLine.empty()) {
            EXPECT_TRUE(lines.empty()) << c.type << "/" << c.subCode;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.type << "/" << c.subCode;
            EXPECT_EQ(lines[0].message, c.logLine);
            EXPECT_EQ(lines[0].file, "McuHandler.cpp");
        }
    }
}

TEST_F(McuHandlerTest, LogLinesCarryTheirLevelAndFunction) {
    // No slots are filled in this test: the lines are written whether or not a callback waits.
    handler.OnMcuMessage(52, 13, "name");
    handler.OnMcuMessage(53, 4, "");
    handler.OnMcuMessage(53, 4, Bytes({2}));
    handler.OnMcuMessage(45, 1, "mac");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].function, "McuHandler::HandleMcuNetInfo");
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_EQ(lines[1].function, "McuHandler::HandleMcuWolInfo");
    // An empty wake-on-LAN state payload is the one case here that is logged as an error.
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_EQ(lines[2].function, "McuHandler::HandleMcuWolInfo");
    EXPECT_EQ(lines[2].level, LogLevel::Info);
    EXPECT_EQ(lines[3].function, "McuHandler::HandleMcuWolMacInfo");
    EXPECT_EQ(lines[3].level, LogLevel::Info);
}

TEST_F(McuHandlerTest, EmptySlotsDropAnswers) {
    handler.OnMcuMessage(52, 17, "1.2.3.4");
    // This payload is a complete list, so it is assembled and then has no slot to go to.
    handler.OnMcuMessage(52, 29, BoardSimulator::MacListPayloads({"aa:bb:cc:dd:ee:ff"})[0]);
    handler.OnMcuMessage(52, 9, Bytes({1}));
    EXPECT_TRUE(Calls().empty());
    // The completed list did not linger for the next one.
    FillSlots();
    // The length 18 is one address of 17 characters plus its ";". A leftover from the first list
    // would make it 36.
    handler.OnMcuMessage(52, 29, BoardSimulator::MacListPayloads({"11:22:33:44:55:66"})[0]);
    EXPECT_EQ(Calls(), std::vector<std::string>{"mac:11:22:33:44:55:66;/18/;"});
}

TEST_F(McuHandlerTest, MacListsAreAssembledAcrossReports) {
    FillSlots();
    // An entry is 19 bytes: its sequence number from 1, the size of the whole list, and 17
    // characters of address.
    const std::string two =
        Bytes({1, 2}) + "aa:bb:cc:dd:ee:ff" + Bytes({2, 2}) + "11:22:33:44:55:66";
    handler.OnMcuMessage(52, 29, two);
    EXPECT_EQ(Calls(), std::vector<std::string>{"mac:aa:bb:cc:dd:ee:ff;11:22:33:44:55:66;/36/;"});

    const std::vector<std::string> four = BoardSimulator::MacListPayloads(
        {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03", "00:00:00:00:00:04"});
    ASSERT_EQ(four.size(), 2u);
    // Three entries of 19 bytes make 57, so the fourth address needs a second report.
    ASSERT_EQ(four[0].size(), 57u);
    handler.OnMcuMessage(52, 29, four[0]);
    // Still only the call from the two-entry list: the first half is held back until entry 4 of 4
    // has come.
    EXPECT_EQ(Calls().size(), 1u);
    handler.OnMcuMessage(52, 29, four[1]);
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[1],
              "mac:00:00:00:00:00:01;00:00:00:00:00:02;00:00:00:00:00:03;00:00:00:00:00:04;/72/;");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(McuHandlerTest, MacTextsEndAtAZeroByteOrThePayloadEnd) {
    // An empty payload completes nothing, so there is no list to take.
    EXPECT_FALSE(ParseMacList(""));
    // Entry 1 is "short" padded with 12 zero bytes to 17. Entry 2 fills all 17 characters and has
    // no zero byte. Entry 3 is only three characters long and ends with the payload. Its number 3
    // of 3 completes the list.
    EXPECT_TRUE(ParseMacList(Bytes({1, 3}) + "short" + std::string(12, '\0') + Bytes({2, 3}) +
                             "cut-by-the-e" + std::string(5, 'x') + Bytes({3, 3}) + "end"));
    EXPECT_EQ(McuTakeMacList(), "short;cut-by-the-exxxxx;end;");
    // Taking the list also empties it, so a second take gives an empty text.
    EXPECT_EQ(McuTakeMacList(), "");
}

TEST_F(McuHandlerTest, AnIndexPastTheAnnouncedSizeIsLoggedAndStillCollected) {
    // Size 1, but no entry ever carries sequence number 1.
    const std::string entry = Bytes({5, 1}) + "aa:aa:aa:aa:aa:aa";
    // Number 5 never equals the announced size of 1, so the list stays incomplete however many
    // entries arrive.
    EXPECT_FALSE(ParseMacList(entry + entry + entry));
    const auto errors = log.StartingWith("Mac size : ");
    // Three entries bring one error line: it appears only once the index, here 2, has passed the
    // size.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Mac size : 1, while lastMacIndex : 2");
    EXPECT_EQ(errors[0].level, LogLevel::Error);
    EXPECT_EQ(errors[0].function, "ParseMacList");
    // Number 1 of 1 completes the list at last, and the three entries collected before it come out
    // in front.
    EXPECT_TRUE(ParseMacList(Bytes({1, 1}) + "bb:bb:bb:bb:bb:bb"));
    EXPECT_EQ(McuTakeMacList(),
              "aa:aa:aa:aa:aa:aa;aa:aa:aa:aa:aa:aa;aa:aa:aa:aa:aa:aa;bb:bb:bb:bb:bb:bb;");
}

TEST_F(McuHandlerTest, ADiscardedHalfListDoesNotLeakIntoTheNext) {
    FillSlots();
    const std::vector<std::string> four = BoardSimulator::MacListPayloads(
        {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03", "00:00:00:00:00:04"});
    handler.OnMcuMessage(52, 29, four[0]);
    // Without this the three addresses held from the first half would precede the new one.
    McuDiscardMacList();
    handler.OnMcuMessage(52, 29, BoardSimulator::MacListPayloads({"aa:bb:cc:dd:ee:ff"})[0]);
    EXPECT_EQ(Calls(), std::vector<std::string>{"mac:aa:bb:cc:dd:ee:ff;/18/;"});
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(McuHandlerTest, StartsAndStopsAreCounted) {
    FakeBoardWorld world;
    auto endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
    EXPECT_TRUE(handler.Start());
    EXPECT_TRUE(handler.Start());
    // The second start only raises the count; it does not search the bus again.
    EXPECT_EQ(world.bus->Enumerations(), 1);
    handler.Stop();
    // One start is still outstanding, so both handles stay open until the second Stop.
    EXPECT_EQ(endpoint->OpenHandles(), 2);
    EXPECT_TRUE(handler.GetMcu().IsStarted());
    handler.Stop();
    EXPECT_EQ(endpoint->OpenHandles(), 0);
    EXPECT_FALSE(handler.GetMcu().IsStarted());
    // A Stop without a matching start is ignored: the count stays at 0 and does not turn negative.
    handler.Stop();
    EXPECT_EQ(handler.StartCount(), 0);

    endpoint->Unplug();
    // A failed start is not counted, so the caller owes no Stop for it.
    EXPECT_FALSE(handler.Start());
    EXPECT_EQ(handler.StartCount(), 0);
}

TEST_F(McuHandlerTest, NetworkStatusOneIsFollowedUp) {
    FakeBoardWorld world;
    auto endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
    BoardSimulator board(endpoint);
    ASSERT_TRUE(handler.Start());

    // Statuses 0 and 2 must bring no request; only status 1 is answered, with a single request of
    // sub code 2 and no payload.
    board.Send(McuMsgType::Net, 1, Bytes({0}));
    board.Send(McuMsgType::Net, 1, Bytes({2}));
    board.Send(McuMsgType::Net, 1, Bytes({1}));
    // Waits until the reader is idle again, so all three messages are handled before the requests
    // are counted.
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    const auto received = board.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].type, 52);
    EXPECT_EQ(received[0].subCode, 2);
    EXPECT_TRUE(received[0].payload.empty());
    EXPECT_TRUE(received[0].wrapped);
    EXPECT_EQ(board.BadReports(), 0u);

    // Without an open device there is nobody to send to.
    handler.Stop();
    handler.OnMcuMessage(52, 1, Bytes({1}));
    // The one write is the earlier follow-up; status 1 after the stop added none.
    EXPECT_EQ(endpoint->Writes().size(), 1u);
}
