// The request loop on the build's own message queue: natively our queue with timers on the
// manual clock, under Wine the real thread queue with real timers (time-outs of 0 s there, the
// shortest timer the system grants, so nothing waits long).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "mcu/McuHandler.h"
#include "mcu/McuMsgLoop.h"
#include "mcu/McuTestSupport.h"
#include "support/LogCapture.h"
#include "support/McuCallRecorder.h"

using mcu_test::FakeBoardWorld;
using testing_support::BoardSimulator;
using testing_support::LogCapture;
using testing_support::McuCallRecorder;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
constexpr intptr_t kTimeout = 0;
#else
constexpr intptr_t kTimeout = 5;  // seconds
#endif

McuMsgLoop* g_loop = nullptr;

// Relays as the wrapper's are: disarm the slot, then hand on.
void WolStateRelay(int state) {
    g_loop->KillRequestTimer(McuRequestSlot(MCU_MSG_REQUEST_WOL_STATE));
    McuCallRecorder::Record("wolState:" + std::to_string(state));
}
void IpRelay(const char* data, int length) {
    g_loop->KillRequestTimer(McuRequestSlot(MCU_MSG_REQUEST_IP));
    McuCallRecorder::Record("ip:" +
                            (data == nullptr ? std::string("<null>") : std::string(data, length)));
}

template <class Fn>
uintptr_t Param(Fn fn) {
    return reinterpret_cast<uintptr_t>(fn);
}

class McuMsgLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
        board = std::make_unique<BoardSimulator>(endpoint);
        ASSERT_TRUE(McuHandler::GetInstance().Start());
        ASSERT_TRUE(endpoint->WaitForIdleReader());
        loop = std::make_unique<McuMsgLoop>();
        g_loop = loop.get();
        loop->Start();
        ASSERT_TRUE(loop->IsRunning());
        log.Clear();
    }
    void TearDown() override {
        loop.reset();
        g_loop = nullptr;
        McuHandler::GetInstance().Stop();
        mcu_test::ClearAnswerSlots(McuHandler::GetInstance().AnswerSlots());
    }

    std::vector<std::string> Calls() const { return recorder.Calls(); }
    bool WaitForCalls(size_t n) const { return recorder.WaitForCalls(n); }

    // Posts and waits until the board has the report.
    void PostAndWait(uint32_t message, uintptr_t relay, intptr_t seconds) {
        const size_t writes = endpoint->Writes().size();
        ASSERT_TRUE(loop->Post(message, relay, seconds));
        ASSERT_TRUE(endpoint->WaitForWrites(writes + 1));
    }
    // A time-out's worth of time: manual natively, real (and short) under Wine.
    void LetTimeOutPass() {
#ifdef _WIN32
        std::this_thread::sleep_for(50ms);
#else
        world.clock->Advance(std::chrono::seconds(5));
#endif
    }
    // Two round trips: whatever timer was due when this began has fired.
    void SyncLoop() {
        PostAndWait(MCU_MSG_OPEN_WOL, 0, 0);
        PostAndWait(MCU_MSG_CLOSE_WOL, 0, 0);
    }

    FakeBoardWorld world;
    LogCapture log;
    McuCallRecorder recorder;
    std::shared_ptr<testing_support::FakeHidEndpoint> endpoint;
    std::unique_ptr<BoardSimulator> board;
    std::unique_ptr<McuMsgLoop> loop;
};

}  // namespace

TEST_F(McuMsgLoopTest, AnAnsweredRequestIsDisarmed) {
    board->Answer(McuMsgType::Wol, McuSubCode::kWolState, "\x01");
    // A long time-out even under Wine: the answer must be what ends this request.
    PostAndWait(MCU_MSG_REQUEST_WOL_STATE, Param(&WolStateRelay), 5);
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(loop->RequestTimer(McuRequestSlot(MCU_MSG_REQUEST_WOL_STATE)), 0u);
    world.clock->Advance(20s);
    SyncLoop();
    EXPECT_EQ(Calls(), std::vector<std::string>{"wolState:1"});
    EXPECT_EQ(log.Count("Request wol state timeout"), 0u);
    EXPECT_EQ(McuHandler::GetInstance().AnswerSlots().wolState.load(), &WolStateRelay);
}

