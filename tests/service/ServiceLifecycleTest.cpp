// The service thread and its watch of HID interface changes: the MCU's arrival and removal, the
// start-up retry, and how the service ends, however early, and what reaches it after it has
// ended.
#include <gtest/gtest.h>

#include <future>

#include "service/ServiceTestSupport.h"

using namespace service_test;

namespace {

// The values the system promises, not the code's constants: a changed constant fails here.
constexpr auto kInsertDelay = std::chrono::milliseconds(2000);
constexpr auto kRetryPeriod = std::chrono::milliseconds(5000);

// A negative check: what must not happen has had this long (real time) to happen.
void SettleBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class ServiceLifecycleTest : public ServiceTest {
protected:
    size_t Startups() const { return log.Count("Start up"); }
};

}  // namespace

TEST_F(ServiceLifecycleTest, ArrivalStartsTheLinkAfterTheInsertDelayAndRemovalStopsItAtOnce) {
    // No board yet: the service's own start-up fails.
    StartService();
    ASSERT_EQ(log.Count("McuStartupCB: 0"), 1u);
    PlugBoard();
    ASSERT_TRUE(devices->Arrive(BoardPath()));
    ASSERT_TRUE(WaitForLog("mcu insert"));
    ASSERT_TRUE(clock->WaitForWaitAhead(kInsertDelay));
    clock->Advance(kInsertDelay - std::chrono::milliseconds(1));
    SettleBriefly();
    EXPECT_EQ(Startups(), 1u);
    clock->Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(WaitForLog("Start up", 2));
    ASSERT_TRUE(WaitForLog("McuStartupCB: 1"));
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    NetworkInfo info;
    std::vector<std::string> macs;
    EXPECT_TRUE(OrvaneService::GetInstance()->GetBoardNetwork(info, macs));

    ASSERT_TRUE(devices->Remove(BoardPath()));
    ASSERT_TRUE(WaitForLog("mcu removed"));
    ASSERT_TRUE(WaitUntil([] { return McuHandler::GetInstance().StartCount() == 0; }));
    EXPECT_FALSE(OrvaneService::GetInstance()->GetBoardNetwork(info, macs));
    EXPECT_EQ(info.ip, "");
    EXPECT_EQ(macs.size(), 2u) << "the MAC list outlives the removal";

    for (const char* text : {"mcu insert", "mcu removed"}) {
        const auto lines = log.WithMessage(text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].file, "OrvaneService.cpp");
        EXPECT_EQ(lines[0].function, "WndProc");
        EXPECT_EQ(lines[0].level, LogLevel::Info);
    }
}

// The board's removal ends what its link carried: its state is no longer ready, and
// Wake-on-LAN requests are refused instead of taken for a link that is gone, until the next
// arrival's start-up.
TEST_F(ServiceLifecycleTest, RemovalEndsTheReadyStateUntilTheNextStartup) {
    OrvaneService* service = StartWithBoard();
    ASSERT_EQ(log.Count("McuStartupCB: 1"), 1u);
    EXPECT_EQ(service->BoardState(), OrvaneService::Board::kReady);
    EXPECT_TRUE(service->SetWakeOnLanState(true));

    endpoint->Unplug();
    ASSERT_TRUE(devices->Remove(BoardPath()));
    ASSERT_TRUE(WaitForLog("mcu removed"));
    ASSERT_TRUE(WaitUntil([] { return McuHandler::GetInstance().StartCount() == 0; }));
    EXPECT_EQ(service->BoardState(), OrvaneService::Board::kFailed);
    EXPECT_FALSE(service->SetWakeOnLanState(true));
    EXPECT_FALSE(service->GetWakeOnLanState([](const int&) {}));
    EXPECT_FALSE(service->GetWakeOnLanMac([](const std::string&) {}));

    PlugBoard();
    ASSERT_TRUE(devices->Arrive(BoardPath(1)));
    ASSERT_TRUE(clock->WaitForWaitAhead(kInsertDelay));
    EXPECT_EQ(service->BoardState(), OrvaneService::Board::kStarting);
    clock->Advance(kInsertDelay);
    ASSERT_TRUE(WaitForLog("McuStartupCB: 1", 2));
    EXPECT_EQ(service->BoardState(), OrvaneService::Board::kReady);
    EXPECT_TRUE(service->SetWakeOnLanState(true));
}

