// A thousand SDK objects with the board network service, one after another, against the board
// simulator: each starts the service and ends it, with the board's refresh chain, a Wake-on-LAN
// answer or a removal of the board under way. No leak (LeakSanitizer), no race
// (ThreadSanitizer), no hang (the watchdog), nothing of the system left registered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <string>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"
#include "service/SdkOverServiceTest.h"
#include "soak/SoakLength.h"
#include "support/Watchdog.h"

using namespace service_test;

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(1500);
// The MAC the fake adapter table gives adapter 2, as the board writes it.
constexpr char kBoardListsLan[] = "00:E0:4C:00:00:02";

// How an object's life ends.
enum class Life {
    // The board's network has reached the client's list.
    AfterTheBoardIsShown,
    // At once, while the service starts and the board is being asked.
    AtOnce,
    // With a Wake-on-LAN answer on its way.
    WithAWakeOnLanAnswerOnItsWay,
    // As the first, and the board is removed before the next object (the link is opened anew).
    BeforeARemoval,
};

// The wired adapter of SdkOverServiceTest, and a wireless one.
class BoardServiceLifecycleSoak : public SdkOverServiceTest {
protected:
    BoardServiceLifecycleSoak() {
        table->AddAdapter("{WIFI}", 1, "10.0.1.1", os::kIfTypeIeee80211);
    }
    ~BoardServiceLifecycleSoak() override { OrvaneService::DestroyInstance(); }

    // One monitor cycle that began after this call has run to its end. The first round may
    // only see the monitor finish a cycle it was already in (it had not reached its pause yet),
    // so the second round's cycle is the first one certain to start after the call.
    void NextCycle() {
        for (int round = 0; round < 2; ++round) {
            const int before = clock->WaitsBegun(kPollPause);
            clock->Advance(kPollPause);
            ASSERT_TRUE(WaitUntil([&] { return clock->WaitsBegun(kPollPause) > before; }));
        }
    }

    static bool ShowsTheBoard(const std::list<NetworkInfo>& networks) {
        for (const NetworkInfo& n : networks) {
            if (n.type == NetworkType::Board) {
                return n.ip == "192.168.1.20" && n.mac == "00:e0:4c:00:00:02" &&
                       networks.size() == 2;
            }
        }
        return false;
    }
};

TEST_F(BoardServiceLifecycleSoak, UpToAThousandSdksWithTheServiceComeAndGo) {
    BoardAnswers answers;
    answers.macs = {kBoardListsLan};
    PlugBoard(answers);
    board->Answer(McuMsgType::Wol, McuSubCode::kWolState, std::string(1, '\1'));

    // A thousand lives, or as many as the soak's length allows where a sanitizer on a small
    // machine makes each dear, but never fewer than ten rounds of every kind of life; always
    // whole rounds of ten, so that the last object goes before a removal.
    constexpr int kCycles = 1000;
    constexpr int kLeastCycles = 100;
    const auto end = std::chrono::steady_clock::now() + soak::SoakLength(std::chrono::seconds(60));
    int cycles = 0;
    const Life lives[] = {Life::AfterTheBoardIsShown, Life::AtOnce,
                          Life::WithAWakeOnLanAnswerOnItsWay, Life::AtOnce};
    std::atomic<int> wolAnswers{0};
    std::atomic<int> wrongWolAnswers{0};
    int wolAsked = 0;
    int shownLives = 0;
    int stalledChains = 0;
    int opened = 0;
    int removals = 0;
    bool linkDown = true;
    {
        testing_support::Watchdog watchdog("an OrvaneSDK with the service",
                                           std::chrono::seconds(30));
        for (int i = 0; i < kCycles; ++i, cycles = i) {
            if (i % 10 == 0 && i >= kLeastCycles && std::chrono::steady_clock::now() >= end) {
                break;
            }
            SCOPED_TRACE("cycle " + std::to_string(i));
            const Life life = i % 10 == 9 ? Life::BeforeARemoval : lives[i % 4];
            const size_t startups = log.Count("McuStartupCB: 1");
            const size_t chains = StartingWith("McuRequestMacCB ");
            const size_t stalls = log.Count("ip not change, ignore");
            auto sdk = std::make_unique<OrvaneSDK>(true);
            opened += linkDown ? 1 : 0;
            linkDown = false;
            switch (life) {
                case Life::AfterTheBoardIsShown:
                case Life::BeforeARemoval:
                    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB ", chains + 1));
                    // The picture is taken between chains: a chain that the board's own IP
                    // report starts meanwhile holds the old one back for a cycle or two.
                    for (int cycle = 0; cycle < 5 && !ShowsTheBoard(sdk->GetNetworkInfos());
                         ++cycle) {
                        NextCycle();
                    }
                    // The IP answer of an object ended mid-chain stays addressed to the service
                    // (its callback is never cleared) and may reach this object's service first;
                    // the service's own answer is then "not changed" and its chain stops with the
                    // picture from before, as the service defines. Only then may it be missing.
                    if (log.Count("ip not change, ignore") > stalls) {
                        ++stalledChains;
                    } else {
                        EXPECT_TRUE(ShowsTheBoard(sdk->GetNetworkInfos()));
                    }
                    ++shownLives;
                    break;
                case Life::WithAWakeOnLanAnswerOnItsWay:
                    ASSERT_TRUE(WaitForLog("McuStartupCB: 1", startups + 1));
                    ASSERT_TRUE(sdk->GetWakeOnLanState(
                        [&](const int& on) { ++(on == 1 ? wolAnswers : wrongWolAnswers); }));
                    ++wolAsked;
                    break;
                case Life::AtOnce:
                    break;
            }
            sdk.reset();
            EXPECT_EQ(devices->Open(), 0u);
            if (life == Life::BeforeARemoval) {
                McuShutdown();
                ++removals;
                linkDown = true;
            }
            watchdog.Pet();
        }
    }
    EXPECT_EQ(wrongWolAnswers.load(), 0);
    EXPECT_LE(wolAnswers.load(), wolAsked) << "an answer came twice";
    EXPECT_EQ(devices->Made(), static_cast<size_t>(cycles));
    EXPECT_EQ(devices->Open(), 0u);
    // The link was opened once at the start and once after each removal; in between each new
    // service found it up. The last object went before a removal.
    EXPECT_EQ(endpoint->OpenHandles(), 0);
    // Stalls come only from objects ended mid-chain right before: a few, never the rule.
    EXPECT_LT(stalledChains * 10, shownLives) << stalledChains << " of " << shownLives;
    EXPECT_EQ(log.Count("init one tamber hiddev success ! vid:2a7d , pid:f15"),
              static_cast<size_t>(opened));
    // Only the removals ended the reader (its pending read is cancelled).
    EXPECT_EQ(log.Count("ReadTamberDev failed ! exit this thread !"),
              static_cast<size_t>(removals));
}

}  // namespace
