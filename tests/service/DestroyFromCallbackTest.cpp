// An SDK object destroyed from inside one of its own callbacks, on every thread one runs on:
// the destruction returns promptly, also while the board is being removed (the service's
// thread is then joining the link's threads), and no thread is left once the reaper is drained.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "OrvaneSDK.h"
#include "service/SdkOverServiceTest.h"
#include "support/Watchdog.h"
#include "utils/Reaper.h"

using namespace service_test;

namespace {

class DestroyFromCallbackTest : public SdkOverServiceTest {
protected:
    void TearDown() override { OrvaneUtils::Reaper::Drain(); }

    // The SDK with the board's network known.
    void Construct() {
        sdk = std::make_unique<OrvaneSDK>(true);
        ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    }

    // What the callback does before it destroys the SDK: nothing, or start the board's removal
    // and wait until the service's thread is on its way to join the link's threads.
    void Before(bool duringRemoval) {
        if (!duringRemoval) {
            return;
        }
        EXPECT_TRUE(devices->Remove(BoardPath(0)));
        EXPECT_TRUE(WaitForLog("mcu removed"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Destroys the SDK as a callback would, and tells that it returned.
    void DestroyNow() {
        sdk.reset();
        destroyed = true;
    }

    std::unique_ptr<OrvaneSDK> sdk;
    std::atomic<bool> destroyed{false};
};

struct WolCase {
    const char* what;
    bool answered;  // else the request times out on the request loop's thread
    bool duringRemoval;
    bool mac;       // the MAC request, else the state request
    bool recreate;  // the callback makes a new object after destroying its own
};

class DestroyFromWolCallback : public DestroyFromCallbackTest,
                               public ::testing::WithParamInterface<WolCase> {};

TEST_P(DestroyFromWolCallback, ReturnsPromptly) {
    const WolCase c = GetParam();
    PlugBoard();
    if (c.answered) {
        AnswerWakeOnLan();
    } else {
        board->Silence(McuMsgType::Wol, McuSubCode::kWolState);
        board->Silence(McuMsgType::WolMac, McuSubCode::kWolMac);
    }
    ASSERT_NO_FATAL_FAILURE(Construct());
    testing_support::Watchdog watchdog("destroying the SDK from its callback",
                                       std::chrono::seconds(20));
    std::atomic<int> calls{0};
    const auto inside = [&] {
        ++calls;
        Before(c.duringRemoval);
        if (c.recreate) {
            sdk.reset();
            sdk = std::make_unique<OrvaneSDK>(true);
            destroyed = true;
        } else {
            DestroyNow();
        }
    };
    const bool sent = c.mac ? sdk->GetWakeOnLanMac([&](const std::string&) { inside(); })
                            : sdk->GetWakeOnLanState([&](const int&) { inside(); });
    ASSERT_TRUE(sent);
    if (!c.answered) {
        const uint8_t subCode = c.mac ? McuSubCode::kWolMac : McuSubCode::kWolState;
        const McuMsgType type = c.mac ? McuMsgType::WolMac : McuMsgType::Wol;
        ASSERT_TRUE(WaitUntil([&] { return Asked(type, subCode) == 1; }));
        ASSERT_TRUE(endpoint->WaitForIdleReader());
        clock->Advance(std::chrono::seconds(5));
    }
    ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }));
    OrvaneUtils::Reaper::Drain();
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(1u, log.Count("Thread quit"));
    sdk.reset();
}

const WolCase kWolCases[] = {
    {"state answered", true, false, false, false},
    {"MAC answered", true, false, true, false},
    {"state answered during a removal", true, true, false, false},
    {"MAC answered during a removal", true, true, true, false},
    {"state timed out", false, false, false, false},
    {"MAC timed out during a removal", false, true, true, false},
    {"state timed out during a removal", false, true, false, false},
    {"state answered during a removal, then a new object", true, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(OnTheLinksThreads, DestroyFromWolCallback, ::testing::ValuesIn(kWolCases),
                         [](const ::testing::TestParamInfo<WolCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// The change callback runs on the monitor's thread, which cannot join itself.
TEST_F(DestroyFromCallbackTest, FromTheChangeCallback) {
    PlugBoard();
    std::atomic<int> calls{0};
    sdk = std::make_unique<OrvaneSDK>(
        [&](const std::list<NetworkInfo>&) {
            ++calls;
            DestroyNow();
        },
        true);
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    testing_support::Watchdog watchdog("destroying the SDK from its change callback",
                                       std::chrono::seconds(20));
    ASSERT_TRUE(clock->WaitForWaitAhead(std::chrono::milliseconds(1500)));
    table->AddAdapter("{LAN2}", 3, "10.0.3.1");
    clock->Advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }));
    OrvaneUtils::Reaper::Drain();
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(1u, log.Count("Thread quit"));
}

}  // namespace
