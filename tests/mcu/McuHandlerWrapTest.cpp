#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "mcu/McuHandler.h"
#include "mcu/McuHandlerWrap.h"
#include "mcu/McuTestSupport.h"
#include "support/LogCapture.h"
#include "support/McuCallRecorder.h"

using mcu_test::FakeBoardWorld;
using mcu_test::WaitUntil;
using testing_support::BoardSimulator;
using testing_support::FakeHidEndpoint;
using testing_support::LogCapture;
using testing_support::McuCallRecorder;
using namespace std::chrono_literals;

namespace {

class McuWrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The interface must exist before a test calls McuStartup, since the search for a board
        // enumerates the bus.
        endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
        board = std::make_unique<BoardSimulator>(endpoint);
    }

    void TearDown() override {
        // The hook goes first: it may refer to locals of a test body that has already returned,
        // and the shutdown below could still let a callback through. The slots are emptied only
        // once the link is down.
        recorder.AfterEachCall(nullptr);
        // Also runs after tests that shut down themselves or never got a link, so a repeated
        // shutdown has to be harmless to the start count checked below.
        McuShutdown();
        McuHandler& handler = McuHandler::GetInstance();
        EXPECT_EQ(handler.StartCount(), 0);
        mcu_test::ClearAnswerSlots(handler.AnswerSlots());
        // A half-received MAC list would otherwise outlive the test that caused it.
        McuDiscardMacList();
    }

    std::vector<std::string> Calls() const { return recorder.Calls(); }
    void ClearCalls() { recorder.Clear(); }
    bool WaitForCalls(size_t n) const { return recorder.WaitForCalls(n); }

    void StartLink() {
        McuStartup();
        ASSERT_TRUE(WaitForCalls(1));
        ASSERT_EQ(Calls(), std::vector<std::string>{"startup:1"});
        // The running message can come later than the start-up callback. Waiting for it here keeps
        // it from landing after a test's own log.Clear(), where it would count as an unexpected
        // line.
        ASSERT_TRUE(WaitUntil([this] { return log.Count(" is running ... ") == 1; }));
        ASSERT_TRUE(endpoint->WaitForIdleReader());
        // Tests count calls from zero, without the start-up's own.
        ClearCalls();
    }

    // Waits for the request to reach the board, so that time moved later counts from it.
    void RequestAndWait(void (*request)()) {
        // Counted before the request is made: the report may reach the board before the request
        // returns, and a later count would then wait for a write that never comes.
        const size_t writes = endpoint->Writes().size();
        request();
        ASSERT_TRUE(endpoint->WaitForWrites(writes + 1));
    }

    // Two round trips through the loop: whatever timer was due when this began has fired.
    void SyncLoop() {
        // Switching wake-on-LAN suits this because it writes a report but arms no timer and calls
        // no callback. Each use adds two reports to what the board has received and, through the
        // pause before each write, moves the clock by about 100 ms.
        RequestAndWait(&McuOpenWol);
        RequestAndWait(&McuCloseWol);
    }

    // Declared first, so the fake clock and bus are installed before the other members are built
    // and removed only after they are gone.
    FakeBoardWorld world;
    LogCapture log;
    McuCallRecorder recorder;
    std::shared_ptr<FakeHidEndpoint> endpoint;
    std::unique_ptr<BoardSimulator> board;
};

// Ties a request function to the type and sub code the board must see for it. The name is the key
// the test tables use.
struct RequestCase {
    const char* name;
    void (*request)();
    McuMsgType type;
    uint8_t subCode;
};

const RequestCase kRequests[] = {
    {"board", &McuCheckBoard, McuMsgType::Net, 12},
    {"ip", &McuRequestIp, McuMsgType::Net, 16},
    {"ssid", &McuRequestSsid, McuMsgType::Net, 22},
    {"mac", &McuRequestMac, McuMsgType::Net, 28},
    {"type", &McuRequestNetworkType, McuMsgType::Net, 6},
    {"state", &McuRequestNetworkState, McuMsgType::Net, 8},
    {"wolState", &McuRequestWolState, McuMsgType::Wol, 3},
    {"wolMac", &McuRequestWolMac, McuMsgType::WolMac, 0},
};

const RequestCase& Find(const std::string& name) {
    for (const RequestCase& c : kRequests) {
        if (name == c.name) {
            return c;
        }
    }
    // An unknown name falls back to the board check, so a misspelt kind shows up as a failed
    // comparison in the test that used it.
    return kRequests[0];
}

}  // namespace

