// The board network refresh against the board simulator: the chain of questions, what each
// answer and each time-out leaves in the snapshot, and the board's own IP reports.
#include <gtest/gtest.h>

#include "service/ServiceTestSupport.h"

using namespace service_test;
using testing_support::BoardSimulator;

namespace {

// Plugs in a simulated board, starts the service and compares what the simulator was asked, what
// was logged and what GetBoardNetwork reports. The full chain asks for the board name, IP, network
// state, network type, network name and MAC list, and an answer or a time-out can shorten it.
// Answers arrive in the background, so the tests wait for a log line or an idle reader before they
// look. Table cases end by destroying the service, shutting the link down and clearing the log,
// since a leftover line would satisfy the next case's waits.
struct Picture {
    bool connected = false;
    NetworkInfo info;
    std::vector<std::string> macs;
};

// The connected flag here is the call's return value; the flag inside info is a separate one that
// these tests do not read.
Picture BoardPicture(OrvaneService* service) {
    Picture p;
    p.connected = service->GetBoardNetwork(p.info, p.macs);
    return p;
}

// The questions the board was asked, by sub-code, in order.
std::vector<int> Questions(const BoardSimulator& board) {
    // Requests of other message types are left out, so the expected lists hold nothing but the
    // network questions.
    std::vector<int> asked;
    for (const auto& request : board.Received()) {
        if (request.type == static_cast<uint8_t>(McuMsgType::Net)) {
            asked.push_back(request.subCode);
        }
    }
    return asked;
}

namespace sub = McuSubCode;

}  // namespace