TEST_F(McuMsgLoopTest, AnUnansweredRequestTimesOutOnce) {
    PostAndWait(MCU_MSG_REQUEST_WOL_STATE, Param(&WolStateRelay), kTimeout);
    EXPECT_NE(loop->RequestTimer(McuRequestSlot(MCU_MSG_REQUEST_WOL_STATE)), 0u);
    LetTimeOutPass();
    ASSERT_TRUE(WaitForCalls(1));
    // Thread timers repeat until killed; this one must not come back.
    LetTimeOutPass();
    LetTimeOutPass();
    SyncLoop();
    EXPECT_EQ(Calls(), std::vector<std::string>{"wolState:-1"});
    const auto warnings = log.WithMessage("Request wol state timeout");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].function, "gTimeout");
    EXPECT_EQ(loop->RequestTimer(McuRequestSlot(MCU_MSG_REQUEST_WOL_STATE)), 0u);
}

TEST_F(McuMsgLoopTest, ATimerIsAttributedOnlyToTheRequestThatArmedIt) {
    board->Answer(McuMsgType::Wol, McuSubCode::kWolState, "\x02");
    PostAndWait(MCU_MSG_REQUEST_WOL_STATE, Param(&WolStateRelay), 5);
    ASSERT_TRUE(WaitForCalls(1));
    SyncLoop();  // the killed timer's id is free again
    PostAndWait(MCU_MSG_REQUEST_IP, Param(&IpRelay), kTimeout);
    LetTimeOutPass();
    ASSERT_TRUE(WaitForCalls(2));
    LetTimeOutPass();
    SyncLoop();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"wolState:2", "ip:<null>"}));
    EXPECT_EQ(log.Count("Request wol state timeout"), 0u);
}

TEST_F(McuMsgLoopTest, ARepeatedRequestReplacesTheArmedOne) {
    PostAndWait(MCU_MSG_REQUEST_IP, Param(&IpRelay), 5);
    const os::TimerId first = loop->RequestTimer(McuRequestSlot(MCU_MSG_REQUEST_IP));
    PostAndWait(MCU_MSG_REQUEST_IP, Param(&IpRelay), kTimeout);
    EXPECT_NE(loop->RequestTimer(McuRequestSlot(MCU_MSG_REQUEST_IP)), first);
    LetTimeOutPass();
    ASSERT_TRUE(WaitForCalls(1));
    LetTimeOutPass();
    SyncLoop();
    EXPECT_EQ(Calls(), std::vector<std::string>{"ip:<null>"});
}

TEST_F(McuMsgLoopTest, OnlyKnownRequestsAreSentAndOnlyRequestsAreArmed) {
    // Slots 4..9 and anything outside the range: nothing at all.
    for (uint32_t message : {1024u, 1030u, 1033u, 1035u, 1042u, 2000u}) {
        ASSERT_TRUE(loop->Post(message, Param(&IpRelay), kTimeout));
    }
    SyncLoop();
    const auto received = board->Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].payload, std::string(1, '\x01'));
    EXPECT_EQ(received[1].payload, std::string(1, '\x00'));
    for (unsigned slot = 0; slot < kMcuRequestSlots; ++slot) {
        EXPECT_EQ(loop->RequestTimer(slot), 0u) << slot;
    }
    LetTimeOutPass();
    SyncLoop();
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(McuMsgLoopTest, StoppingEndsArmedRequestsWithoutATimeOut) {
    PostAndWait(MCU_MSG_REQUEST_WOL_STATE, Param(&WolStateRelay), 5);
    loop->Stop();
    EXPECT_FALSE(loop->IsRunning());
    EXPECT_EQ(loop->RequestTimer(McuRequestSlot(MCU_MSG_REQUEST_WOL_STATE)), 0u);
    EXPECT_FALSE(loop->Post(MCU_MSG_OPEN_WOL, 0, 0));
    world.clock->Advance(20s);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(log.Lines().empty());
}
