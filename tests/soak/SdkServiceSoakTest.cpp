// Eight threads using four SDK objects that share the service and the simulated board, while the
// objects are destroyed and made again and the board is pulled out and plugged in: no race
// (ThreadSanitizer), no hang (the watchdog), no thread left at the end; every Wake-on-LAN
// callback runs at most once for its request, and exactly once for a request made alone while
// the board stays present. ORVANE_SOAK_SECONDS sets the length (2 s unless told;
// the ThreadSanitizer run takes 60).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "service/SdkOverServiceTest.h"
#include "soak/SoakLength.h"
#include "support/Watchdog.h"
#include "utils/Reaper.h"

#ifndef _WIN32
#include <dirent.h>
#endif

using namespace service_test;

namespace {

// The process's threads; -1 where they cannot be counted.
int ThreadCount() {
#ifdef _WIN32
    return -1;
#else
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    int n = 0;
    while (const dirent* entry = readdir(dir)) {
        n += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return n;
#endif
}

// One request's callback: how often it ran.
struct Request {
    std::atomic<int> calls{0};
};

class SdkServiceSoak : public SdkOverServiceTest {
protected:
    // One object of a slot, replaced now and then; a user holds the slot while it calls.
    // A plain mutex: under Wine on two cores the soak once found a slot's object destroyed while
    // a reader held the slot's reader-writer lock (winpthreads' rwlock), so the test keeps to the
    // lock whose exclusion is not in doubt.
    struct Slot {
        std::mutex mutex;
        std::unique_ptr<OrvaneSDK> sdk;
    };
};

TEST_F(SdkServiceSoak, ObjectsAndTheBoardComeAndGoUnderLoad) {
    const int threadsBefore = ThreadCount();
    PlugBoard();
    AnswerWakeOnLan();
    Slot slots[4];
    for (Slot& slot : slots) {
        slot.sdk = std::make_unique<OrvaneSDK>(true);
    }
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));

    std::atomic<bool> stop{false};
    std::atomic<bool> stopTicking{false};
    // Time on the manual clock passes quickly: pauses, insert delays and time-outs all end.
    std::thread ticker([&] {
        while (!stopTicking) {
            clock->Advance(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::shared_ptr<Request>> requests;
    std::mutex requestsMutex;
    std::vector<std::thread> users;
    for (int t = 0; t < 8; ++t) {
        users.emplace_back([&, t] {
            for (unsigned n = 0; !stop; ++n) {
                Slot& slot = slots[(t + n) % 4];
                auto request = std::make_shared<Request>();
                {
                    std::lock_guard<std::mutex> lock(slot.mutex);
                    const bool sent =
                        n % 2 == 0 ? slot.sdk->GetWakeOnLanState(
                                         [request](const int&) { ++request->calls; })
                                   : slot.sdk->GetWakeOnLanMac(
                                         [request](const std::string&) { ++request->calls; });
                    if (n % 5 == 0) {
                        slot.sdk->GetNetworkInfos();
                    }
                    if (!sent) {
                        continue;
                    }
                }
                std::lock_guard<std::mutex> lock(requestsMutex);
                requests.push_back(request);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    testing_support::Watchdog watchdog("the SDK and service soak", std::chrono::seconds(30));
    const auto end = std::chrono::steady_clock::now() + soak::SoakLength(std::chrono::seconds(2));
    for (unsigned round = 0; std::chrono::steady_clock::now() < end; ++round) {
        {
            Slot& slot = slots[round % 4];
            std::lock_guard<std::mutex> lock(slot.mutex);
            slot.sdk.reset();
            slot.sdk = std::make_unique<OrvaneSDK>(true);
        }
        if (round % 8 == 7) {
            // No service may be watching at this moment (all four objects may be between
            // services); the board is replugged all the same.
            endpoint->Unplug();
            devices->Remove(BoardPath(0));
            PlugBoard();
            AnswerWakeOnLan();
            devices->Arrive(BoardPath(0));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        watchdog.Pet();
    }
    stop = true;
    for (std::thread& user : users) {
        user.join();
    }

    // With the churn over and the board present, each request made alone is answered once. The
    // objects are made afresh, so the service starts the link with the board there.
    for (Slot& slot : slots) {
        slot.sdk.reset();
    }
    for (Slot& slot : slots) {
        slot.sdk = std::make_unique<OrvaneSDK>(true);
    }
    for (Slot& slot : slots) {
        Request alone;
        const bool sent = WaitUntil(
            [&] { return slot.sdk->GetWakeOnLanState([&alone](const int&) { ++alone.calls; }); });
        ASSERT_TRUE(sent);
        ASSERT_TRUE(WaitUntil([&] { return alone.calls > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(1, alone.calls.load());
        watchdog.Pet();
    }
    for (Slot& slot : slots) {
        slot.sdk.reset();
    }
    stopTicking = true;
    ticker.join();
    for (const auto& request : requests) {
        EXPECT_LE(request->calls.load(), 1);
    }
    EXPECT_GT(requests.size(), 0u);
    OrvaneService::DestroyInstance();
    McuShutdown();
    OrvaneUtils::Reaper::Drain();
    if (threadsBefore > 0) {
        // The watchdog is still here, and a sanitizer's own thread may have started meanwhile.
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore + 2; }))
            << ThreadCount() << " threads, " << threadsBefore << " before";
    }
}

}  // namespace