// The number after a slash is the length handed to the callback. The SSID is sent as 14 bytes but
// arrives as 10, so its four trailing zeros are not counted; two MAC addresses give 2 * (17 + 1) =
// 36, one separator each. The two board cases differ by the last character of the name alone.
TEST_F(McuWrapTest, EveryAnswerReachesItsCallbackOnce) {
    struct Case {
        const char* kind;
        std::vector<std::string> answer;
        std::string call;
    } cases[] = {
        {"board", {"KXAB741_2G_512"}, "board:1"},
        {"board", {"KXAB741_2G_51"}, "board:0"},
        {"ip", {"192.168.1.20"}, "ip:192.168.1.20/12"},
        {"ssid", {std::string("office-net\0\0\0\0", 14)}, "ssid:office-net/10"},
        {"mac", BoardSimulator::MacListPayloads({"aa:bb:cc:dd:ee:ff", "11:22:33:44:55:66"}, 2),
         "mac:aa:bb:cc:dd:ee:ff;11:22:33:44:55:66;/36/;"},
        {"type", {"\x01"}, "type:1"},
        {"state", {"\x02"}, "state:2"},
        {"wolState", {"\x01"}, "wolState:1"},
        {"wolMac", {"aa:bb:cc:dd:ee:ff"}, "wolMac:aa:bb:cc:dd:ee:ff/17"},
    };
    StartLink();
    for (const Case& c : cases) {
        const RequestCase& request = Find(c.kind);
        // The answer is held back for 2 s of manual time, so it cannot arrive before the sent
        // report has been checked.
        board->Answer(request.type, request.subCode, c.answer, 2s);
        ClearCalls();
        RequestAndWait(request.request);
        const testing_support::BoardRequest sent = board->Received().back();
        EXPECT_EQ(sent.type, static_cast<uint8_t>(request.type)) << c.kind;
        EXPECT_EQ(sent.subCode, request.subCode) << c.kind;
        EXPECT_TRUE(sent.wrapped);

        world.clock->Advance(2s);
        ASSERT_TRUE(WaitForCalls(1)) << c.kind;
        // Long past the time-out: nothing more comes for this request.
        world.clock->Advance(10s);
        // A timer left armed by an answered request would fire by now and add a second call.
        SyncLoop();
        EXPECT_EQ(Calls(), std::vector<std::string>{c.call}) << c.kind;
        board->Silence(request.type, request.subCode);
    }
    EXPECT_TRUE(log.StartingWith("Check board timeout").empty());
    EXPECT_TRUE(log.StartingWith("Request ").empty());
    EXPECT_EQ(board->BadReports(), 0u);
}

TEST_F(McuWrapTest, EveryTimeOutDeliversItsFailureValueOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "the real queue's 5 s timers run in real time; the loop tests cover them";
#endif
    struct Case {
        const char* kind;
        std::string call;
        std::string warning;
    } cases[] = {
        {"board", "board:0", "Check board timeout"},
        {"ip", "ip:<null>/0", ""},
        {"ssid", "ssid:<null>/0", "Request ssid timeout"},
        {"mac", "mac:<null>/0/;", ""},
        {"type", "type:-1", ""},
        {"state", "state:-1", ""},
        {"wolState", "wolState:-1", "Request wol state timeout"},
        {"wolMac", "wolMac:<null>/0", "Request wol mac timeout"},
    };
    StartLink();
    for (const Case& c : cases) {
        ClearCalls();
        log.Clear();
        RequestAndWait(Find(c.kind).request);
        // Stops well short of 5 s because SyncLoop itself moves the clock: 4.8 s plus two write
        // pauses of 50 ms is 4.9 s, still too early. The 200 ms that follow then carry it past the
        // limit.
        world.clock->Advance(4800ms);
        SyncLoop();
        EXPECT_TRUE(Calls().empty()) << c.kind << " timed out early";

        world.clock->Advance(200ms);
        ASSERT_TRUE(WaitForCalls(1)) << c.kind;
        // Four more time-out periods, to catch a timer that repeats instead of being killed.
        world.clock->Advance(20s);
        SyncLoop();
        EXPECT_EQ(Calls(), std::vector<std::string>{c.call}) << c.kind;

        const auto warnings = log.Lines();
        // A case without a warning text demands a log with no lines at all, not just the absence
        // of a time-out message.
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << c.kind;
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.kind;
            EXPECT_EQ(warnings[0].message, c.warning);
            EXPECT_EQ(warnings[0].level, LogLevel::Warning);
            EXPECT_EQ(warnings[0].function, "gTimeout");
            EXPECT_EQ(warnings[0].file, "McuMsgLoop.cpp");
        }
    }
}