TEST_F(ServiceTest, TheChainAsksOneQuestionAfterAnotherAndKeepsTheAnswers) {
    OrvaneService* service = StartWithBoard();
    // The checks follow without a further wait, so they rely on StartWithBoard returning after the
    // last answer.
    EXPECT_EQ(Questions(*board), (std::vector<int>{sub::kBoardName, sub::kIp, sub::kNetworkState,
                                                   sub::kNetworkType, sub::kSsid, sub::kMacList}));
    const Picture p = BoardPicture(service);
    EXPECT_TRUE(p.connected);
    EXPECT_EQ(p.info.type, NetworkType::Board);
    EXPECT_EQ(p.info.ip, "192.168.1.20");
    EXPECT_EQ(p.info.ssid, "Office");
    // One board can stand in for several adapters, so the MAC and local IP are left empty here and
    // set for each adapter when the lists are folded.
    EXPECT_TRUE(p.info.mac.empty());
    EXPECT_TRUE(p.info.localIp.empty());
    // The log below shows the raw answer. It is split at the semicolons and put in lower case, and
    // the trailing semicolon adds no empty third entry.
    EXPECT_EQ(p.macs, (std::vector<std::string>{"ab:12:34:56:78:9a", "cd:34:56:78:9a:bc"}));

    // The name question shows up as the PfnFTypeNotifyCB line, whose 1 means that the board was
    // accepted.
    const std::vector<std::string> expected = {
        "McuStartupCB: 1",
        "PfnFTypeNotifyCB: 1",
        "McuRequestIpCB 192.168.1.20",
        "McuRequestNetworkStateCB 3",
        "McuRequestNetworkTypeCB 1",
        "McuRequestSsidCB Office",
        "McuRequestMacCB AB:12:34:56:78:9A;CD:34:56:78:9A:BC;",
    };
    std::vector<std::string> lines;
    for (const auto& line : log.Lines()) {
        // Other sources write to the same log, so only the service's own lines are compared.
        if (line.file == "OrvaneService.cpp") {
            lines.push_back(line.message);
            EXPECT_EQ(line.level, LogLevel::Info);
            // Each message has to begin with the name of the function that logged it.
            EXPECT_EQ(line.message.compare(0, line.function.size(), line.function), 0)
                << line.function << " logs " << line.message;
        }
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(ServiceTest, WhatTheBoardAnswersDecidesTheRestOfTheChain) {
    const struct {
        const char* what;
        // A lambda without captures converts to this plain function pointer.
        void (*change)(BoardAnswers&);
        std::vector<int> asked;  // after the board check and the IP
        bool connected;
        std::string ip;
        std::string ssid;
    } cases[] = {
        {"wired: the name is the default, not asked",
         [](BoardAnswers& a) { a.type = 0; },
         {sub::kNetworkState, sub::kNetworkType, sub::kMacList},
         true,
         "192.168.1.20",
         "orvane"},
        {"wireless without a name",
         [](BoardAnswers& a) { a.ssid = ""; },
         {sub::kNetworkState, sub::kNetworkType, sub::kSsid, sub::kMacList},
         true,
         "192.168.1.20",
         "orvane"},
        {"not connected: no type, no name, the IP is dropped",
         [](BoardAnswers& a) { a.state = 1; },
         {sub::kNetworkState, sub::kMacList},
         false,
         "",
         ""},
        {"an unknown type counts as none",
         [](BoardAnswers& a) { a.type = 5; },
         {sub::kNetworkState, sub::kNetworkType, sub::kMacList},
         false,
         "192.168.1.20",
         ""},
        {"0.0.0.0 is stored as no address",
         [](BoardAnswers& a) { a.ip = "0.0.0.0"; },
         {sub::kNetworkState, sub::kNetworkType, sub::kSsid, sub::kMacList},
         false,
         "",
         "Office"},
        {"so is 127.0.0.1",
         [](BoardAnswers& a) { a.ip = "127.0.0.1"; },
         {sub::kNetworkState, sub::kNetworkType, sub::kSsid, sub::kMacList},
         false,
         "",
         "Office"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardAnswers answers;
        c.change(answers);
        OrvaneService* service = StartWithBoard(answers);
        // The first two questions are the same in every case, so the table lists only what follows
        // them.
        std::vector<int> asked = {sub::kBoardName, sub::kIp};
        asked.insert(asked.end(), c.asked.begin(), c.asked.end());
        EXPECT_EQ(Questions(*board), asked);
        const Picture p = BoardPicture(service);
        EXPECT_EQ(p.connected, c.connected);
        EXPECT_EQ(p.info.ip, c.ip);
        EXPECT_EQ(p.info.ssid, c.ssid);
        // The MAC list is asked for even without a connection, because the adapter the board is
        // plugged into has to be hidden in that case too.
        EXPECT_EQ(p.macs.size(), 2u);
        // The next case starts from a fresh service, link and board.
        OrvaneService::DestroyInstance();
        McuShutdown();
        log.Clear();
    }
}

TEST_F(ServiceTest, ABoardOfAnotherModelIsNotAsked) {
    BoardAnswers answers;
    answers.name = "KXAB741_2G_512 ";
    PlugBoard(answers);
    OrvaneService* service = StartService();
    ASSERT_TRUE(WaitForLog("PfnFTypeNotifyCB: 0"));
    // Once the reader is idle, a further question would already have been recorded, so its absence
    // below means something.
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    EXPECT_EQ(Questions(*board), std::vector<int>{sub::kBoardName});
    EXPECT_FALSE(BoardPicture(service).connected);
}

// A time-out gives its question a failure value, which then takes the same path as an answer. For
// the IP that value equals the empty address known at the start, so it counts as unchanged and the
// chain stops there. A missing name only falls back to the default, and the connection stands.
TEST_F(ServiceTest, EachTimeOutHasItsOwnEffect) {
    const struct {
        const char* what;
        uint8_t silent;
        std::string effect;  // the line the failure value leads to
        bool chainGoesOn;
        bool connected;
        std::string ssid;
        size_t macs;
    } cases[] = {
        {"board check", sub::kBoardName, "PfnFTypeNotifyCB: 0", false, false, "", 0},
        {"IP, while none was known", sub::kIp, "ip not change, ignore", false, false, "", 0},
        {"network state", sub::kNetworkState, "McuRequestNetworkStateCB -1", true, false, "", 2},
        {"network type", sub::kNetworkType, "McuRequestNetworkTypeCB -1", true, false, "", 2},
        {"network name", sub::kSsid, "McuRequestSsidCB ", true, true, "orvane", 2},
        {"MAC list", sub::kMacList, "McuRequestMacCB ", true, true, "Office", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The silence is set before the service starts, so the very first question of this kind
        // already goes unanswered.
        PlugBoard().Silence(McuMsgType::Net, c.silent);
        OrvaneService* service = StartService();
        // The time-out counts from the question.
        ASSERT_TRUE(WaitUntil([&] { return Asked(McuMsgType::Net, c.silent) == 1; }));
        ASSERT_TRUE(endpoint->WaitForIdleReader());
        clock->Advance(std::chrono::seconds(5));
        // Some of these lines end in a space because the value after it is empty.
        ASSERT_TRUE(WaitForLog(c.effect));
        if (c.chainGoesOn) {
            // This is the last line of a full chain, so the picture is final once it appears. In
            // the MAC list case it is the effect itself.
            ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
        } else {
            ASSERT_TRUE(endpoint->WaitForIdleReader());
            // The MAC list is the last question, so never asking for it shows that the chain
            // stopped.
            EXPECT_EQ(Asked(McuMsgType::Net, sub::kMacList), 0u);
        }
        const Picture p = BoardPicture(service);
        EXPECT_EQ(p.connected, c.connected);
        EXPECT_EQ(p.info.ssid, c.ssid);
        EXPECT_EQ(p.macs.size(), c.macs);
        OrvaneService::DestroyInstance();
        McuShutdown();
        log.Clear();
    }
}

TEST_F(ServiceTest, TheBoardsOwnIpReportsRestartTheChainOnlyWhenTheIpChanged) {
    OrvaneService* service = StartWithBoard();
    // As the monitor does on every poll.
    ASSERT_TRUE(BoardPicture(service).connected);
    // The board's own report uses the same sub-code as an answer to the IP question, so the
    // service handles both alike.
    board->Send(McuMsgType::Net, sub::AnswerTo(sub::kIp), "192.168.1.20");
    ASSERT_TRUE(WaitForLog("ip not change, ignore"));
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    // The one state question is from the start-up chain; the unchanged address has added none.
    EXPECT_EQ(Asked(McuMsgType::Net, sub::kNetworkState), 1u);

    // A new address: the chain runs again from the state question. Until it ends, the picture
    // from before it stays.
    BoardAnswers moved;
    moved.ip = "10.0.0.9";
    moved.ssid = "Lab";
    Answer(moved);
    // This has to come after Answer(moved), which would otherwise replace it. The one-second delay
    // holds the new chain at its last question, so the picture can be read halfway.
    board->Answer(McuMsgType::Net, sub::kMacList,
                  BoardSimulator::MacListPayloads({"AB:12:34:56:78:9A"}), std::chrono::seconds(1));
    board->Send(McuMsgType::Net, sub::AnswerTo(sub::kIp), moved.ip);
    // By now the new address and name have both arrived, yet neither may show until the MAC list
    // is in.
    ASSERT_TRUE(WaitForLog("McuRequestSsidCB Lab"));
    ASSERT_TRUE(WaitUntil([&] { return Asked(McuMsgType::Net, sub::kMacList) == 2; }));
    // The board has queued its late answer: the second moves from now on count towards it.
    ASSERT_TRUE(endpoint->WaitForWrites(endpoint->Writes().size()));
    Picture during = BoardPicture(service);
    EXPECT_TRUE(during.connected);
    EXPECT_EQ(during.info.ip, "192.168.1.20");
    EXPECT_EQ(during.info.ssid, "Office");
    EXPECT_EQ(during.macs.size(), 2u);

    clock->Advance(std::chrono::seconds(1));
    // The first such line came from the start-up chain, so the second one marks the end of this
    // chain.
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB ", 2));
    const Picture after = BoardPicture(service);
    EXPECT_TRUE(after.connected);
    EXPECT_EQ(after.info.ip, "10.0.0.9");
    EXPECT_EQ(after.info.ssid, "Lab");
    EXPECT_EQ(after.macs, std::vector<std::string>{"ab:12:34:56:78:9a"});
    // The chain started again behind the board check, so the name was asked for only once.
    EXPECT_EQ(Asked(McuMsgType::Net, sub::kBoardName), 1u);
}

TEST_F(ServiceTest, IpReportsAfterTheBoardStoppedBeingAnFTypeAreIgnored) {
    OrvaneService* service = StartWithBoard();
    // The board MCU announced again: its state is reset and it is checked anew, and now it
    // says it is another model.
    BoardAnswers other;
    other.name = "other";
    Answer(other);
    ASSERT_TRUE(devices->Arrive(BoardPath()));
    ASSERT_TRUE(WaitForLog("mcu insert"));
    ASSERT_TRUE(clock->WaitForWaitAhead(std::chrono::milliseconds(2000)));
    clock->Advance(std::chrono::milliseconds(2000));
    ASSERT_TRUE(WaitForLog("PfnFTypeNotifyCB: 0"));

    board->Send(McuMsgType::Net, sub::AnswerTo(sub::kIp), "10.0.0.9");
    ASSERT_TRUE(WaitForLog("McuRequestIpCB 10.0.0.9"));
    ASSERT_TRUE(WaitForLog("is not f type, ignore"));
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    EXPECT_EQ(Asked(McuMsgType::Net, sub::kNetworkState), 1u);
    const Picture p = BoardPicture(service);
    EXPECT_FALSE(p.connected);
    EXPECT_EQ(p.info.ip, "");
    // The name and MAC list outlive the reset.
    EXPECT_EQ(p.info.ssid, "Office");
    EXPECT_EQ(p.macs.size(), 2u);
}
