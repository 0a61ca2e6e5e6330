#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/NetworkChanges.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A network namespace of the test's own, removed again however the test ends.
class TestNamespace {
public:
    TestNamespace() : m_name("orvnc" + std::to_string(getpid())) {
        if (geteuid() != 0 || !Ip("netns add " + m_name)) {
            return;
        }
        m_fd = open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TestNamespace() {
        if (m_fd >= 0) {
            close(m_fd);
        }
        Ip("netns delete " + m_name);
    }
    bool Usable() const { return m_fd >= 0; }
    bool Run(const std::string& command) const { return Ip("-n " + m_name + " " + command); }
    // Runs f on a thread that lives in the namespace (sockets made there belong to it).
    template <class F>
    auto Inside(F f) const {
        decltype(f()) result{};
        std::thread t([&] {
            if (setns(m_fd, CLONE_NEWNET) == 0) {
                result = f();
            }
        });
        t.join();
        return result;
    }

private:
    static bool Ip(const std::string& args) {
        return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string m_name;
    int m_fd = -1;
};

bool WaitFor(const std::atomic<int>& counter, int atLeast) {
    for (int i = 0; i < 2000 && counter.load() < atLeast; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return counter.load() >= atLeast;
}

}  // namespace

TEST(NetworkChanges, AddressAndLinkChangesAreReported) {
    TestNamespace ns;
    if (!ns.Usable()) {
        GTEST_SKIP() << "needs root and 'ip netns' to make a network namespace";
    }
    std::atomic<int> changes{0};
    auto watch =
        ns.Inside([&] { return os::Get<os::NetworkChanges>()->Watch([&] { ++changes; }); });
    ASSERT_TRUE(watch);

    ASSERT_TRUE(ns.Run("link add orvd0 type veth peer name orvd1"));
    EXPECT_TRUE(WaitFor(changes, 1)) << "new link";
    int seen = changes.load();
    ASSERT_TRUE(ns.Run("addr add 10.77.0.1/24 dev orvd0"));
    EXPECT_TRUE(WaitFor(changes, seen + 1)) << "new address";
    seen = changes.load();
    ASSERT_TRUE(ns.Run("addr del 10.77.0.1/24 dev orvd0"));
    EXPECT_TRUE(WaitFor(changes, seen + 1)) << "removed address";

    watch.reset();
    const int afterStop = changes.load();
    ns.Run("link del orvd0");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(changes.load(), afterStop) << "no callback after the watch is gone";
}
#endif

TEST(NetworkChanges, WatchEndsPromptlyWhateverTheSystemOffers) {
    std::atomic<int> changes{0};
    auto watch = os::Get<os::NetworkChanges>()->Watch([&] { ++changes; });
    const auto before = std::chrono::steady_clock::now();
    watch.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}
