// SDK objects over the service's world of ServiceTest: one wired adapter in a fake adapter
// table, no v-machine device, the board behind the fake HID bus, and change notifications only
// when the test fires them.
#ifndef ORVANE_TESTS_SERVICE_SDKOVERSERVICETEST_H
#define ORVANE_TESTS_SERVICE_SDKOVERSERVICETEST_H

#include <memory>

#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/NetworkChanges.h"
#include "os/PhysicalAdapters.h"
#include "service/ServiceTestSupport.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakeNetworkChanges.h"
#include "support/FakePhysicalAdapters.h"

namespace service_test {

class SdkOverServiceTest : public ServiceTest {
protected:
    SdkOverServiceTest() { table->AddAdapter("{LAN}", 2, "10.0.2.1"); }

    void AnswerWakeOnLan() {
        board->Answer(McuMsgType::Wol, McuSubCode::kWolState, std::string(1, '\x01'));
        board->Answer(McuMsgType::WolMac, McuSubCode::kWolMac, "00:11:22:33:44:55");
    }

    std::shared_ptr<testing_support::FakeAdapterTable> table =
        std::make_shared<testing_support::FakeAdapterTable>();

private:
    os::ScopedOverride<os::AdapterTable> m_tableOverride{table};
    os::ScopedOverride<os::PhysicalAdapters> m_physicalOverride{
        std::make_shared<testing_support::FakePhysicalAdapters>()};
    os::ScopedOverride<os::DeviceTree> m_devicesOverride{
        std::make_shared<testing_support::FakeDeviceTree>()};
    os::ScopedOverride<os::NetworkChanges> m_changesOverride{
        std::make_shared<testing_support::FakeNetworkChanges>()};
};

}  // namespace service_test

#endif  // ORVANE_TESTS_SERVICE_SDKOVERSERVICETEST_H
