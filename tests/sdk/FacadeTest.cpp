/*
 * Drives whole OrvaneSDK objects from construction to destruction while the adapters, the
 * physical-adapter test and the device tree are fakes. One group runs on the machine's real clock,
 * because it measures how long destruction takes; the other steps a manual clock so that a change
 * callback runs at a chosen moment. The fixtures install their overrides before a test makes its
 * object, and the object dies before they are removed. The captured log shows the thread's end and
 * the MQTT connection attempts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"
#include "os/DeviceTree.h"
#include "os/PhysicalAdapters.h"
#include "sdk/MonitorFixture.h"
#include "support/CountingClock.h"
#include "support/FakeAdapterTable.h"
#include "support/FakeDeviceTree.h"
#include "support/FakePhysicalAdapters.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/PollUntil.h"

using namespace std::chrono_literals;
using testing_support::CountingClock;

namespace {

// Destruction is measured on the machine's own clock.
class FacadeOnRealClock : public ::testing::Test {
protected:
    void SetUp() override { m_table->AddAdapter("{LAN}", 1, "10.0.0.1"); }

    // Waits last their real time, but the wrapper counts them, so a test can tell when the monitor
    // has entered its pause.
    std::shared_ptr<CountingClock> m_clock =
        std::make_shared<CountingClock>(std::make_shared<os::SteadyClock>());
    std::shared_ptr<testing_support::FakeAdapterTable> m_table =
        std::make_shared<testing_support::FakeAdapterTable>();
    os::ScopedOverride<os::Clock> m_clockOverride{m_clock};
    os::ScopedOverride<os::AdapterTable> m_tableOverride{m_table};
    os::ScopedOverride<os::PhysicalAdapters> m_physical{
        std::make_shared<testing_support::FakePhysicalAdapters>()};
    os::ScopedOverride<os::DeviceTree> m_devices{
        std::make_shared<testing_support::FakeDeviceTree>()};
    testing_support::LogCapture m_log;
};

TEST_F(FacadeOnRealClock, DestroyingDuringThePauseEndsItAtOnce) {
    auto sdk = std::make_unique<OrvaneSDK>(false);
    ASSERT_TRUE(m_clock->WaitForWaits(1));
    std::this_thread::sleep_for(20ms);  // well inside the 1500 ms pause
    const auto start = std::chrono::steady_clock::now();
    sdk.reset();
    // About 1480 ms of the pause are left, so a destructor that sat it out would miss this limit
    // by far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(m_log.Count("Thread quit"), 1u);
}

// The flag alone converts: the constructor is not explicit.
TEST_F(FacadeOnRealClock, ABooleanInitialisesAnObjectWithoutTheService) {
    OrvaneSDK sdk = false;
    EXPECT_FALSE(sdk.SetWakeOnLanState(true));
    // False alone does not tell which check refused; the absent line rules out a refusal that logs
    // this text.
    EXPECT_EQ(0u, m_log.StartingWith("Not v machine").size());
}

// Two threads set the MQTT parameters at once: one session is made, with one thread's values,
// and the object still ends at once.
TEST_F(FacadeOnRealClock, ConcurrentMqttParametersMakeOneSession) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        testing_support::LogCapture log;
        auto sdk = std::make_unique<OrvaneSDK>(false);
        // Adding 1 keeps the two ports apart when both calls return the same free one: 50000 twice
        // gives 50000 and 50001.
        const int ports[] = {testing_support::FreeLoopbackPort(),
                             testing_support::FreeLoopbackPort() + 1};
        std::thread other(
            [&] { sdk->SetMQTTParam("b", "1.0", "127.0.0.1:" + std::to_string(ports[1])); });
        sdk->SetMQTTParam("a", "1.0", "127.0.0.1:" + std::to_string(ports[0]));
        other.join();
        std::set<std::string> tried;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (tried.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const auto& line : log.StartingWith("MQTT connect to ")) {
                // Cut before " failed", the text ends with the address, so repeated attempts at
                // one address fall together in the set. Without that word find gives npos and the
                // whole line is kept.
                tried.insert(line.message.substr(0, line.message.find(" failed")));
            }
            std::this_thread::sleep_for(5ms);
        }
        // A second session may log later than the first, so the log is read again after a short
        // wait.
        std::this_thread::sleep_for(20ms);
        for (const auto& line : log.StartingWith("MQTT connect to ")) {
            tried.insert(line.message.substr(0, line.message.find(" failed")));
        }
        EXPECT_EQ(1u, tried.size());
        const auto start = std::chrono::steady_clock::now();
        sdk.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    }
}

class FacadeDestructionTest : public testing_support::MonitorFixture {};

// A change callback that calls its object while another thread destroys it: every call returns
// (refused: false, nothing, an empty list) instead of meeting a monitor that is going away.
TEST_F(FacadeDestructionTest, CallsFromACallbackDuringTheDestructionAreRefused) {
    std::atomic<bool> inside{false};
    std::atomic<bool> destroying{false};
    std::atomic<bool> done{false};
    std::unique_ptr<OrvaneSDK> sdk;
    OrvaneSDK* self = nullptr;
    m_table->AddAdapter("{LAN}", 2, "10.0.2.1");
    const int before = PausesSoFar();
    sdk = std::make_unique<OrvaneSDK>(
        [&](const std::list<NetworkInfo>&) {
            // The three flags order the threads: the callback reports that it runs, waits for the
            // destruction to begin and finally proves that it reached its end.
            inside = true;
            while (!destroying) {
                std::this_thread::sleep_for(1ms);
            }
            // Well inside the destructor, which waits for this callback.
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(self->SetWakeOnLanState(true));
            // A refused getter must not call its receiver either.
            EXPECT_FALSE(self->GetWakeOnLanState([](const int&) { ADD_FAILURE(); }));
            EXPECT_FALSE(self->GetWakeOnLanMac([](const std::string&) { ADD_FAILURE(); }));
            EXPECT_TRUE(self->GetNetworkInfos().empty());
            self->RegisterNetworkNotify(nullptr);
            self->SetMQTTParam("late", "1.0", "127.0.0.1:1");
            done = true;
        },
        false);
    // reset() empties the unique_ptr before it runs the destructor, so the callback needs this
    // separate pointer.
    self = sdk.get();
    AwaitCycleEnd(before);
    m_table->Update(
        [](testing_support::AdapterTableState& s) { s.adapters[0].ipAddresses = {"10.0.1.2"}; });
    m_manual->Advance(kPollPause);
    ASSERT_TRUE(testing_support::PollUntil([&] { return inside.load(); }, 5s, 1ms));
    std::thread destroyer([&] {
        destroying = true;
        sdk.reset();
    });
    // The destructor waits for the callback, so after the join both done and the log are final.
    destroyer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(0u, m_log.StartingWith("MQTT").size());
}

}  // namespace
