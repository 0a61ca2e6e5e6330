// The board network service's world of the tests (the board MCU behind the fake HID bus, a
// clock whose sleeps pass at once), with one wired adapter and a board that answers the
// Wake-on-LAN questions: state on, MAC 00:11:22:33:44:55.
#ifndef ORVANE_TESTS_CAPI_BOARDFIXTURE_H
#define ORVANE_TESTS_CAPI_BOARDFIXTURE_H

#include <memory>
#include <string>

#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/PhysicalAdapters.h"
#include "service/ServiceTestSupport.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakePhysicalAdapters.h"

namespace capi_test {

class BoardFixture : public service_test::ServiceTest {
protected:
    BoardFixture() {
        m_table->AddAdapter("{LAN}", 2, "10.0.2.1");
        PlugBoard();
        board->Answer(McuMsgType::Wol, McuSubCode::kWolState, std::string(1, '\x01'));
        board->Answer(McuMsgType::WolMac, McuSubCode::kWolMac, "00:11:22:33:44:55");
    }

    std::shared_ptr<testing_support::FakeAdapterTable> m_table =
        std::make_shared<testing_support::FakeAdapterTable>();
    os::ScopedOverride<os::AdapterTable> m_tableOverride{m_table};
    os::ScopedOverride<os::PhysicalAdapters> m_physicalOverride{
        std::make_shared<testing_support::FakePhysicalAdapters>()};
    os::ScopedOverride<os::DeviceTree> m_devicesOverride{
        std::make_shared<testing_support::FakeDeviceTree>()};
};

}  // namespace capi_test

#endif  // ORVANE_TESTS_CAPI_BOARDFIXTURE_H
