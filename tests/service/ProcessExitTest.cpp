// A process that exits while the MCU link is up, with or without the service, ends cleanly and
// at once: the link's threads are ended and joined before the process's statics go away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "mcu/McuHandler.h"
#include "mcu/McuHandlerWrap.h"
#include "mcu/McuTestSupport.h"
#include "service/OrvaneService.h"
#include "support/BoardSimulator.h"
#include "support/FakeHidBus.h"
#include "support/LogCapture.h"

namespace {

// The child's board behind the fake bus, on the real clock. It is never torn down: it must
// outlast whatever runs at exit.
struct ChildWorld {
    ChildWorld()
        : bus(std::make_shared<testing_support::FakeHidBus>()),
          busOverride(bus),
          endpoint(bus->AddInterface(testing_support::FakeHidBus::PathFor(0x2A7D, 0x0F15, "&mi_00"),
                                     0x2A7D, 0x0F15)),
          board(endpoint) {
        board.Answer(McuMsgType::Net, McuSubCode::kBoardName, "KXAB741_2G_512");
        board.Answer(McuMsgType::Net, McuSubCode::kIp, "192.168.1.20");
    }
    std::shared_ptr<testing_support::FakeHidBus> bus;
    os::ScopedOverride<os::HidBus> busOverride;
    std::shared_ptr<testing_support::FakeHidEndpoint> endpoint;
    testing_support::BoardSimulator board;
    testing_support::LogCapture log;
};

// Runs in the child process: the service and the link up, then exit.
void ExitWithTheLinkUp(bool destroyTheServiceFirst) {
    static ChildWorld* world = new ChildWorld();
    OrvaneService::GetInstance();
    if (!mcu_test::WaitUntil([] { return world->log.Count("McuStartupCB: 1") == 1; }) ||
        !mcu_test::WaitUntil([] { return McuHandler::GetInstance().GetMcu().IsStarted(); })) {
        std::exit(3);
    }
    if (destroyTheServiceFirst) {
        OrvaneService::DestroyInstance();
    }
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

class ProcessExitTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_P(ProcessExitTest, EndsCleanlyAndAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(ExitWithTheLinkUp(GetParam()), ::testing::ExitedWithCode(0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheService, ProcessExitTest, ::testing::Bool());

// Every thread of the link is joined at exit, also while it is still starting: nothing logs
// after the cleanup, and the program exits normally.
TEST(ProcessExitWhileStartingTest, NoThreadOutlivesTheCleanup) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileTheStartupSearches(), ::testing::ExitedWithCode(0), "cleanup done$");
}
