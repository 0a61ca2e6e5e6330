// What the tests of a process's end share: the board of a child process, which is never torn
// down (it must outlast whatever runs at exit), on the real clock.
#ifndef ORVANE_TESTS_SERVICE_EXITINGPROCESS_H
#define ORVANE_TESTS_SERVICE_EXITINGPROCESS_H

#include <memory>

#include "mcu/McuHandler.h"
#include "mcu/McuReport.h"
#include "mcu/McuTestSupport.h"
#include "service/OrvaneService.h"
#include "support/BoardSimulator.h"
#include "support/FakeHidBus.h"
#include "support/LogCapture.h"

namespace exiting_process {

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

// Makes the service and waits until the link is up; false when it did not come up.
inline bool StartTheLink(const ChildWorld& world) {
    OrvaneService::GetInstance();
    return mcu_test::WaitUntil([&] { return world.log.Count("McuStartupCB: 1") == 1; }) &&
           mcu_test::WaitUntil([] { return McuHandler::GetInstance().GetMcu().IsStarted(); });
}

}  // namespace exiting_process

#endif  // ORVANE_TESTS_SERVICE_EXITINGPROCESS_H
