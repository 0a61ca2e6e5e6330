#ifndef _WIN32

#include "support/NetNamespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/PollUntil.h"

namespace testing_support {

namespace {
std::string OperState(const std::string& iface) {
    std::ifstream file("/sys/class/net/" + iface + "/operstate");
    std::string state;
    std::getline(file, state);
    return state;
}
}  // namespace

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool AwaitOperState(const std::string& iface, const std::string& state) {
    return PollUntil([&] { return OperState(iface) == state; }, std::chrono::seconds(5),
                     std::chrono::milliseconds(5));
}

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

}  // namespace testing_support

#endif  // _WIN32
