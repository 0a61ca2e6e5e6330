// Destroying the SDK object through the C interface from inside each of its callbacks, on each
// route and thread: the destruction returns, the callback returns, nothing is touched after.
// A watchdog ends the program if a case hangs, so a deadlock is a failure, not a stuck suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "capi/BoardFixture.h"
#include "orvane.h"
#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/PhysicalAdapters.h"
#include "sdk/MonitorFixture.h"
#include "sdk/OrvaneSDKImpl.h"
#include "service/ServiceTestSupport.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakePhysicalAdapters.h"
#include "support/InstantResponder.h"
#include "support/MosquittoBroker.h"
#include "support/PollUntil.h"
#include "support/Watchdog.h"

namespace {

using namespace std::chrono_literals;

// Each callback destroys the object it came from, once, and notes that the destruction
// returned to it.
struct Destroyer {
    std::atomic<orvane_sdk*> sdk{nullptr};
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};

    void Destroy() {
        ++calls;
        if (orvane_sdk* own = sdk.exchange(nullptr)) {
            orvane_sdk_destroy(own);
            returned = true;
        }
    }
    static void ORVANE_CALL OnNetworks(void* user, const orvane_network_list*) {
        static_cast<Destroyer*>(user)->Destroy();
    }
    static void ORVANE_CALL OnState(void* user, int32_t) {
        static_cast<Destroyer*>(user)->Destroy();
    }
    static void ORVANE_CALL OnMac(void* user, const char*) {
        static_cast<Destroyer*>(user)->Destroy();
    }
    bool Returned() {
        return testing_support::PollUntil([&] { return returned.load(); }, 10s);
    }
    ~Destroyer() { orvane_sdk_destroy(sdk.exchange(nullptr)); }
};

const std::wstring kNetcard = L"PCI\\VEN_10EC&DEV_8168&SUBSYS_00000000&REV_15";

// The monitor's own thread, the caller's thread and the MQTT library's thread.
class CApiDestroyFromCallbackTest : public testing_support::MonitorFixture {
protected:
    void SetUp() override {
        // The inner netcard leaves the list in the first cycle, so the monitor stores the list
        // with the outer one marked.
        m_table->AddAdapter("{INNER}", 3, "10.0.3.1");
        m_table->AddAdapter("{OUTER}", 4, "10.0.4.1");
        m_table->Update([](testing_support::AdapterTableState& s) {
            s.adapters[0].description = "Inner netcard";
            s.adapters[1].description = "Outer netcard";
        });
    }

    // Made once its monitor has run its first device test.
    void Make(bool vMachine, orvane_networks_fn onChange = nullptr) {
        if (vMachine) {
            m_devices->SetDevices(os::kUsbDeviceClass,
                                  {{L"", L"USB\\VID_2A7D&PID_0F26", L"", L""}});
            m_devices->SetDevices(
                os::kNetAdapterClass,
                {{L"inner", kNetcard, L"Inner netcard", L"PCI\\VEN_8086&DEV_A33F\\3&1"},
                 {L"outer", kNetcard, L"Outer netcard", L"PCI\\VEN_8086&DEV_A333\\3&2"}});
        }
        OrvaneSDK::Impl::s_pollCounter = 0;
        const int before = PausesSoFar();
        orvane_sdk* sdk = nullptr;
        ASSERT_EQ(ORVANE_OK, orvane_sdk_create(0, onChange, &m_destroyer, &sdk));
        m_destroyer.sdk = sdk;
        AwaitCycleEnd(before);
    }

    testing_support::Watchdog m_watchdog{"destroying the SDK object from its callback", 60s};
    Destroyer m_destroyer;
};

TEST_F(CApiDestroyFromCallbackTest, TheNetworkChangeCallback) {
    Make(false, &Destroyer::OnNetworks);
    m_table->AddAdapter("{NEW}", 9, "10.0.9.1");
    m_manual->Advance(kPollPause);
    ASSERT_TRUE(m_destroyer.Returned()) << m_destroyer.calls << " calls";
    EXPECT_EQ(1, m_destroyer.calls);
}

TEST_F(CApiDestroyFromCallbackTest, TheMacCallbackOnTheCallersThread) {
    Make(true);
    orvane_sdk* sdk = m_destroyer.sdk;
    // The answer comes before the call returns, and the call returns after the object is gone.
    EXPECT_EQ(ORVANE_OK, orvane_sdk_get_wol_mac(sdk, &Destroyer::OnMac, &m_destroyer));
    EXPECT_TRUE(m_destroyer.returned);
    EXPECT_EQ(1, m_destroyer.calls);
}