TEST_F(McuWrapTest, AnAnswerAfterItsTimeOutIsDropped) {
#ifdef _WIN32
    GTEST_SKIP() << "needs the 5 s time-out on the seam's clock";
#endif
    StartLink();
    board->Answer(McuMsgType::Net, 22, "late-net", 6s);
    RequestAndWait(&McuRequestSsid);
    world.clock->Advance(5s);
    ASSERT_TRUE(WaitForCalls(1));
    world.clock->Advance(1s);
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    // The first read took the late answer and the second is waiting for more, which proves that
    // the answer was read and then dropped rather than never sent.
    EXPECT_EQ(endpoint->ReadsStarted(), 2);
    EXPECT_EQ(Calls(), std::vector<std::string>{"ssid:<null>/0"});
    // The time-out logs after it relayed the failure value, on the loop's thread.
    SyncLoop();
    EXPECT_EQ(log.Count("Request ssid timeout"), 1u);
}

TEST_F(McuWrapTest, TheIpCallbackStaysForReportsOfTheBoardsOwn) {
    StartLink();
    board->Answer(McuMsgType::Net, 16, "10.0.0.5");
    McuRequestIp();
    ASSERT_TRUE(WaitForCalls(1));
    // Sub code 17 comes unasked, unlike the answer under 16, yet reaches the same callback without
    // a new request.
    board->Send(McuMsgType::Net, 17, "10.0.0.6");
    board->Send(McuMsgType::Net, 17, "10.0.0.7");
    ASSERT_TRUE(WaitForCalls(3));
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"ip:10.0.0.5/8", "ip:10.0.0.6/8", "ip:10.0.0.7/8"}));

    // Other kinds deliver one answer per request.
    board->Send(McuMsgType::Net, 9, "\x01");
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(McuWrapTest, StartupTwiceStartsOnce) {
    // With sleeps held, the search stops in its pause between the two kinds, which gives the
    // second McuStartup a moment when the first is surely unfinished.
    world.clock->HoldSleeps(true);
    // The 309 kind comes second: the search pauses after the first kind fails.
    McuShutdown();
    auto b309 = world.AddInterface(0x10E0, 0xAA55, "&col01");
    endpoint->Unplug();
    McuStartup();
    ASSERT_TRUE(world.clock->WaitForWaiters(1));
    McuStartup();
    EXPECT_TRUE(Calls().empty());
    // Released before the clock moves, so that later pauses pass by themselves and only the one
    // already waiting needs the 50 ms.
    world.clock->HoldSleeps(false);
    world.clock->Advance(50ms);
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(Calls(), std::vector<std::string>{"startup:1"});
    EXPECT_EQ(b309->OpenHandles(), 2);
    // One enumeration for each kind tried; a second search would have raised the number.
    EXPECT_EQ(world.bus->Enumerations(), 2);

    // Once up, a start-up reports at once, on the caller's thread.
    McuStartup();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"startup:1", "startup:1"}));
    EXPECT_EQ(world.bus->Enumerations(), 2);
    EXPECT_EQ(log.Count("Start up"), 3u);
    EXPECT_EQ(log.WithMessage("Start up").front().function, "McuStartup");
}

TEST_F(McuWrapTest, WithoutABoardTheStartupFailsAndRequestsDoNothing) {
    endpoint->Unplug();
    McuStartup();
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(Calls(), std::vector<std::string>{"startup:0"});
    // The pauses between attempts only move the manual clock, so the full search costs the test no
    // real waiting.
    EXPECT_EQ(world.bus->Enumerations(), 35);
    EXPECT_EQ(McuHandler::GetInstance().StartCount(), 0);

    ClearCalls();
    McuRequestSsid();
    McuCheckBoard();
    world.clock->Advance(10s);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(endpoint->Writes().empty());
    McuShutdown();
    EXPECT_TRUE(Calls().empty());

    // A later start-up starts over.
    auto present = world.AddInterface(0x2A7D, 0x0F15, "&mi_00&col05");
    McuStartup();
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(Calls(), std::vector<std::string>{"startup:1"});
    EXPECT_EQ(present->OpenHandles(), 2);
}

TEST_F(McuWrapTest, ShutdownWhileAnAnswerIsDeliveredDoesNotDeadlock) {
    StartLink();
    std::promise<void> entered;
    // Inside the IP callback, on the thread that delivers the answer.
    recorder.AfterEachCall([&](const std::string& call) {
        // Lets only the IP call through, because a second set_value on the promise would throw.
        if (call.rfind("ip:", 0) != 0) {
            return;
        }
        entered.set_value();
        // Stay inside until the shutdown is stopping this very thread, then use the wrapper.
        ASSERT_TRUE(WaitUntil([&] { return endpoint->Cancels() > 0; }));
        // Both requests are made on the thread being stopped. They must return without blocking
        // and, as the final list shows, without delivering even a failure value.
        McuRequestSsid();
        McuCheckBoard();
    });
    board->Answer(McuMsgType::Net, 16, "10.1.1.1");
    McuRequestIp();
    // Ensures that the callback is already running when the shutdown begins.
    entered.get_future().wait();

    auto shutdown = std::async(std::launch::async, [] { McuShutdown(); });
    ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
    // The hook refers to the local promise, so it is removed before that goes out of scope.
    recorder.AfterEachCall(nullptr);
    EXPECT_EQ(McuHandler::GetInstance().StartCount(), 0);
    EXPECT_EQ(endpoint->OpenHandles(), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"ip:10.1.1.1/8"});
}

