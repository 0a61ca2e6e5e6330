// Wake-on-LAN on a display that is not a v machine: through the board network service to the
// board's MCU, here the board simulator behind the fake HID bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/PhysicalAdapters.h"
#include "sdk/OrvaneSDKImpl.h"
#include "service/ServiceTestSupport.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakePhysicalAdapters.h"

using namespace service_test;

namespace {

// What the client's callbacks received.
class Received {
public:
    // The callback holds a bare pointer to this object, so the object must outlive every answer
    // that can still arrive. A state is stored as its plain number and a MAC with a "mac " prefix,
    // which keeps the two kinds apart in one list.
    std::function<void(const int&)> State() {
        return [this](const int& state) { Add(std::to_string(state)); };
    }
    std::function<void(const std::string&)> Mac() {
        return [this](const std::string& mac) { Add("mac " + mac); };
    }
    // Returns a copy made under the lock, so a test can poll it while callbacks are still adding
    // answers from another thread.
    std::vector<std::string> Got() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_got;
    }

private:
    void Add(const std::string& answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_got.push_back(answer);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_got;
};

class WolRoutingMcuTest : public ServiceTest {
protected:
    void SetUp() override { m_table->AddAdapter("{LAN}", 2, "10.0.2.1"); }

    // The routing's own lines, in order.
    std::vector<std::string> RoutingLines() const {
        // Picks lines whose function begins with the eleven characters "OrvaneSDK::", so other
        // components' lines do not disturb the comparison. Level and file are checked on the way:
        // a mismatch fails the calling test, but the line is still returned.
        std::vector<std::string> lines;
        for (const testing_support::LogLine& line : log.Lines()) {
            if (line.function.compare(0, 11, "OrvaneSDK::") == 0) {
                EXPECT_EQ(LogLevel::Info, line.level) << line.message;
                EXPECT_EQ("OrvaneSDK.cpp", line.file) << line.message;
                lines.push_back(line.function + ": " + line.message);
            }
        }
        return lines;
    }

    std::shared_ptr<testing_support::FakeAdapterTable> m_table =
        std::make_shared<testing_support::FakeAdapterTable>();
    std::shared_ptr<testing_support::FakeDeviceTree> m_devices =
        std::make_shared<testing_support::FakeDeviceTree>();
    // The overrides take the fakes made above, so they must be declared after them. Each test
    // creates its SDK as a local, which puts it inside their lifetime.
    os::ScopedOverride<os::AdapterTable> m_tableOverride{m_table};
    os::ScopedOverride<os::PhysicalAdapters> m_physicalOverride{
        std::make_shared<testing_support::FakePhysicalAdapters>()};
    os::ScopedOverride<os::DeviceTree> m_devicesOverride{m_devices};
};

// One line per call, in the order set, get state, get MAC. The tests compare the whole list, so
// they must make their calls in this order.
const std::vector<std::string> kMcuRoute = {
    "OrvaneSDK::SetWakeOnLanState: Not v machine, set wol by mcu",
    "OrvaneSDK::GetWakeOnLanState: Not v machine, get wol by mcu",
    "OrvaneSDK::GetWakeOnLanMac: Not v machine, request mac by mcu",
};

TEST_F(WolRoutingMcuTest, TheBoardSwitchesAndAnswers) {
    PlugBoard();
    // The payload is one raw byte, not text: byte 1 reaches the state callback as the integer 1,
    // which Received stores as "1".
    board->Answer(McuMsgType::Wol, McuSubCode::kWolState, std::string(1, '\x01'));
    board->Answer(McuMsgType::WolMac, McuSubCode::kWolMac, "00:11:22:33:44:55");
    OrvaneSDK sdk(true);
    // Waits for the startup exchange with the board to get this far before clearing the log and
    // making the calls.
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    log.Clear();

    Received received;
    EXPECT_TRUE(sdk.SetWakeOnLanState(false));
    EXPECT_TRUE(sdk.SetWakeOnLanState(true));
    EXPECT_TRUE(sdk.GetWakeOnLanState(received.State()));
    EXPECT_TRUE(sdk.GetWakeOnLanMac(received.Mac()));
    std::vector<std::string> route = kMcuRoute;
    // The state is set twice below, so the expected list becomes set, set, get state, get MAC.
    route.insert(route.begin(), route.front());
    EXPECT_EQ(route, RoutingLines());
    // The calls return before their answers are in. The two answers may come in either order, so
    // they are sorted before comparing; "1" sorts ahead of "mac ...".
    ASSERT_TRUE(WaitUntil([&] { return received.Got().size() == 2; }));
    std::vector<std::string> got = received.Got();
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"1", "mac 00:11:22:33:44:55"}), got);

    // Setting the state takes no callback, so the board's own count of requests is what shows that
    // both have arrived.
    ASSERT_TRUE(WaitUntil([&] { return Asked(McuMsgType::Wol, McuSubCode::kWolSet) == 2; }));
    std::vector<std::string> switched;
    // The board also received the state and MAC requests, hence the filter on type and sub-code.
    // Payloads stay in arrival order: false gives byte 0, then true gives byte 1.
    for (const auto& request : board->Received()) {
        if (request.type == static_cast<uint8_t>(McuMsgType::Wol) &&
            request.subCode == McuSubCode::kWolSet) {
            switched.push_back(request.payload);
        }
    }
    EXPECT_EQ((std::vector<std::string>{std::string(1, '\0'), std::string(1, '\x01')}), switched);
}