// A board pulled out again before its 2 s arrival window ended: the start-up after the window
// finds nothing and is ended by the removal, nothing retries it, and the state says failed (not
// starting, for a start-up that will never tell).
TEST_F(ServiceLifecycleTest, ABoardRemovedInsideItsArrivalWindowIsNotRetried) {
    OrvaneService* service = StartService();
    ASSERT_EQ(log.Count("McuStartupCB: 0"), 1u);
    PlugBoard();
    ASSERT_TRUE(devices->Arrive(BoardPath()));
    ASSERT_TRUE(WaitForLog("mcu insert"));
    ASSERT_TRUE(clock->WaitForWaitAhead(kInsertDelay));
    clock->Advance(kInsertDelay / 2);
    endpoint->Unplug();
    ASSERT_TRUE(devices->Remove(BoardPath()));
    clock->Advance(kInsertDelay / 2);
    ASSERT_TRUE(WaitForLog("mcu removed"));
    ASSERT_TRUE(WaitUntil([] { return McuHandler::GetInstance().StartCount() == 0; }));
    for (int period = 0; period < 3; ++period) {
        clock->Advance(kRetryPeriod);
        SettleBriefly();
    }
    EXPECT_EQ(Startups(), 2u) << "a board that has gone was retried";
    EXPECT_EQ(log.Count("McuStartupCB: 1"), 0u);
    EXPECT_EQ(service->BoardState(), OrvaneService::Board::kFailed);
    EXPECT_FALSE(service->SetWakeOnLanState(true));
}

// An arrival of the board that is already up runs the arrival steps again: the board state is
// reset, the link stays as it is (opened once), and the board network is asked afresh.
TEST_F(ServiceLifecycleTest, ARepeatedArrivalOfABoardAlreadyUpKeepsItsLinkAndAsksAgain) {
    OrvaneService* service = StartWithBoard();
    NetworkInfo info;
    std::vector<std::string> macs;
    ASSERT_TRUE(service->GetBoardNetwork(info, macs));
    const size_t macAnswers = StartingWith("McuRequestMacCB ");

    ASSERT_TRUE(devices->Arrive(BoardPath()));
    ASSERT_TRUE(WaitForLog("mcu insert"));
    ASSERT_TRUE(clock->WaitForWaitAhead(kInsertDelay));
    EXPECT_EQ(service->BoardState(), OrvaneService::Board::kReady) << "its link is still up";
    clock->Advance(kInsertDelay);
    ASSERT_TRUE(WaitForLog("McuStartupCB: 1", 2));
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB ", macAnswers + 1));
    EXPECT_EQ(McuHandler::GetInstance().StartCount(), 1);
    EXPECT_TRUE(service->GetBoardNetwork(info, macs));
    EXPECT_EQ(info.ip, "192.168.1.20");
    EXPECT_EQ(service->BoardState(), OrvaneService::Board::kReady);
    clock->Advance(kRetryPeriod);
    SettleBriefly();
    EXPECT_EQ(log.Count("McuStartupCB: 1"), 2u) << "no retry of a link that is up";
}

TEST_F(ServiceLifecycleTest, DeviceChangesOfOtherDevicesAreIgnored) {
    StartWithBoard();
    const std::string mouse =
        testing_support::FakeHidBus::PathFor(0x046D, 0xC31C, "&mi_00");  // another vendor
    ASSERT_TRUE(devices->Arrive(mouse));
    ASSERT_TRUE(devices->Remove(mouse));
    // The MCU's own path, in capitals, as Windows may write it. Handled in order: once this
    // removal is seen, everything before it was.
    std::string upper = BoardPath();
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    ASSERT_TRUE(devices->Remove(upper));
    ASSERT_TRUE(WaitForLog("mcu removed"));
    EXPECT_EQ(log.Count("mcu insert"), 0u);
    EXPECT_EQ(Startups(), 1u);
}

TEST_F(ServiceLifecycleTest, AFailedStartupIsRetriedEveryFiveSecondsOnlyAfterAnArrival) {
    StartService();
    ASSERT_EQ(log.Count("McuStartupCB: 0"), 1u);
    // No arrival seen: no retry.
    clock->Advance(3 * kRetryPeriod);
    SettleBriefly();
    EXPECT_EQ(Startups(), 1u);

    // The MCU is announced but cannot be opened yet.
    ASSERT_TRUE(devices->Arrive(BoardPath()));
    ASSERT_TRUE(clock->WaitForWaitAhead(kInsertDelay));
    clock->Advance(kInsertDelay);
    for (size_t failed = 2; failed <= 3; ++failed) {
        ASSERT_TRUE(WaitForLog("McuStartupCB: 0", failed));
        ASSERT_TRUE(queue->WaitForArmed(kRetryPeriod));
        clock->Advance(kRetryPeriod - std::chrono::milliseconds(1));
        SettleBriefly();
        EXPECT_EQ(Startups(), failed);
        clock->Advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(WaitForLog("Start up", failed + 1));
    }
    // Now the board is there: the next retry succeeds, and no retry follows.
    ASSERT_TRUE(WaitForLog("McuStartupCB: 0", 4));
    PlugBoard();
    ASSERT_TRUE(queue->WaitForArmed(kRetryPeriod));
    clock->Advance(kRetryPeriod);
    ASSERT_TRUE(WaitForLog("McuStartupCB: 1"));
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    clock->Advance(3 * kRetryPeriod);
    SettleBriefly();
    EXPECT_EQ(Startups(), 5u);
}

