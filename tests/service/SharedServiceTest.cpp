// Several SDK objects share the process's one service: when one goes the service goes, and the
// next use by another makes a new one. Uses on other threads meanwhile (the monitors' folds,
// Wake-on-LAN calls) hold the service they use alive or are refused; none meets a freed one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "service/SdkOverServiceTest.h"
#include "support/Watchdog.h"
#include "utils/Reaper.h"

using namespace service_test;

namespace {

TEST_F(SdkOverServiceTest, ObjectsComingAndGoingNeverMeetAFreedService) {
    PlugBoard();
    AnswerWakeOnLan();
    OrvaneSDK keeper(true);
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    testing_support::Watchdog watchdog("objects sharing the service", std::chrono::seconds(30));

    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    // Monitor pauses and time-outs pass, so the folds run often.
    std::thread ticker([&] {
        while (!stop) {
            clock->Advance(std::chrono::milliseconds(500));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                OrvaneSDK passing(true);
                passing.GetWakeOnLanState([&](const int&) { ++answers; });
            }
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                keeper.GetWakeOnLanState([&](const int&) { ++answers; });
                keeper.GetWakeOnLanMac([&](const std::string&) { ++answers; });
                keeper.GetNetworkInfos();
            }
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads[t].join();
        watchdog.Pet();
    }
    stop = true;
    for (size_t t = 4; t < threads.size(); ++t) {
        threads[t].join();
    }
    ticker.join();
    // The keeper still has a service to use once the others are gone.
    const int before = answers;
    ASSERT_TRUE(
        WaitUntil([&] { return keeper.GetWakeOnLanState([&](const int&) { ++answers; }); }));
    EXPECT_TRUE(WaitUntil([&] { return answers > before; }));
    OrvaneUtils::Reaper::Drain();
}

}  // namespace