TEST_F(WolRoutingMcuTest, NothingIsSentWhileTheLinkIsDown) {
    OrvaneSDK sdk(true);
    // No board is plugged in here, and this line marks the end of the startup attempt. Clearing
    // the log earlier could let it slip in among the lines checked below.
    ASSERT_TRUE(WaitForLog("McuStartupCB: 0"));
    log.Clear();

    Received received;
    EXPECT_FALSE(sdk.SetWakeOnLanState(false));
    EXPECT_FALSE(sdk.GetWakeOnLanState(received.State()));
    EXPECT_FALSE(sdk.GetWakeOnLanMac(received.Mac()));
    // The route is logged even though the send then fails, so the lines match those of a working
    // link and only the return values differ.
    EXPECT_EQ(kMcuRoute, RoutingLines());
    EXPECT_TRUE(received.Got().empty());

    // An empty MAC callback is refused before the route is chosen.
    log.Clear();
    EXPECT_FALSE(sdk.GetWakeOnLanMac(nullptr));
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ("Get mac callback empty", log.Lines()[0].message);
}

// With the service running and the board answering, a v machine still never asks the board.
TEST_F(WolRoutingMcuTest, AVMachineNeverAsksTheBoard) {
    // The device has to be present before the SDK is built, because the monitor's first cycle is
    // the one that looks for it.
    m_devices->SetDevices(os::kUsbDeviceClass, {{L"", L"USB\\VID_2A7D&PID_0F26", L"", L""}});
    PlugBoard();
    // The counter is static and keeps its value from earlier tests. Starting at zero makes the
    // first cycle run the device test.
    OrvaneSDK::Impl::s_pollCounter = 0;
    OrvaneSDK sdk(true);
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    // The monitor's first cycle, with its device test, ends in its first pause.
    ASSERT_TRUE(WaitUntil([&] { return clock->WaitsBegun(std::chrono::milliseconds(1500)) > 0; }));
    log.Clear();

    Received received;
    EXPECT_FALSE(sdk.SetWakeOnLanState(true));
    EXPECT_FALSE(sdk.GetWakeOnLanState(received.State()));
    EXPECT_FALSE(sdk.GetWakeOnLanMac(received.Mac()));
    // Only the MAC call logs a route. The two state calls fail without a line, as no MQTT session
    // was set up.
    EXPECT_EQ(
        std::vector<std::string>{"OrvaneSDK::GetWakeOnLanMac: Is v machine, get local wired mac"},
        RoutingLines());
    EXPECT_EQ(0u, Asked(McuMsgType::Wol, McuSubCode::kWolSet) +
                      Asked(McuMsgType::Wol, McuSubCode::kWolState) +
                      Asked(McuMsgType::WolMac, McuSubCode::kWolMac));
}

}  // namespace
