// The service's world in a test: the board MCU behind the fake HID bus with a simulator that
// answers the service's questions, a clock whose sleeps pass at once and whose timed waits show
// how far ahead they wait, HID interface changes told to the service's watch, and the log.
#ifndef ORVANE_TESTS_SERVICE_SERVICETESTSUPPORT_H
#define ORVANE_TESTS_SERVICE_SERVICETESTSUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcu/McuHandler.h"
#include "mcu/McuHandlerWrap.h"
#include "mcu/McuTestSupport.h"
#include "os/HidBus.h"
#include "service/OrvaneService.h"
#include "support/BoardSimulator.h"
#include "support/FakeHidBus.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceNotifications.h"
#include "support/WatchedMessageQueue.h"

namespace service_test {

using namespace std::chrono_literals;
using mcu_test::WaitUntil;

constexpr char kBoardModel[] = "KXAB741_2G_512";

// A SleepAdvancingClock that also knows, of every timed wait under way, how far ahead of the
// clock's time it began to wait: the insert delay is a wait of 2000 ms, an armed retry a wait of
// 5000 ms in the service's message loop.
class WaitWatchingClock : public mcu_test::SleepAdvancingClock {
public:
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline, const std::function<bool()>& pred) override {
        const Duration ahead = deadline - Now();
        Track(ahead, +1);
        const bool result = ManualClock::WaitUntil(lock, cv, deadline, pred);
        Track(ahead, -1);
        return result;
    }
#ifndef _WIN32
    int Poll(pollfd* fds, nfds_t count, TimePoint deadline) override {
        const Duration ahead = deadline - Now();
        Track(ahead, +1);
        const int result = ManualClock::Poll(fds, count, deadline);
        Track(ahead, -1);
        return result;
    }
#endif

    // Blocks (in real time, bounded) until a wait that began `ahead` before its deadline is
    // under way.
    bool WaitForWaitAhead(Duration ahead) {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> lock(m_waitsMutex);
            auto it = m_waits.find(ahead);
            return it != m_waits.end() && it->second > 0;
        });
    }

    // How many waits that far ahead have begun so far.
    int WaitsBegun(Duration ahead) {
        std::lock_guard<std::mutex> lock(m_waitsMutex);
        return m_begun[ahead];
    }

private:
    static bool WaitUntil(const std::function<bool()>& condition) {
        return mcu_test::WaitUntil(condition);
    }
    void Track(Duration ahead, int change) {
        std::lock_guard<std::mutex> lock(m_waitsMutex);
        m_waits[ahead] += change;
        if (change > 0) {
            ++m_begun[ahead];
        }
    }

    std::mutex m_waitsMutex;
    std::map<Duration, int> m_waits;
    std::map<Duration, int> m_begun;
};

// What the board says about its own network.
struct BoardAnswers {
    std::string name = kBoardModel;
    std::string ip = "192.168.1.20";
    int state = 3;
    int type = 1;
    std::string ssid = "Office";
    std::vector<std::string> macs = {"AB:12:34:56:78:9A", "CD:34:56:78:9A:BC"};
};

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest()
        : clock(std::make_shared<WaitWatchingClock>()),
          bus(std::make_shared<testing_support::FakeHidBus>()),
          m_clockOverride(clock),
          m_busOverride(bus) {}

    std::shared_ptr<testing_support::WatchedMessageQueue> queue =
        std::make_shared<testing_support::WatchedMessageQueue>();
    // The build's own device notifications, through which a test tells the service of changes.
    std::shared_ptr<testing_support::RecordingDeviceNotifications> devices =
        std::make_shared<testing_support::RecordingDeviceNotifications>(queue);

    ~ServiceTest() override {
        OrvaneService::DestroyInstance();
        McuShutdown();
        mcu_test::ClearAnswerSlots(McuHandler::GetInstance().AnswerSlots());
        McuDiscardMacList();
    }

    // The interface path of the n-th board plugged in during a test.
    static std::string BoardPath(int n = 0) {
        std::string path = testing_support::FakeHidBus::PathFor(0x2A7D, 0x0F15, "&mi_00");
        char instance[8];
        std::snprintf(instance, sizeof(instance), "&%04d#", n % 10000);
        return path.replace(path.find("&0000#"), 6, instance);
    }

    // Puts a board on the bus that answers as told, in place of the one before; the service
    // hears of it only through a device change or its own start-up.
    testing_support::BoardSimulator& PlugBoard(const BoardAnswers& answers = BoardAnswers()) {
        if (endpoint) {
            endpoint->Unplug();
        }
        endpoint = bus->AddInterface(BoardPath(m_plugged++), 0x2A7D, 0x0F15);
        board = std::make_unique<testing_support::BoardSimulator>(endpoint);
        Answer(answers);
        return *board;
    }

    void Answer(const BoardAnswers& answers) {
        using testing_support::BoardSimulator;
        namespace sub = McuSubCode;
        board->Answer(McuMsgType::Net, sub::kBoardName, answers.name);
        board->Answer(McuMsgType::Net, sub::kIp, answers.ip);
        board->Answer(McuMsgType::Net, sub::kNetworkState,
                      std::string(1, static_cast<char>(answers.state)));
        board->Answer(McuMsgType::Net, sub::kNetworkType,
                      std::string(1, static_cast<char>(answers.type)));
        board->Answer(McuMsgType::Net, sub::kSsid, answers.ssid);
        board->Answer(McuMsgType::Net, sub::kMacList,
                      BoardSimulator::MacListPayloads(answers.macs));
    }

    // How often the board was asked this question.
    size_t Asked(McuMsgType type, uint8_t subCode) const {
        size_t n = 0;
        for (const auto& request : board->Received()) {
            n += request.type == static_cast<uint8_t>(type) && request.subCode == subCode ? 1 : 0;
        }
        return n;
    }

    bool WaitForLog(const std::string& text, size_t count = 1) {
        return WaitUntil([&] { return log.Count(text) >= count; });
    }
    size_t StartingWith(const std::string& prefix) const { return log.StartingWith(prefix).size(); }
    bool WaitForLogStartingWith(const std::string& prefix, size_t count = 1) {
        return WaitUntil([&] { return StartingWith(prefix) >= count; });
    }

    // Starts the service and waits until the link reported its start-up.
    OrvaneService* StartService() {
        OrvaneService* service = OrvaneService::GetInstance();
        EXPECT_TRUE(WaitForLogStartingWith("McuStartupCB: "));
        return service;
    }
    // Starts the service with a board that answers, and waits until its network is known.
    OrvaneService* StartWithBoard(const BoardAnswers& answers = BoardAnswers()) {
        PlugBoard(answers);
        OrvaneService* service = StartService();
        EXPECT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
        return service;
    }

    std::shared_ptr<WaitWatchingClock> clock;
    std::shared_ptr<testing_support::FakeHidBus> bus;
    std::shared_ptr<testing_support::FakeHidEndpoint> endpoint;
    std::unique_ptr<testing_support::BoardSimulator> board;
    testing_support::LogCapture log;

private:
    int m_plugged = 0;
    os::ScopedOverride<os::Clock> m_clockOverride;
    os::ScopedOverride<os::HidBus> m_busOverride;
    os::ScopedOverride<os::MessageQueue> m_queueOverride{queue};
    os::ScopedOverride<os::DeviceNotifications> m_devicesOverride{devices};
};

}  // namespace service_test

#endif  // ORVANE_TESTS_SERVICE_SERVICETESTSUPPORT_H
