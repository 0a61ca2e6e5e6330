// The monitor on the real Linux adapter table, inside a network namespace of its own with veth
// pairs, so the test can change the network freely.

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt/Eventually.h"
#include "os/NetworkChanges.h"
#include "sdk/MonitorFixture.h"
#include "support/NetNamespace.h"

using testing_support::AwaitOperState;
using testing_support::Eventually;
using testing_support::FakePhysicalAdapters;
using testing_support::InNewNetworkNamespace;
using testing_support::MonitorClockFixture;
using testing_support::Notifications;
using testing_support::Shell;

namespace {

// Each test builds veth pairs inside a private namespace, starts an OrvaneSDK on them and changes
// links or addresses with ip commands. The first test moves the monitor on by whole cycles of the
// inherited clock; the second lets that clock creep forward, so that an early report must come
// from the change notification. Both tell m_physical which ends count before the SDK is
// constructed, and both read the pause count before that too. A non-empty string from
// InNewNetworkNamespace turns into a skip.
class NamespaceMonitorTest : public MonitorClockFixture {
protected:
    // veth is virtual; the test names the ends that count as physical.
    std::shared_ptr<FakePhysicalAdapters> m_physical = std::make_shared<FakePhysicalAdapters>();
    // Members are initialised in the order they are declared, so this must stay below m_physical,
    // which it takes as its value.
    os::ScopedOverride<os::PhysicalAdapters> m_physicalOverride{m_physical};
};

TEST_F(NamespaceMonitorTest, ChangesOfRealAdaptersAreReportedOnceInTheNextCycle) {
    m_physical->OnlyThese({"orv0", "orv1"});
    const std::string failure = InNewNetworkNamespace([&] {
        ASSERT_TRUE(Shell("ip link add orv0 type veth peer name orv0p"));
        ASSERT_TRUE(Shell("ip link set orv0p up && ip link set orv0 up"));
        ASSERT_TRUE(AwaitOperState("orv0", "up"));

        // Declared before the SDK and so destroyed after it: the callback must stay usable for as
        // long as the SDK can call it.
        Notifications notifications;
        // Read before the SDK exists. Read later, it could already include the first pause, and
        // the wait below would then look for another one that needs the clock to move.
        const int before = PausesSoFar();
        OrvaneSDK sdk(notifications.Callback(), false);
        AwaitCycleEnd(before);
        EXPECT_TRUE(sdk.GetNetworkInfos().empty()) << "no address yet";

        const struct {
            const char* what;
            const char* command;
            const char* settledIface;
            const char* settledState;
            std::vector<std::string> listed;
        } steps[] = {
            {"an address is added", "ip addr add 10.77.0.1/24 dev orv0", "orv0", "up", {"orv0"}},
            {"the wired link goes down", "ip link set orv0 down", "orv0", "down", {}},
            {"the link comes back", "ip link set orv0 up", "orv0", "up", {"orv0"}},
            {"a second adapter is added",
             "ip link add orv1 type veth peer name orv1p && ip link set orv1p up && "
             "ip addr add 10.78.0.1/24 dev orv1 && ip link set orv1 up",
             "orv1",
             "up",
             {"orv0", "orv1"}},
        };
        // Starting with an empty list must not have notified, because the first step expects the
        // count to be exactly 1.
        size_t reported = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_TRUE(Shell(step.command));
            // The command can return before the kernel has settled the link state, and a cycle run
            // too early would see the old one.
            ASSERT_TRUE(AwaitOperState(step.settledIface, step.settledState));
            NextCycle();
            // This stops the test on failure, because Last() would otherwise be compared while
            // still holding an earlier step's list.
            ASSERT_EQ(notifications.Count(), ++reported);
            std::vector<std::string> names;
            for (const NetworkInfo& info : notifications.Last()) {
                names.push_back(info.adapterName);
                EXPECT_EQ(info.type, NetworkType::Wired);
                EXPECT_TRUE(info.connected);
                EXPECT_EQ(info.ip, info.adapterName == "orv0" ? "10.77.0.1" : "10.78.0.1");
            }
            EXPECT_EQ(names, step.listed);
            // A second cycle with nothing changed must leave the count as it is.
            NextCycle();
            EXPECT_EQ(notifications.Count(), reported) << "reported once";
        }
    });
    // The skip has to stand outside the lambda, since GTEST_SKIP returns from the function it is
    // written in.
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// The same with the system's own change notification: the pause runs on the manual clock,
// which moves only in small steps here, so a change reported after a fraction of the pause was
// reported through the notification.
class NamespaceWakeTest : public NamespaceMonitorTest {
protected:
    // As a member of the derived class, this is installed after the base fixtures' overrides and
    // removed before them.
    os::ScopedOverride<os::NetworkChanges> m_realChanges{os::CreateDefault<os::NetworkChanges>()};
};

TEST_F(NamespaceWakeTest, AnAddressAddedIsReportedLongBeforeThePauseEnds) {
    m_physical->OnlyThese({"orw0"});
    const std::string failure = InNewNetworkNamespace([&] {
        ASSERT_TRUE(Shell("ip link add orw0 type veth peer name orw0p"));
        ASSERT_TRUE(Shell("ip link set orw0p up && ip link set orw0 up"));
        ASSERT_TRUE(AwaitOperState("orw0", "up"));

        Notifications notifications;
        const int before = PausesSoFar();
        OrvaneSDK sdk(notifications.Callback(), false);
        AwaitCycleEnd(before);
        ASSERT_EQ(notifications.Count(), 0u);

        ASSERT_TRUE(Shell("ip addr add 10.79.0.1/24 dev orw0"));
        // The same 10 ms serve as the real time spent waiting in each round and as the distance
        // the manual clock then moves.
        const auto step = std::chrono::milliseconds(10);
        std::chrono::milliseconds advanced{0};
        // Without a notification the clock would creep on until the ordinary poll made the report.
        // The count would still be 1 then, so it is the check on advanced that tells the two
        // apart.
        while (advanced <= kPollPause &&
               !Eventually([&] { return notifications.Count() > 0; }, step)) {
            m_manual->Advance(step);
            advanced += step;
        }
        ASSERT_EQ(notifications.Count(), 1u);
        EXPECT_EQ(notifications.Last().front().ip, "10.79.0.1");
        EXPECT_LT(advanced, kPollPause / 3) << "the pause was not cut short";
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// One end of a veth pair going down makes two link messages, the second (its peer's lost
// carrier) a moment after the first: a list with the peer still up and the end down is one the
// kernel is only passing through, and is never delivered. The same coming back up.
TEST_F(NamespaceWakeTest, BothEndsOfAPairGoAndComeInOneList) {
    m_physical->OnlyThese({"orp0", "orp0p"});
    const std::string failure = InNewNetworkNamespace([&] {
        ASSERT_TRUE(
            Shell("ip link add orp0 type veth peer name orp0p && "
                  "ip addr add 10.83.0.1/24 dev orp0 && ip addr add 10.83.0.2/24 dev orp0p && "
                  "ip link set orp0p up && ip link set orp0 up"));
        ASSERT_TRUE(AwaitOperState("orp0", "up"));
        ASSERT_TRUE(AwaitOperState("orp0p", "up"));

        std::mutex mutex;
        std::vector<std::vector<std::string>> lists;
        const int before = PausesSoFar();
        OrvaneSDK sdk(
            [&](const std::list<NetworkInfo>& networks) {
                std::vector<std::string> names;
                for (const NetworkInfo& info : networks) {
                    names.push_back(info.adapterName);
                }
                std::lock_guard<std::mutex> lock(mutex);
                lists.push_back(names);
            },
            false);
        AwaitCycleEnd(before);
        // In the kernel's order of the links.
        std::vector<std::string> both;
        for (const NetworkInfo& info : sdk.GetNetworkInfos()) {
            both.push_back(info.adapterName);
        }
        ASSERT_EQ(both.size(), 2u);

        const auto last = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return lists.empty() ? std::vector<std::string>{"none yet"} : lists.back();
        };
        // The manual clock moves in small steps until the list settles where the kernel did.
        const auto settleAt = [&](const std::vector<std::string>& expected) {
            const auto step = std::chrono::milliseconds(10);
            for (std::chrono::milliseconds advanced{0}; advanced <= 3 * kPollPause;
                 advanced += step) {
                if (Eventually([&] { return last() == expected; }, step)) {
                    return true;
                }
                m_manual->Advance(step);
            }
            return false;
        };
        const struct {
            const char* command;
            std::vector<std::string> listed;
        } steps[] = {
            {"ip link set orp0p down", {}},
            {"ip link set orp0p up", both},
        };
        for (int attempt = 0; attempt < 20; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            for (const auto& step : steps) {
                SCOPED_TRACE(step.command);
                // After a quiet pause, so that the change's first message starts a cycle at
                // once.
                NextCycle();
                ASSERT_TRUE(Shell(step.command));
                ASSERT_TRUE(settleAt(step.listed)) << ::testing::PrintToString(last());
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::vector<std::string>& listed : lists) {
            EXPECT_TRUE(listed.empty() || listed == both) << ::testing::PrintToString(listed);
        }
        EXPECT_EQ(lists.size(), 40u) << "each change once";
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

}  // namespace
