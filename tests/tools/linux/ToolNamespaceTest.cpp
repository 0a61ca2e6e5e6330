// The orvane program over real links it is allowed to change: inside a network namespace of
// its own, with veth ends dressed in sysfs as bus devices so the program counts them physical.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/NetNamespace.h"
#include "support/ToolRunner.h"

using testing_support::AwaitOperState;
using testing_support::DressAsBusDevices;
using testing_support::InNewNetworkNamespace;
using testing_support::Shell;

namespace {

bool RenameLink(const std::string& from, const std::string& to) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, from.c_str(), IFNAMSIZ - 1);
    std::strncpy(request.ifr_newname, to.c_str(), IFNAMSIZ - 1);
    const bool renamed = fd >= 0 && ioctl(fd, SIOCSIFNAME, &request) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return renamed;
}

bool BringUp(const std::string& link) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, link.c_str(), IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return up;
}

bool ParseJson(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    std::istringstream in(text);
    std::string errors;
    return Json::parseFromStream(builder, in, &value, &errors);
}

std::vector<std::string> AdapterNames(const Json::Value& records) {
    std::vector<std::string> names;
    for (const Json::Value& record : records) {
        names.push_back(record["adapterName"].asString());
    }
    return names;
}

// `orvane watch --json` as a child process, read line by line with a bounded wait.
class Watch {
public:
    explicit Watch(const std::string& tool) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            execl(tool.c_str(), tool.c_str(), "watch", "--json", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        m_fd = fds[0];
    }
    ~Watch() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // The next line, or false when none comes within the wait.
    bool NextLine(std::string& line, std::chrono::seconds wait = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        size_t end = 0;
        while ((end = m_buffer.find('\n')) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            char chunk[4096];
            const ssize_t n = read(m_fd, chunk, sizeof(chunk));
            if (n <= 0) {
                return false;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
        line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return true;
    }
    // Interrupts the program; its exit code, or -1.
    int Interrupt() {
        kill(m_pid, SIGINT);
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, 0);
        m_pid = -1;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

class ToolNamespaceTest : public testing_support::ProgramTest {
protected:
    void InNamespace(const std::function<void()>& body) {
        const std::string failure = InNewNetworkNamespace(body);
        if (!failure.empty()) {
            GTEST_SKIP() << failure;
        }
    }
};

TEST_F(ToolNamespaceTest, WatchJsonPrintsOneObjectPerChange) {
    InNamespace([&] {
        ASSERT_TRUE(Shell("ip link add orv0 type veth peer name orv0p"));
        ASSERT_TRUE(DressAsBusDevices({"orv0"}));
        ASSERT_TRUE(
            Shell("ip addr add 10.77.0.1/24 dev orv0 && ip link set orv0p up && "
                  "ip link set orv0 up"));
        ASSERT_TRUE(AwaitOperState("orv0", "up"));

        Watch watch(m_tool);
        const struct {
            const char* change;  // made before the line is read
            const char* settledState;
            const char* event;
            std::vector<std::string> listed;
        } steps[] = {
            {nullptr, nullptr, "networks", {"orv0"}},
            {"ip link set orv0 down", "down", "changed", {}},
            {"ip link set orv0 up", "up", "changed", {"orv0"}},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.event);
            if (step.change != nullptr) {
                ASSERT_TRUE(Shell(step.change));
                ASSERT_TRUE(AwaitOperState("orv0", step.settledState));
            }
            std::string line;
            ASSERT_TRUE(watch.NextLine(line)) << "no line for the change";
            Json::Value object;
            ASSERT_TRUE(ParseJson(line, object)) << line;
            EXPECT_EQ(object["event"].asString(), step.event) << line;
            EXPECT_EQ(object["time"].asString().size(), std::strlen("2026-01-01T00:00:00Z"));
            EXPECT_EQ(AdapterNames(object["networks"]), step.listed) << line;
        }
        EXPECT_EQ(watch.Interrupt(), 0);
    });
}

TEST_F(ToolNamespaceTest, OddAdapterNamesLookTheSameInJsonAndInTheTable) {
    // A quote, a backslash, a control byte, two bytes that are not UTF-8, and an é.
    const std::string odd = "q\"\\\x01\xff\xfe\xc3\xa9";
    InNamespace([&] {
        // A link is renamed while down; its address stays.
        ASSERT_TRUE(
            Shell("ip link add orv0 type veth peer name orv0p && "
                  "ip addr add 10.77.0.1/24 dev orv0 && ip link set orv0p up"));
        ASSERT_TRUE(RenameLink("orv0", odd));
        ASSERT_TRUE(DressAsBusDevices({odd}));
        ASSERT_TRUE(BringUp(odd));
        ASSERT_TRUE(AwaitOperState(odd, "up"));

        std::string json;
        ASSERT_EQ(testing_support::RunCommand(m_tool + " networks --json", json), 0);
        EXPECT_EQ(json.find_first_of("\x01\xff\xfe"), std::string::npos) << "raw bytes: " << json;
        Json::Value records;
        ASSERT_TRUE(ParseJson(json, records)) << json;
        // One rule for the table and the JSON: printable UTF-8 stays, a backslash is doubled,
        // the rest shows as \xNN, so the two bytes that are not UTF-8 stay apart.
        const std::string shown = "q\"\\\\\\x01\\xff\\xfe\xc3\xa9";
        EXPECT_EQ(AdapterNames(records), std::vector<std::string>{shown}) << json;

        std::string table;
        ASSERT_EQ(testing_support::RunCommand(m_tool + " networks", table), 0);
        EXPECT_NE(table.find("  " + shown + "  "), std::string::npos) << table;
        for (const char c : table) {
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << table;
        }
    });
}

// A v machine is a PC on which the board's USB device 2A7D:0F26 is present: its Wake-on-LAN
// state goes over MQTT, which `orvane wol` without --mqtt has no settings for. The program says
// so at once, and does not take the board MCU's absence for the reason.
TEST_F(ToolNamespaceTest, WolOnAVMachineSaysItsRouteIsTheBroker) {
    InNamespace([&] {
        // The namespace's own sysfs, with a USB bus of one device in place of its buses (a
        // machine without USB has no /sys/bus/usb to mount on).
        ASSERT_EQ(mount("tmpfs", "/sys/bus", "tmpfs", 0, "mode=755"), 0);
        const std::string device = "/sys/bus/usb/devices/1-1";
        ASSERT_TRUE(Shell("mkdir -p " + device));
        std::ofstream(device + "/idVendor") << "2a7d\n";
        std::ofstream(device + "/idProduct") << "0f26\n";
        const struct {
            const char* action;
            const char* said;
        } cases[] = {
            {"state",
             "orvane wol: no route: this PC is a v machine, whose Wake-on-LAN goes over "
             "MQTT: give --mqtt ADDRESS --device-id ID --message-version V\n"},
            {"on",
             "orvane wol: no route: this PC is a v machine, whose Wake-on-LAN goes over "
             "MQTT"},
            // Its MAC is its outer network card's, and this one has none.
            {"mac",
             "orvane wol: no route: this PC is a v machine, and none of its adapters is "
             "the outer network card"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.action);
            std::string out;
            const auto before = std::chrono::steady_clock::now();
            EXPECT_EQ(testing_support::RunCommand(
                          m_tool + " wol " + c.action + " --timeout 60 2>&1", out),
                      3);
            EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
            EXPECT_EQ(out.rfind(c.said, 0), 0u) << out;
        }
    });
}

}  // namespace
