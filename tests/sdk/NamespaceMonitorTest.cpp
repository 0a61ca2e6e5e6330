// The monitor on the real Linux adapter table, inside a network namespace of its own with veth
// pairs, so the test can change the network freely.
#ifndef _WIN32

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "sdk/MonitorFixture.h"

using testing_support::FakePhysicalAdapters;
using testing_support::MonitorClockFixture;
using testing_support::Notifications;

namespace {

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string OperState(const std::string& iface) {
    std::ifstream file("/sys/class/net/" + iface + "/operstate");
    std::string state;
    std::getline(file, state);
    return state;
}

// The kernel settles a link's operational state on its own schedule; wait for it (bounded).
bool AwaitOperState(const std::string& iface, const std::string& state) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (OperState(iface) != state) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs body on a thread of its own in a new network and mount namespace, with sysfs mounted
// afresh so it shows that namespace. Everything made there vanishes with the thread. Returns
// an empty text, or why the namespace could not be made.
std::string InNewNetworkNamespace(const std::function<void()>& body) {
    std::string failure;
    std::thread thread([&] {
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            failure = "cannot unshare network and mount namespaces (needs root)";
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
            failure = "cannot mount sysfs for the new namespace";
            return;
        }
        if (!Shell("ip link set lo up")) {
            failure = "the ip command is missing or does not work";
            return;
        }
        body();
    });
    thread.join();
    return failure;
}

class NamespaceMonitorTest : public MonitorClockFixture {
protected:
    // veth is virtual; the test names the ends that count as physical.
    std::shared_ptr<FakePhysicalAdapters> m_physical = std::make_shared<FakePhysicalAdapters>();
    os::ScopedOverride<os::PhysicalAdapters> m_physicalOverride{m_physical};
};

TEST_F(NamespaceMonitorTest, ChangesOfRealAdaptersAreReportedOnceInTheNextCycle) {
    m_physical->OnlyThese({"orv0", "orv1"});
    const std::string failure = InNewNetworkNamespace([&] {
        ASSERT_TRUE(Shell("ip link add orv0 type veth peer name orv0p"));
        ASSERT_TRUE(Shell("ip link set orv0p up && ip link set orv0 up"));
        ASSERT_TRUE(AwaitOperState("orv0", "up"));

        Notifications notifications;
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
        size_t reported = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_TRUE(Shell(step.command));
            ASSERT_TRUE(AwaitOperState(step.settledIface, step.settledState));
            NextCycle();
            ASSERT_EQ(notifications.Count(), ++reported);
            std::vector<std::string> names;
            for (const NetworkInfo& info : notifications.Last()) {
                names.push_back(info.adapterName);
                EXPECT_EQ(info.type, NetworkType::Wired);
                EXPECT_TRUE(info.connected);
                EXPECT_EQ(info.ip, info.adapterName == "orv0" ? "10.77.0.1" : "10.78.0.1");
            }
            EXPECT_EQ(names, step.listed);
            NextCycle();
            EXPECT_EQ(notifications.Count(), reported) << "reported once";
        }
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

}  // namespace

#endif  // _WIN32
