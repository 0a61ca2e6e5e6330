/*
 * Checks which way the Wake-on-LAN calls go when the SDK runs without the board network service.
 * Each test builds the SDK through the fixture, which waits for the monitor's first cycle so that
 * the machine kind is settled, then clears the log. The calls are judged by their return values,
 * their callbacks and the log lines they leave. On a v machine the state calls need an MQTT
 * session, so those tests start a local broker or a listener that never answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "mqtt/Eventually.h"
#include "sdk/MonitorFixture.h"
#include "sdk/OrvaneSDKImpl.h"
#include "support/InstantResponder.h"
#include "support/MosquittoBroker.h"
#include "utils/Reaper.h"

using testing_support::LogLine;

namespace {

// An SDK object without the board network service whose monitor has run its first device
// test, on a v machine or not. The service's side is in WolRoutingMcuTest.
class WolRoutingTest : public testing_support::MonitorFixture {
protected:
    void SetUp() override {
        m_table->AddAdapter("{LAN}", 2, "10.0.2.1");
        m_table->AddAdapter("{WIFI}", 1, "10.0.1.1", os::kIfTypeIeee80211);
    }

    // The machine kind is set and the pauses are counted before the SDK exists, so the wait ends
    // only on a pause of the new monitor. A previous SDK must be reset first: make_unique builds
    // the new one before the assignment destroys the old, and two monitors would overlap.
    void Make(bool vMachine) {
        SetVMachine(vMachine);
        const int before = PausesSoFar();
        m_sdk = std::make_unique<OrvaneSDK>(false);
        AwaitCycleEnd(before);
        m_log.Clear();
    }

    // As a member of the derived class it is destroyed before the base fixture's fakes and log,
    // which the monitor uses until it ends.
    std::unique_ptr<OrvaneSDK> m_sdk;
};

TEST_F(WolRoutingTest, WithoutARouteEveryCallFailsSilently) {
    for (const bool vMachine : {false, true}) {
        SCOPED_TRACE(vMachine ? "a v machine before SetMQTTParam" : "not a v machine");
        Make(vMachine);
        int calls = 0;
        EXPECT_FALSE(m_sdk->SetWakeOnLanState(true));
        EXPECT_FALSE(m_sdk->GetWakeOnLanState([&](const int&) { ++calls; }));
        // On a v machine the MAC call logs its local route, which would break the check for an
        // empty log; a later test covers it.
        if (!vMachine) {
            EXPECT_FALSE(m_sdk->GetWakeOnLanMac([&](const std::string&) { ++calls; }));
        }
        EXPECT_EQ(0, calls);
        EXPECT_TRUE(m_log.Lines().empty());
        // Comes after the log check because ending the monitor logs a line of its own.
        m_sdk.reset();
    }
}

TEST_F(WolRoutingTest, AnEmptyMacCallbackIsRefusedWhateverTheMachine) {
    for (const bool vMachine : {true, false}) {
        SCOPED_TRACE(vMachine ? "v machine" : "not a v machine");
        Make(vMachine);
        EXPECT_FALSE(m_sdk->GetWakeOnLanMac(nullptr));
        const std::vector<LogLine> lines = m_log.Lines();
        // Exactly one line means that the refusal came before any route was logged, on either kind
        // of machine.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("Get mac callback empty", lines[0].message);
        EXPECT_EQ(LogLevel::Warning, lines[0].level);
        EXPECT_EQ("OrvaneSDK::GetWakeOnLanMac", lines[0].function);
        m_sdk.reset();
    }
}

TEST_F(WolRoutingTest, AVMachineWithoutAnOuterNetcardHasNoMac) {
    Make(true);
    int calls = 0;
    // The wired adapter from SetUp is in the table, yet the call fails and the callback is never
    // run.
    EXPECT_FALSE(m_sdk->GetWakeOnLanMac([&](const std::string&) { ++calls; }));
    EXPECT_EQ(0, calls);
    const std::vector<LogLine> lines = m_log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Is v machine, get local wired mac", lines[0].message);
}

// The first SetMQTTParam wins: a second one pointing at a broker that never answers changes
// nothing, and the state goes over MQTT without the MCU route's lines.
TEST_F(WolRoutingTest, AVMachineSendsTheStateOverTheFirstMqttSession) {
    testing_support::MosquittoBroker broker({"ROUTED"});
    ASSERT_TRUE(broker.Start());
    testing_support::SilentListener silent;
    Make(true);
    m_sdk->SetMQTTParam("ROUTED", "1.0", broker.Address());
    m_sdk->SetMQTTParam("OTHER", "2.0", "127.0.0.1:" + std::to_string(silent.Port()));
    // Requests are refused until the session is up, so the subscription is awaited first.
    ASSERT_TRUE(testing_support::Eventually([&] { return m_log.Count("Subscribe topic") == 1; }));
    EXPECT_TRUE(m_sdk->SetWakeOnLanState(true));
    // Nothing answers on this broker, so true means only that the request was sent.
    EXPECT_TRUE(m_sdk->GetWakeOnLanState([](const int&) {}));
    EXPECT_EQ(1u, m_log.StartingWith("Send set wol request: ").size());
    EXPECT_EQ(1u, m_log.StartingWith("Send get wol request: ").size());
    EXPECT_TRUE(m_log.StartingWith("Not v machine").empty());
}

TEST_F(WolRoutingTest, AVMachineRefusesTheStateWhileMqttIsDown) {
    testing_support::SilentListener silent;
    Make(true);
    m_sdk->SetMQTTParam("DOWN", "1.0", "127.0.0.1:" + std::to_string(silent.Port()));
    EXPECT_FALSE(m_sdk->SetWakeOnLanState(false));
    EXPECT_FALSE(m_sdk->GetWakeOnLanState([](const int&) {}));
    // One line for each of the two calls. No wait is needed before them, since this connection can
    // never become ready.
    EXPECT_EQ(2u, m_log.Count("MQTT connection not ready"));
    EXPECT_TRUE(m_log.StartingWith("Not v machine").empty());
}

// The state callback runs on the MQTT library's thread; destroying the SDK there returns, and
// the reaper joins that thread once the callback is over.
TEST_F(WolRoutingTest, AVMachineStateCallbackMayDestroyTheSdk) {
    testing_support::MosquittoBroker broker({"ENDING"});
    ASSERT_TRUE(broker.Start());
    Make(true);
    m_sdk->SetMQTTParam("ENDING", "1.0", broker.Address());
    testing_support::InstantResponder display(broker.Address(), "ENDING");
    // The responder must be listening before the request goes out, or the callback would never
    // run.
    ASSERT_TRUE(display.Ready(1));
    ASSERT_TRUE(testing_support::Eventually([&] { return m_log.Count("Subscribe topic") == 1; }));
    // Atomic because the callback sets it on the MQTT thread while the test thread polls it. It is
    // set after the reset, so true means that the destructor has returned.
    std::atomic<bool> destroyed{false};
    ASSERT_TRUE(m_sdk->GetWakeOnLanState([&](const int&) {
        m_sdk.reset();
        destroyed = true;
    }));
    ASSERT_TRUE(testing_support::Eventually([&] { return destroyed.load(); }));
    // The flag is set while the callback is still running, so the thread's end has to be awaited
    // separately before the test's locals go away.
    OrvaneUtils::Reaper::Drain();
    EXPECT_EQ(1u, m_log.Count("Thread quit"));
}

}  // namespace