TEST_F(CApiDestroyFromCallbackTest, TheStateCallbackOnTheMqttThread) {
    testing_support::MosquittoBroker broker({"capi-destroy"});
    ASSERT_TRUE(broker.Start());
    testing_support::InstantResponder display(broker.Address(), "capi-destroy");
    ASSERT_TRUE(display.Ready(1));
    Make(true);
    orvane_sdk* sdk = m_destroyer.sdk;
    ASSERT_EQ(ORVANE_OK,
              orvane_sdk_set_mqtt_param(sdk, "capi-destroy", "1.0", broker.Address().c_str()));
    ASSERT_TRUE(testing_support::PollUntil(
        [&] {
            return orvane_sdk_get_wol_state(sdk, &Destroyer::OnState, &m_destroyer) == ORVANE_OK;
        },
        10s));
    ASSERT_TRUE(m_destroyer.Returned()) << m_destroyer.calls << " calls";
    EXPECT_EQ(1, m_destroyer.calls);
}

// The board's answers on the MCU reader thread, its silence on the request-loop thread.
class CApiDestroyFromBoardCallbackTest : public capi_test::BoardFixture {
protected:
    void SetUp() override {
        orvane_sdk* sdk = nullptr;
        ASSERT_EQ(ORVANE_OK, orvane_sdk_create(1, nullptr, nullptr, &sdk));
        m_destroyer.sdk = sdk;
        ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    }

    testing_support::Watchdog m_watchdog{"destroying the SDK object from its callback", 60s};
    Destroyer m_destroyer;
};

TEST_F(CApiDestroyFromBoardCallbackTest, TheStateCallbackOnTheReaderThread) {
    ASSERT_EQ(ORVANE_OK,
              orvane_sdk_get_wol_state(m_destroyer.sdk, &Destroyer::OnState, &m_destroyer));
    ASSERT_TRUE(m_destroyer.Returned()) << m_destroyer.calls << " calls";
    EXPECT_EQ(1, m_destroyer.calls);
}

TEST_F(CApiDestroyFromBoardCallbackTest, TheMacCallbackOnTheReaderThread) {
    ASSERT_EQ(ORVANE_OK, orvane_sdk_get_wol_mac(m_destroyer.sdk, &Destroyer::OnMac, &m_destroyer));
    ASSERT_TRUE(m_destroyer.Returned()) << m_destroyer.calls << " calls";
    EXPECT_EQ(1, m_destroyer.calls);
}

TEST_F(CApiDestroyFromBoardCallbackTest, TheTimedOutCallbacksOnTheRequestLoopThread) {
    struct Case {
        const char* what;
        McuMsgType type;
        uint8_t subCode;
        std::function<orvane_status(orvane_sdk*, Destroyer*)> ask;
    };
    const Case cases[] = {
        {"state", McuMsgType::Wol, McuSubCode::kWolState,
         [](orvane_sdk* sdk, Destroyer* d) {
             return orvane_sdk_get_wol_state(sdk, &Destroyer::OnState, d);
         }},
        {"mac", McuMsgType::WolMac, McuSubCode::kWolMac,
         [](orvane_sdk* sdk, Destroyer* d) {
             return orvane_sdk_get_wol_mac(sdk, &Destroyer::OnMac, d);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!m_destroyer.sdk) {
            orvane_sdk* sdk = nullptr;
            ASSERT_EQ(ORVANE_OK, orvane_sdk_create(1, nullptr, nullptr, &sdk));
            m_destroyer.returned = false;
            m_destroyer.calls = 0;
            m_destroyer.sdk = sdk;
            ASSERT_TRUE(WaitForLogStartingWith("McuStartupCB: ", 2));
        }
        board->Silence(c.type, c.subCode);
        const size_t asked = Asked(c.type, c.subCode);
        ASSERT_EQ(ORVANE_OK, c.ask(m_destroyer.sdk, &m_destroyer));
        ASSERT_TRUE(service_test::WaitUntil([&] { return Asked(c.type, c.subCode) == asked + 1; }));
        ASSERT_TRUE(endpoint->WaitForIdleReader());
        clock->Advance(std::chrono::seconds(5));
        ASSERT_TRUE(m_destroyer.Returned()) << m_destroyer.calls << " calls";
        EXPECT_EQ(1, m_destroyer.calls);
    }
}

}  // namespace
