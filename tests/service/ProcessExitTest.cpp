// A process that exits while the MCU link is up, with or without the service, ends cleanly and
// at once: the link's threads are ended and joined before the process's statics go away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "mcu/McuHandler.h"
#include "mcu/McuHandlerWrap.h"
#include "mcu/McuTestSupport.h"
#include "service/ExitingProcess.h"
#include "service/OrvaneService.h"
#include "service/ServiceTestSupport.h"
#include "support/BoardSimulator.h"
#include "support/FakeHidBus.h"
#include "support/LogCapture.h"

namespace {

using exiting_process::ChildWorld;
using exiting_process::StartTheLink;

using Steady = std::chrono::steady_clock;
const char kExitMark[] = "ORVANE_EXIT_MARK";

// The steady clock is the system's, the same in both processes: the child writes when it called
// exit() into the file the parent names, so that only the exit is timed, not the child's start
// (which a loaded machine or a sanitizer makes slow).
void MarkTheExit() {
    if (const char* path = std::getenv(kExitMark)) {
        if (std::FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%lld\n",
                         static_cast<long long>(Steady::now().time_since_epoch().count()));
            std::fclose(f);
        }
    }
}

// How long the child's exit took, from its mark to now; the largest duration when it left none.
Steady::duration SinceTheExitMark(const std::string& path) {
    long long began = 0;
    std::FILE* f = std::fopen(path.c_str(), "r");
    const bool read = f != nullptr && std::fscanf(f, "%lld", &began) == 1;
    if (f != nullptr) {
        std::fclose(f);
    }
    std::remove(path.c_str());
    return read ? Steady::now() - Steady::time_point(Steady::duration(began))
                : Steady::duration::max();
}

// Runs in the child process: the service and the link up, then exit.
void ExitWithTheLinkUp(bool destroyTheServiceFirst) {
    static ChildWorld* world = new ChildWorld();
    if (!StartTheLink(*world)) {
        std::exit(3);
    }
    if (destroyTheServiceFirst) {
        OrvaneService::DestroyInstance();
    }
    MarkTheExit();
    std::exit(0);
}

void ToStderr(const char*, int, const char*, int, const char* message) {
    std::fprintf(stderr, "%s\n", message);
}

// Runs after the library's exit cleanup (it is registered before the library's first use): a
// line after its mark is a thread that outlived the cleanup.
void MarkTheCleanup() {
    std::fprintf(stderr, "cleanup done");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Runs in the child process: the service made and destroyed with no board, so that the link's
// start-up thread is still searching, then exit.
void ExitWhileTheStartupSearches() {
    static testing_support::FakeHidBus* bus = new testing_support::FakeHidBus();
    static os::ScopedOverride<os::HidBus>* busOverride =
        new os::ScopedOverride<os::HidBus>(std::shared_ptr<os::HidBus>(bus, [](os::HidBus*) {}));
    (void)busOverride;
    SetOrvaneSDKLogCallback(&ToStderr);
    std::atexit(&MarkTheCleanup);
    OrvaneService::GetInstance();
    OrvaneService::DestroyInstance();
    std::exit(0);
}

// Runs in the child process: exit() from inside a Wake-on-LAN callback on the MCU's reader
// thread, which the cleanup would otherwise join from itself.
void ExitInAWakeOnLanCallback() {
    static ChildWorld* world = new ChildWorld();
    world->board.Answer(McuMsgType::Wol, McuSubCode::kWolState, std::string(1, '\x01'));
    if (!StartTheLink(*world)) {
        std::exit(3);
    }
    {
        OrvaneService::Use service(false);
        if (!service || !service->GetWakeOnLanState([](const int&) { std::exit(0); })) {
            std::exit(4);
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::exit(5);
}

// Runs in the child process: exit() on the main thread while another thread keeps asking the
// board, each question inside a use of the service, as an SDK object's are: once the exit
// cleanup has ended the service, none may be made again.
void ExitWhileCallbacksFlow() {
    static ChildWorld* world = new ChildWorld();
    world->board.Answer(McuMsgType::Wol, McuSubCode::kWolState, std::string(1, '\x01'));
    if (!StartTheLink(*world)) {
        std::exit(3);
    }
    static std::atomic<int> answers{0};
    // One question at a time: a new one would take the place of the one not answered yet.
    static std::thread* asking = new std::thread([] {
        for (;;) {
            const int before = answers;
            {
                // As an SDK object asks: making the service when there is none.
                OrvaneService::Use service(true);
                if (!service || !service->GetWakeOnLanState([](const int&) { ++answers; })) {
                    continue;
                }
            }
            mcu_test::WaitUntil([&] { return answers != before; });
        }
    });
    (void)asking;
    if (!mcu_test::WaitUntil([] { return answers > 20; })) {
        std::exit(4);
    }
    std::exit(0);
}

class ProcessExitTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_P(ProcessExitTest, EndsCleanlyAndAtOnce) {
    // The child runs this body again from its start: it keeps the name its parent gave.
    const char* given = std::getenv(kExitMark);
    const std::string mark = given != nullptr
                                 ? std::string(given)
                                 : ::testing::TempDir() + "orvane-exit-mark-" +
                                       std::to_string(Steady::now().time_since_epoch().count());
#ifdef _WIN32
    _putenv((std::string(kExitMark) + "=" + mark).c_str());
#else
    setenv(kExitMark, mark.c_str(), 1);
#endif
    EXPECT_EXIT(ExitWithTheLinkUp(GetParam()), ::testing::ExitedWithCode(0), "");
    // Less than the shortest wait of the link (the 2000 ms arrival delay) it must not sit out.
    EXPECT_LT(SinceTheExitMark(mark), std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheService, ProcessExitTest, ::testing::Bool());

// Every thread of the link is joined at exit, also while it is still starting: nothing logs
// after the cleanup, and the program exits normally.
TEST(ProcessExitWhileStartingTest, NoThreadOutlivesTheCleanup) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileTheStartupSearches(), ::testing::ExitedWithCode(0), "cleanup done$");
}

TEST(ProcessExitFromTheSdkTest, ExitInsideACallbackOnTheReaderThreadEndsNormally) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitInAWakeOnLanCallback(), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessExitFromTheSdkTest, ExitWhileCallbacksFlowEndsNormally) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileCallbacksFlow(), ::testing::ExitedWithCode(0), "");
}

using service_test::ServiceTest;

// exit() from the failure value's callback on the MCU's request-loop thread, which the cleanup
// would otherwise join from itself: the board is silent and the time-out is the fixture's clock.
TEST_F(ServiceTest, ExitInsideATimedOutCallbackOnTheRequestLoopEndsNormally) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OrvaneService* service = StartWithBoard();
            board->Silence(McuMsgType::Wol, McuSubCode::kWolState);
            const size_t asked = Asked(McuMsgType::Wol, McuSubCode::kWolState);
            if (!service->GetWakeOnLanState([](const int&) { std::exit(0); }) ||
                !mcu_test::WaitUntil(
                    [&] { return Asked(McuMsgType::Wol, McuSubCode::kWolState) == asked + 1; }) ||
                !endpoint->WaitForIdleReader()) {
                std::exit(3);
            }
            clock->Advance(std::chrono::seconds(5));
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}