TEST_F(ServiceLifecycleTest, ADestroyBeforeTheThreadWatchesEndsItWithoutStartingTheLink) {
    devices->HoldCreation();
    OrvaneService::GetInstance();
    ASSERT_TRUE(devices->WaitForHeldCreation());
    std::future<void> destroyed = std::async(std::launch::async, &OrvaneService::DestroyInstance);
    // The destroy is under way (it waits for the thread) before the thread goes on.
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    devices->ReleaseCreation();
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(Startups(), 0u);
    EXPECT_EQ(devices->Made(), 1u);
    EXPECT_EQ(devices->Open(), 0u);
    EXPECT_EQ(devices->Open(), 0u);
}

TEST_F(ServiceLifecycleTest, WithoutAWatchTheServiceStartsNothingAndEndsAtOnce) {
    devices->RefuseCreation();
    OrvaneService::GetInstance();
    OrvaneService::DestroyInstance();
    EXPECT_EQ(Startups(), 0u);
    EXPECT_EQ(devices->Made(), 0u);
}

TEST_F(ServiceLifecycleTest, ADestroyDuringTheInsertDelayEndsAtOnceWithoutAStartup) {
    StartService();
    PlugBoard();
    ASSERT_TRUE(devices->Arrive(BoardPath()));
    ASSERT_TRUE(clock->WaitForWaitAhead(kInsertDelay));
    OrvaneService::DestroyInstance();
    EXPECT_EQ(Startups(), 1u);
    EXPECT_EQ(devices->Open(), 0u);
}

TEST_F(ServiceLifecycleTest, TheWatchEndsWithTheServiceOrWhenTheSystemClosesIt) {
    StartService();
    ASSERT_EQ(devices->Made(), 1u);
    EXPECT_EQ(devices->Open(), 1u);
    OrvaneService::DestroyInstance();
    EXPECT_EQ(devices->Open(), 0u);

    // A watch the system closes ends the loop, and the watch with it; the destroy then only
    // joins.
    log.Clear();
    StartService();
    ASSERT_EQ(devices->Made(), 2u);
    ASSERT_TRUE(devices->Close());
    ASSERT_TRUE(WaitUntil([&] { return devices->Open() == 0; }));
    ASSERT_TRUE(WaitUntil([] { return !OrvaneService::GetInstance()->IsRunning(); }));
    OrvaneService::DestroyInstance();
}

TEST_F(ServiceLifecycleTest, AnswersAfterTheDestroyReachNoService) {
    StartWithBoard();
    OrvaneService::DestroyInstance();
    log.Clear();
    // The link stays up: the board's own IP report and a start-up answered at once still call
    // the service's callbacks.
    board->Send(McuMsgType::Net, McuSubCode::AnswerTo(McuSubCode::kIp), "10.0.0.9");
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    McuStartup();
    ASSERT_TRUE(WaitForLog("Start up"));
    SettleBriefly();
    EXPECT_EQ(StartingWith("McuRequestIpCB"), 0u);
    EXPECT_EQ(StartingWith("McuStartupCB"), 0u);
    EXPECT_EQ(Asked(McuMsgType::Net, McuSubCode::kBoardName), 1u);
    EXPECT_EQ(devices->Open(), 0u);

    // The next use makes a fresh service, which finds the link up and reads the board again.
    OrvaneService::DestroyInstance();
    OrvaneService* fresh = OrvaneService::GetInstance();
    ASSERT_TRUE(WaitForLog("McuStartupCB: 1"));
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    NetworkInfo info;
    std::vector<std::string> macs;
    EXPECT_TRUE(fresh->GetBoardNetwork(info, macs));
    EXPECT_EQ(Asked(McuMsgType::Net, McuSubCode::kBoardName), 2u);
}
