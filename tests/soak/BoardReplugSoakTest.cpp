// The board pulled out and plugged in again, a hundred times, with requests in flight each time:
// every request ends at most once, with its answer or its failure value; none of a removed
// board's requests reaches the next board; the link comes back each time; no hang (watchdog).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mcu/McuHandler.h"
#include "mcu/McuHandlerWrap.h"
#include "mcu/McuReport.h"
#include "mcu/McuTestSupport.h"
#include "support/BoardSimulator.h"
#include "support/LogCapture.h"
#include "support/McuCallRecorder.h"
#include "support/Watchdog.h"

using namespace std::chrono_literals;
using testing_support::BoardSimulator;
using testing_support::LogCapture;
using testing_support::McuCallRecorder;
using testing_support::Watchdog;
using Strings = std::vector<std::string>;

namespace {

const Strings kMacs = {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03",
                       "00:00:00:00:00:04"};
const std::string kReaderEnded = "ReadTamberDev failed ! exit this thread !";

// A wrapped report carries 54 payload bytes: two MAC entries.
Strings MacListReports() {
    return BoardSimulator::MacListPayloads(kMacs, 2);
}

// How the removal meets the requests in flight.
enum class Removal {
    // The board goes silent and the requests time out before the removal is handled.
    AfterTimeOuts,
    // The removal is handled while the requests are armed: they end with the loop.
    WhileArmed,
    // The removal is handled at once, racing the requests still on their way to the board.
    AtOnce,
};

// Each plug-in gets an interface path of its own, as a board on another port would.
std::string PlugPath(int n) {
    std::string path = testing_support::FakeHidBus::PathFor(0x2A7D, 0x0F15, "&mi_00");
    const std::string instance = std::to_string(1000 + n);
    return path.replace(path.find("&0000#"), 6, "&" + instance + "#");
}

std::string Joined(const Strings& macs) {
    std::string text;
    for (const std::string& mac : macs) {
        text += mac + ";";
    }
    return text;
}

void SendRequestsInFlight() {
    McuRequestIp();
    McuRequestSsid();
    McuRequestMac();
    McuRequestNetworkState();
    McuRequestWolState();
    McuRequestWolMac();
}

TEST(BoardReplugSoak, AHundredRemovalsWithRequestsInFlight) {
    mcu_test::FakeBoardWorld world;
    LogCapture log;
    McuCallRecorder recorder;
    McuHandler& handler = McuHandler::GetInstance();
    const std::string fullList = Joined(kMacs);
    const std::string fullListCall = "mac:" + fullList + "/72/;";
#ifdef _WIN32
    // The real thread queue's timers run in real time there.
    const Removal removals[] = {Removal::WhileArmed, Removal::AtOnce};
#else
    const Removal removals[] = {Removal::AfterTimeOuts, Removal::WhileArmed, Removal::AtOnce};
#endif
    constexpr int kCycles = 100;
    int timedOutCycles = 0;
    {
        Watchdog watchdog("a board removal and re-plug", std::chrono::seconds(30));
        for (int i = 0; i < kCycles; ++i) {
            SCOPED_TRACE("cycle " + std::to_string(i));
            const Removal removal = removals[i % (sizeof(removals) / sizeof(removals[0]))];
            recorder.Clear();
            // A reader stopped by a racing shutdown ends without the warning, so count from here.
            const size_t readersEnded = log.Count(kReaderEnded);
            auto endpoint = world.bus->AddInterface(PlugPath(i), 0x2A7D, 0x0F15);
            BoardSimulator board(endpoint);
            board.Answer(McuMsgType::Net, McuSubCode::kBoardName, kMcuBoardModelName);
            board.Answer(McuMsgType::Net, McuSubCode::kMacList, MacListReports());

            // The link comes back, and nothing of the board before leaks into its answers
            // (the MAC list assembly was left half-way by the last cycle).
            McuStartup();
            ASSERT_TRUE(recorder.WaitForCalls(1));
            McuCheckBoard();
            ASSERT_TRUE(recorder.WaitForCalls(2));
            McuRequestMac();
            ASSERT_TRUE(recorder.WaitForCalls(3));
            ASSERT_EQ(recorder.Calls(), (Strings{"startup:1", "board:1", fullListCall}));

            // In flight: the IP is answered at once, the MAC list only half, the rest never.
            const std::string ip = "10.0." + std::to_string(i) + ".1";
            const std::string ipCall = "ip:" + ip + "/" + std::to_string(ip.size());
            board.Answer(McuMsgType::Net, McuSubCode::kIp, ip);
            board.Answer(McuMsgType::Net, McuSubCode::kMacList, Strings{MacListReports()[0]});
            SendRequestsInFlight();
            if (removal != Removal::AtOnce) {
                ASSERT_TRUE(endpoint->WaitForWrites(2 + 6));
                ASSERT_TRUE(recorder.WaitForCalls(4));
                ASSERT_TRUE(endpoint->WaitForIdleReader());
            }
            endpoint->Unplug();

            Strings expected = {"startup:1", "board:1", fullListCall, ipCall};
            Strings failures;
            switch (removal) {
                case Removal::AfterTimeOuts:
                    ASSERT_TRUE(mcu_test::WaitUntil(
                        [&] { return log.Count(kReaderEnded) > readersEnded; }));
                    world.clock->Advance(5s);
                    failures = {"mac:<null>/0/;", "ssid:<null>/0", "state:-1", "wolMac:<null>/0",
                                "wolState:-1"};
                    ASSERT_TRUE(recorder.WaitForCalls(expected.size() + failures.size()));
                    ++timedOutCycles;
                    McuShutdown();
                    break;
                case Removal::WhileArmed:
                    ASSERT_TRUE(mcu_test::WaitUntil(
                        [&] { return log.Count(kReaderEnded) > readersEnded; }));
                    McuShutdown();
                    // Long past every time-out: the ended loop delivers nothing.
                    world.clock->Advance(10s);
                    break;
                case Removal::AtOnce:
                    McuShutdown();
                    world.clock->Advance(10s);
                    break;
            }
            EXPECT_EQ(handler.StartCount(), 0);
            EXPECT_EQ(endpoint->OpenHandles(), 0);
            EXPECT_EQ(board.BadReports(), 0u);

            Strings calls = recorder.Calls();
            ASSERT_GE(calls.size(), 3u);
            Strings tail(calls.begin() + 4 - (removal == Removal::AtOnce ? 1 : 0), calls.end());
            if (removal == Removal::AtOnce) {
                // Only the answer of a request that reached the board before it went may come.
                EXPECT_LE(tail.size(), 1u);
                for (const std::string& call : tail) {
                    EXPECT_EQ(call, ipCall);
                }
                calls.resize(3);
                expected.resize(3);
            } else {
                std::sort(tail.begin(), tail.end());
                EXPECT_EQ(tail, failures);
                calls.resize(4);
            }
            EXPECT_EQ(calls, expected);
            watchdog.Pet();
        }
    }
    // Each time-out logged its warning once per cycle that had one.
    EXPECT_EQ(log.Count("Request ssid timeout"), static_cast<size_t>(timedOutCycles));
    EXPECT_EQ(log.Count("Request wol state timeout"), static_cast<size_t>(timedOutCycles));
    EXPECT_EQ(log.Count("Request wol mac timeout"), static_cast<size_t>(timedOutCycles));
    EXPECT_EQ(log.Count("Start up"), static_cast<size_t>(kCycles));

    McuShutdown();
    mcu_test::ClearAnswerSlots(handler.AnswerSlots());
    McuDiscardMacList();
}

}  // namespace
