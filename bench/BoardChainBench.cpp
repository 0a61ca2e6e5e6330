// The board's refresh chain through the service (board check, IP, state, type, name, MAC list)
// against the board simulator answering at once, on the real clock, against its floor: the same
// six requests written back to back to a board interface, each behind the link's 50 ms write
// pause. The two are taken in turn, in one run.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "mcu/HidManager.h"
#include "mcu/McuHandlerWrap.h"
#include "mcu/McuReport.h"
#include "os/HidBus.h"
#include "service/OrvaneService.h"
#include "support/BoardSimulator.h"
#include "support/FakeHidBus.h"

using Clock = std::chrono::steady_clock;
using testing_support::BoardSimulator;
using testing_support::FakeHidBus;

namespace {

// When the chain began (the link reported its start-up) and ended (the MAC list came), as the
// service's own log lines tell.
class ChainMarks {
public:
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_began = m_ended = false;
    }
    void Seen(const char* message) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::strcmp(message, "McuStartupCB: 1") == 0 && !m_began) {
            m_began = true;
            m_start = now;
        } else if (std::strncmp(message, "McuRequestMacCB ", 16) == 0 && m_began && !m_ended) {
            m_ended = true;
            m_end = now;
            m_cv.notify_all();
        }
    }
    // The chain's length in milliseconds, or a negative value when it did not end in time.
    double Await() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_ended; })) {
            return -1;
        }
        return std::chrono::duration<double, std::milli>(m_end - m_start).count();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_began = false;
    bool m_ended = false;
    Clock::time_point m_start;
    Clock::time_point m_end;
};

ChainMarks g_marks;

void OnLog(const char*, int, const char*, int, const char* message) {
    g_marks.Seen(message);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, (values.size() * 95 + 99) / 100 - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto bus = std::make_shared<FakeHidBus>();
    os::ScopedOverride<os::HidBus> busOverride(bus);

    // The board the service talks to, answering every question of the chain at once.
    auto board = bus->AddInterface(FakeHidBus::PathFor(0x2A7D, 0x0F15, "&mi_00"), 0x2A7D, 0x0F15);
    BoardSimulator simulator(board);
    simulator.Answer(McuMsgType::Net, McuSubCode::kBoardName, "KXAB741_2G_512");
    simulator.Answer(McuMsgType::Net, McuSubCode::kIp, "192.168.1.20");
    simulator.Answer(McuMsgType::Net, McuSubCode::kNetworkState, std::string(1, '\3'));
    simulator.Answer(McuMsgType::Net, McuSubCode::kNetworkType, std::string(1, '\1'));
    simulator.Answer(McuMsgType::Net, McuSubCode::kSsid, "Office");
    simulator.Answer(
        McuMsgType::Net, McuSubCode::kMacList,
        BoardSimulator::MacListPayloads({"aa:bb:cc:dd:ee:ff", "11:22:33:44:55:66"}, 2));

    // The floor's interface: another board interface, silent, so that nothing it is sent comes
    // back to the service's link.
    bus->AddInterface(FakeHidBus::PathFor(0x2A7D, 0x0F20, "&mi_00&col02"), 0x2A7D, 0x0F20);
    const uint32_t floorCandidate[] = {HidCandidate(0x2A7D, 0x0F20)};
    HidManager floorLink(floorCandidate, 1, "mi_00&col02");
    if (floorLink.FindExsitTamberDev() == 0) {
        std::fprintf(stderr, "board_chain: the floor's interface did not open\n");
        return 1;
    }
    const McuReport chainRequests[] = {
        BuildMcuRequest(McuMsgType::Net, McuSubCode::kBoardName),
        BuildMcuRequest(McuMsgType::Net, McuSubCode::kIp),
        BuildMcuRequest(McuMsgType::Net, McuSubCode::kNetworkState),
        BuildMcuRequest(McuMsgType::Net, McuSubCode::kNetworkType),
        BuildMcuRequest(McuMsgType::Net, McuSubCode::kSsid),
        BuildMcuRequest(McuMsgType::Net, McuSubCode::kMacList),
    };

    SetOrvaneSDKLogCallback(&OnLog);
    std::vector<double> chains;
    std::vector<double> floors;
    // One chain first, which also opens the link: later services find it up, as after the
    // first SDK object of a process.
    for (int i = -1; i < runs; ++i) {
        g_marks.Reset();
        OrvaneService::GetInstance();
        const double chain = g_marks.Await();
        OrvaneService::DestroyInstance();
        if (chain < 0) {
            std::fprintf(stderr, "board_chain: the refresh chain did not end\n");
            return 1;
        }

        const Clock::time_point floorStart = Clock::now();
        for (McuReport request : chainRequests) {
            if (floorLink.SendReport(request.data()) != kMcuReportSize) {
                std::fprintf(stderr, "board_chain: a floor write failed\n");
                return 1;
            }
        }
        const double floor =
            std::chrono::duration<double, std::milli>(Clock::now() - floorStart).count();
        if (i >= 0) {
            chains.push_back(chain);
            floors.push_back(floor);
        }
    }
    SetOrvaneSDKLogCallback(nullptr);
    McuShutdown();

    const double chainMedian = Median(chains);
    const double floorMedian = Median(floors);
    std::printf(
        "board_chain runs=%d chain median_ms=%.1f p95_ms=%.1f floor median_ms=%.1f "
        "(nominal 300.0) ratio chain/floor=%.3fx\n",
        runs, chainMedian, Percentile95(chains), floorMedian, chainMedian / floorMedian);
    return 0;
}
