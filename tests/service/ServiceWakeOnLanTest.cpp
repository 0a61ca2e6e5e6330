// Wake-on-LAN over the board MCU: refused until the link is up, the board's answers or the
// failure values to the client's callbacks, which run without the service lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "service/ServiceTestSupport.h"

using namespace service_test;

namespace {

namespace sub = McuSubCode;

// What the client's callbacks received.
class Answers {
public:
    // The returned callback keeps a pointer to this object, so the object must outlive the request
    // it is given to. The state is kept as decimal text, so -1 is recorded as "-1".
    std::function<void(const int&)> State() {
        return [this](const int& state) { Add(std::to_string(state)); };
    }
    // The prefix keeps an empty MAC visible: the failure value is recorded as "mac ".
    std::function<void(const std::string&)> Mac() {
        return [this](const std::string& mac) { Add("mac " + mac); };
    }
    void Add(const std::string& answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(answer);
    }
    // Returns a copy made under the lock, so the caller can compare it while a callback adds more.
    std::vector<std::string> Got() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }
    // Waits for at least n answers; a test that wants an exact number compares Got() afterwards.
    bool WaitFor(size_t n) const {
        return WaitUntil([&] { return Got().size() >= n; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_answers;
};

}  // namespace

TEST_F(ServiceTest, WakeOnLanIsRefusedUntilTheLinkIsUpAndNothingIsKept) {
    OrvaneService* service = StartService();
    ASSERT_EQ(log.Count("McuStartupCB: 0"), 1u);
    Answers early;
    EXPECT_FALSE(service->SetWakeOnLanState(true));
    EXPECT_FALSE(service->GetWakeOnLanState(early.State()));
    EXPECT_FALSE(service->GetWakeOnLanMac(early.Mac()));

    // The board must exist before its answers are set, and the service does not hear of it until
    // Arrive below.
    PlugBoard();
    board->Answer(McuMsgType::Wol, sub::kWolState, std::string(1, '\x01'));
    board->Answer(McuMsgType::WolMac, sub::kWolMac, "00:11:22:33:44:55");
    ASSERT_TRUE(devices->Arrive(BoardPath()));
    // The insert delay must be under way before the clock moves: a wait begun after the advance
    // would have its deadline another 2000 ms ahead.
    ASSERT_TRUE(clock->WaitForWaitAhead(std::chrono::milliseconds(2000)));
    clock->Advance(std::chrono::milliseconds(2000));
    ASSERT_TRUE(WaitForLog("McuStartupCB: 1"));
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    // Answers that reach the service now find none of the refused callbacks.
    McuRequestWolState();
    McuRequestWolMac();
    // These lines show that both answers came through, which gives the empty check below its
    // meaning.
    ASSERT_TRUE(WaitForLog("McuRequestWolStateCB: 1"));
    ASSERT_TRUE(WaitForLog("McuRequestWolMacCB: 00:11:22:33:44:55"));
    EXPECT_TRUE(early.Got().empty());
    // The refused SetWakeOnLanState(true) was not saved up and sent once the link came up.
    EXPECT_EQ(Asked(McuMsgType::Wol, sub::kWolSet), 0u);
}

TEST_F(ServiceTest, TheClientsCallbacksGetTheBoardsAnswersOrTheFailureValue) {
    const struct {
        const char* what;
        bool answered;
        bool (*ask)(OrvaneService*, Answers&);
        McuMsgType type;
        uint8_t subCode;
        std::string payload;
        std::string got;
        std::string line;
    } cases[] = {
        {"state", true,
         [](OrvaneService* s, Answers& a) { return s->GetWakeOnLanState(a.State()); },
         McuMsgType::Wol, sub::kWolState, std::string(1, '\x01'), "1", "McuRequestWolStateCB: 1"},
        {"state, no answer", false,
         [](OrvaneService* s, Answers& a) { return s->GetWakeOnLanState(a.State()); },
         McuMsgType::Wol, sub::kWolState, "", "-1", "McuRequestWolStateCB: -1"},
        {"MAC", true, [](OrvaneService* s, Answers& a) { return s->GetWakeOnLanMac(a.Mac()); },
         McuMsgType::WolMac, sub::kWolMac, "00:11:22:33:44:55", "mac 00:11:22:33:44:55",
         "McuRequestWolMacCB: 00:11:22:33:44:55"},
        {"MAC, no answer", false,
         [](OrvaneService* s, Answers& a) { return s->GetWakeOnLanMac(a.Mac()); },
         McuMsgType::WolMac, sub::kWolMac, "", "mac ", "McuRequestWolMacCB: "},
    };
    // One service, board and log serve all rows, so each row's log line must differ from the
    // others to be counted once.
    OrvaneService* service = StartWithBoard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.answered) {
            board->Answer(c.type, c.subCode, c.payload);
        } else {
            // The row before left an answer for the same question, which has to be withdrawn.
            board->Silence(c.type, c.subCode);
        }
        // Counted before asking because earlier rows raise it too: the unanswered state row
        // follows one that already asked for the state.
        const size_t asked = Asked(c.type, c.subCode);
        Answers answers;
        ASSERT_TRUE(c.ask(service, answers));
        if (!c.answered) {
            // The request has to reach the board before the clock jumps, so that the five seconds
            // run out on this request.
            ASSERT_TRUE(WaitUntil([&] { return Asked(c.type, c.subCode) == asked + 1; }));
            ASSERT_TRUE(endpoint->WaitForIdleReader());
            clock->Advance(std::chrono::seconds(5));
        }
        ASSERT_TRUE(answers.WaitFor(1));
        EXPECT_EQ(answers.Got(), std::vector<std::string>{c.got});
        EXPECT_EQ(log.Count(c.line), 1u);
    }
}

TEST_F(ServiceTest, AWakeOnLanCallbackMayAskAgain) {
    OrvaneService* service = StartWithBoard();
    // The explicit length makes a payload of one zero byte, where a plain "" literal would be
    // empty.
    board->Answer(McuMsgType::Wol, sub::kWolState, std::string(1, '\x00'));
    Answers answers;
    std::atomic<bool> askedAgain{false};
    // A named std::function lets the lambda pass itself on by reference.
    std::function<void(const int&)> callback = [&](const int& state) {
        answers.Add(std::to_string(state));
        // Would wait for ever if the service lock were held here.
        if (!askedAgain.exchange(true)) {
            EXPECT_TRUE(service->GetWakeOnLanState(callback));
        }
    };
    ASSERT_TRUE(service->GetWakeOnLanState(callback));
    ASSERT_TRUE(answers.WaitFor(2));
    EXPECT_EQ(answers.Got(), (std::vector<std::string>{"0", "0"}));
}

TEST_F(ServiceTest, SwitchingWakeOnLanTellsTheBoard) {
    OrvaneService* service = StartWithBoard();
    EXPECT_TRUE(service->SetWakeOnLanState(true));
    EXPECT_TRUE(service->SetWakeOnLanState(false));
    // The calls may return before the board has the reports, so both are awaited before the
    // payloads are read.
    ASSERT_TRUE(WaitUntil([&] { return Asked(McuMsgType::Wol, sub::kWolSet) == 2; }));
    std::vector<std::string> payloads;
    for (const auto& request : board->Received()) {
        // Filters by type alone, so a state query sent here would also show up in the comparison.
        if (request.type == static_cast<uint8_t>(McuMsgType::Wol)) {
            payloads.push_back(request.payload);
        }
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{std::string(1, '\x01'), std::string(1, '\0')}));
}