TEST_F(McuWrapTest, SwitchingWakeOnLanArmsNothing) {
    StartLink();
    log.Clear();
    McuOpenWol();
    McuCloseWol();
    ASSERT_TRUE(endpoint->WaitForWrites(2));
    world.clock->Advance(20s);
    SyncLoop();
    const auto received = board->Received();
    // Two reports from the calls above and two from SyncLoop, alternating open (payload 1) and
    // close (payload 0).
    ASSERT_EQ(received.size(), 4u);
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].type, 53);
        EXPECT_EQ(received[i].subCode, 1);
        EXPECT_EQ(received[i].payload, std::string(1, i % 2 == 0 ? 1 : 0));
    }
    EXPECT_TRUE(Calls().empty());
    for (const auto& line : log.Lines()) {
        ADD_FAILURE() << line.function << ": " << line.message;
    }
}

TEST_F(McuWrapTest, ANewMacRequestStartsFromAnEmptyList) {
#ifdef _WIN32
    GTEST_SKIP() << "needs the 5 s time-out on the seam's clock";
#endif
    StartLink();
    board->WrapReplies(false);
    const auto four = BoardSimulator::MacListPayloads(
        {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03", "00:00:00:00:00:04"});
    // Only the first half of the list comes.
    board->Answer(McuMsgType::Net, 28, four[0]);
    RequestAndWait(&McuRequestMac);
    // The half list must have been read before the time-out, or there would be no remainder for
    // the next request to discard.
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    world.clock->Advance(5s);
    ASSERT_TRUE(WaitForCalls(1));

    board->Answer(McuMsgType::Net, 28, BoardSimulator::MacListPayloads({"aa:bb:cc:dd:ee:ff"}));
    McuRequestMac();
    ASSERT_TRUE(WaitForCalls(2));
    // Length 18 is one address and its separator; two addresses left over from the first request
    // would have made it 54.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"mac:<null>/0/;", "mac:aa:bb:cc:dd:ee:ff;/18/;"}));
}

TEST_F(McuWrapTest, ABoardCheckThatCannotBeSentSaysSo) {
#ifdef _WIN32
    GTEST_SKIP() << "needs the 5 s time-out on the seam's clock";
#endif
    StartLink();
    endpoint->Unplug();
    ::testing::internal::CaptureStdout();
    // Called directly, since RequestAndWait would wait for a report that cannot reach an unplugged
    // board.
    McuCheckBoard();
    ASSERT_TRUE(WaitUntil([&] { return log.Count("WriteFile Failed.ErrorCode:1167") == 1; }));
    // A failed send does not end the request by itself: the failure value still comes from the
    // time-out.
    world.clock->Advance(5s);
    ASSERT_TRUE(WaitForCalls(1));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Send mcu command failed\n");
    EXPECT_EQ(Calls(), std::vector<std::string>{"board:0"});
}

#if GTEST_HAS_DEATH_TEST
TEST_F(McuWrapTest, TheProcessEndsCleanlyWithTheLinkUp) {
    // In this style the child runs the test binary anew up to the statement below, so the link's
    // threads are started in the child itself and not lost in a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifndef _WIN32
    // The ended start-up thread is joined only by McuShutdown, which this process never calls;
    // ThreadSanitizer would report it at exit (the child reads its options anew).
    const char* tsan = std::getenv("TSAN_OPTIONS");
    setenv("TSAN_OPTIONS",
           (std::string(tsan != nullptr ? tsan : "") + ":report_thread_leaks=0").c_str(), 1);
#endif
    // std::exit runs static destructors but neither the fixture's destructor nor TearDown, so the
    // process ends with the link's threads alive and a request pending. Codes 3 and 4 tell a
    // failed start-up and an unsent request from a failure during the exit.
    EXPECT_EXIT(
        {
            McuStartup();
            if (!WaitForCalls(1) || Calls() != std::vector<std::string>{"startup:1"}) {
                std::exit(3);
            }
            // A request armed and its answer on the way while the process ends.
            board->Answer(McuMsgType::Net, 16, "10.0.0.9", 1s);
            McuRequestIp();
            if (!endpoint->WaitForWrites(1)) {
                std::exit(4);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif
