// The hidraw backend against a fixture sysfs tree, with FIFOs standing in for the device nodes.

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "mcu/HidDevice.h"
#include "mcu/Mcu.h"
#include "mcu/McuTestSupport.h"
#include "os/linux/LinuxHidBus.h"
#include "support/BoardSimulator.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The tail of each path PathOf builds, directly after the instance.
const char* kGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Without the environment variable the tests must be started from the top of the source tree,
// because the path is then relative to the working directory.
std::string FixtureSys() {
    const char* source = std::getenv("ORVANE_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/os/linux/fixtures/sys";
}

// Builds the path a caller would pass to Open: ids "vid_054c&pid_09cc" and instance "hidraw3&0000"
// give \\?\hid#vid_054c&pid_09cc#hidraw3&0000 followed by kGuid.
std::string PathOf(const std::string& ids, const std::string& instance) {
    return "\\\\?\\hid#" + ids + "#" + instance + kGuid;
}

// Pairs the fixed sysfs tree from the sources with an empty temporary device directory. Devices
// are thus listed in every test, but a node can be opened only after MakeNode has created it.
class LinuxHidBusTest : public ::testing::Test {
protected:
    LinuxHidBusTest() {
        char pattern[] = "/tmp/orvane-hidraw-XXXXXX";
        m_devRoot = ::mkdtemp(pattern);
        bus = std::make_shared<os::LinuxHidBus>(FixtureSys(), m_devRoot);
    }
    ~LinuxHidBusTest() override {
        for (int fd : m_boardEnds) {
            ::close(fd);
        }
        // With an error code, remove_all reports failure through it and does not throw a
        // filesystem error out of the destructor.
        std::error_code ec;
        fs::remove_all(m_devRoot, ec);
    }

    // A FIFO as /dev/hidrawN; the returned descriptor is the board's end (read and write).
    int MakeNode(const std::string& name) {
        const std::string node = m_devRoot + "/" + name;
        EXPECT_EQ(::mkfifo(node.c_str(), 0600), 0);
        // On Linux, opening a FIFO for reading and writing does not wait for a peer. Held open,
        // this end also lets the bus open either side at once and keeps its reads from seeing end
        // of file. Both directions share one pipe, so a test must drain what the bus wrote before
        // it sends something back.
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        // The fixture owns the descriptor and closes it at the end; tests must not close it.
        m_boardEnds.push_back(fd);
        return fd;
    }

    const std::string& DevRoot() const { return m_devRoot; }

    std::shared_ptr<os::LinuxHidBus> bus;

private:
    std::string m_devRoot;
    std::vector<int> m_boardEnds;
};

// Each of the 64 bytes is different, so a shifted or shortened report shows up in the comparison.
// Pattern(1) runs from 1 to 64 and Pattern(100) from 100 to 163, so the two directions cannot be
// mistaken for each other.
std::vector<uint8_t> Pattern(uint8_t seed) {
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return bytes;
}

}  // namespace

// A1 opens a collection and C0 closes one; only those opened at depth zero count. In the second
// case A1 01 opens the top level, A1 00 lies inside it, and the two C0 bytes close both, which
// gives 1.
TEST(HidReportDescriptor, TopLevelCollectionsAreCounted) {
    struct Case {
        std::vector<uint8_t> descriptor;
        int collections;
    } cases[] = {
        {{}, 0},
        {{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xA1, 0x00, 0xC0, 0xC0}, 1},
        {{0xA1, 0x01, 0xC0, 0xA1, 0x01, 0xA1, 0x02, 0xC0, 0xC0, 0xA1, 0x01, 0xC0}, 3},
        // Data of a 4-byte item and of a long item that look like collections are skipped.
        {{0x27, 0xA1, 0xA1, 0xA1, 0xA1, 0xFE, 0x02, 0x10, 0xA1, 0xA1, 0xA1, 0x01, 0xC0}, 1},
        // An end without a start, and a descriptor cut short.
        {{0xC0, 0xA1, 0x01, 0xC0, 0xA1}, 2},
        {{0xFE, 0x40}, 0},
    };
    // In the fourth case 27 announces four data bytes, and FE 02 10 a long item with two, so the
    // A1 bytes in between are passed over and only the final A1 01 C0 counts. In the fifth, the
    // leading C0 must not take the depth below zero, and the last A1 counts although its data byte
    // is absent.
    for (const Case& c : cases) {
        EXPECT_EQ(os::CountTopLevelCollections(c.descriptor), c.collections);
    }
}

TEST_F(LinuxHidBusTest, InterfacesAreListedInTheWindowsForm) {
    // The order is by node number, so hidraw10 comes after hidraw3 and not after hidraw1. A node
    // with several top-level collections gives one path for each: col counts from 01, while the
    // last part of the instance counts from 0000, so col02 goes with 0001.
    const std::vector<std::string> expected = {
        PathOf("vid_046d&pid_c31c", "hidraw0&0000"),
        PathOf("vid_2a7d&pid_0f15&mi_00", "hidraw1&0000"),
        PathOf("vid_2a7d&pid_0f26&mi_00&col01", "hidraw2&0000"),
        PathOf("vid_2a7d&pid_0f26&mi_00&col02", "hidraw2&0001"),
        PathOf("vid_054c&pid_09cc", "hidraw3&0000"),
        PathOf("vid_10e0&pid_aa55&col01", "hidraw10&0000"),
        PathOf("vid_10e0&pid_aa55&col02", "hidraw10&0001"),
        PathOf("vid_10e0&pid_aa55&col03", "hidraw10&0002"),
    };
    EXPECT_EQ(bus->EnumerateInterfaces(), expected);

    // Missing directories give an empty list, not an error.
    EXPECT_TRUE(os::LinuxHidBus("/nonexistent", "/nonexistent").EnumerateInterfaces().empty());
}

TEST_F(LinuxHidBusTest, OnlyPathsOfHidrawNodesAreOpened) {
    struct Case {
        std::string path;
        std::string node;
    } cases[] = {
        {PathOf("vid_2a7d&pid_0f26&mi_00&col02", "hidraw2&0001"), "hidraw2"},
        {PathOf("vid_2a7d&pid_0f15", "hidraw17&0000"), "hidraw17"},
        {PathOf("vid_2a7d&pid_0f15", "../../etc/passwd&0000"), ""},
        {PathOf("vid_2a7d&pid_0f15", "hidraw1/../x&0000"), ""},
        {PathOf("vid_2a7d&pid_0f15", "hidraw&0000"), ""},
        {"\\\\?\\usb#vid_2a7d&pid_0f15#hidraw1&0000" + std::string(kGuid), ""},
        {"/dev/hidraw1", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Only the form of the path is judged: hidraw17 is accepted although the fixture lists no
        // such node. The name must be hidraw followed by digits alone, since it ends up in a file
        // path and a slash or dots could lead out of the device directory.
        EXPECT_EQ(os::HidrawNodeOfPath(c.path), c.node) << c.path;
    }
    uint32_t error = 0;
    // Open refuses a path of the wrong form even though it names a node directly, and reports it
    // as a device that does not exist.
    EXPECT_EQ(bus->Open("/dev/hidraw1", os::HidAccess::Read, error), os::kInvalidHidHandle);
    EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));
}

TEST_F(LinuxHidBusTest, AProbeHandleGivesTheAttributesFromSysfs) {
    // Even a probe needs the node to exist, as the end of this test shows with hidraw1.
    MakeNode("hidraw2");
    uint32_t error = 0;
    const os::HidHandle probe = bus->Open(PathOf("vid_2a7d&pid_0f26&mi_00&col02", "hidraw2&0001"),
                                          os::HidAccess::None, error);
    ASSERT_NE(probe, os::kInvalidHidHandle);
    os::HidAttributes attributes;
    // A FIFO has no ids of its own to ask for, so these values can only come from the fixture
    // tree.
    ASSERT_TRUE(bus->GetAttributes(probe, attributes));
    EXPECT_EQ(attributes.vendorId, 0x2A7D);
    EXPECT_EQ(attributes.productId, 0x0F26);
    bus->Close(probe);
    // After Close the handle is unknown to the bus, so the same question must fail.
    EXPECT_FALSE(bus->GetAttributes(probe, attributes));

    // Listed in sysfs, but no device node.
    EXPECT_EQ(
        bus->Open(PathOf("vid_2a7d&pid_0f15&mi_00", "hidraw1&0000"), os::HidAccess::None, error),
        os::kInvalidHidHandle);
    EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));
}

TEST_F(LinuxHidBusTest, ReportsMoveBothWaysAndACancelledReadReturns) {
    const int board = MakeNode("hidraw1");
    const std::string path = PathOf("vid_2a7d&pid_0f15&mi_00", "hidraw1&0000");
    uint32_t error = 0;
    // Reading and writing use separate handles on one node, so a read that is blocked or cancelled
    // leaves the writer alone.
    const os::HidHandle reader = bus->Open(path, os::HidAccess::Read, error);
    const os::HidHandle writer = bus->Open(path, os::HidAccess::Write, error);
    ASSERT_NE(reader, os::kInvalidHidHandle);
    ASSERT_NE(writer, os::kInvalidHidHandle);

    const std::vector<uint8_t> out = Pattern(1);
    uint32_t transferred = 0;
    ASSERT_TRUE(bus->Write(writer, out.data(), 64, transferred, error));
    EXPECT_EQ(transferred, 64u);
    std::vector<uint8_t> atBoard(64);
    // Besides checking the bytes, this empties the FIFO. Otherwise the reader below would get the
    // bus's own report back.
    ASSERT_EQ(::read(board, atBoard.data(), 64), 64);
    EXPECT_EQ(atBoard, out);

    const std::vector<uint8_t> in = Pattern(100);
    ASSERT_EQ(::write(board, in.data(), 64), 64);
    std::vector<uint8_t> atPc(64);
    ASSERT_TRUE(bus->Read(reader, atPc.data(), 64, transferred, error));
    EXPECT_EQ(transferred, 64u);
    EXPECT_EQ(atPc, in);

    // Nothing to read: the read blocks until cancelled, and stays cancelled.
    uint32_t cancelError = 0;
    EXPECT_TRUE(mcu_test::CancelBlockedRead(*bus, reader, cancelError));
    EXPECT_EQ(cancelError, static_cast<uint32_t>(ECANCELED));
    // A report is waiting now, so an ordinary read would succeed at once. Failing all the same
    // shows that cancelling lasts for the handle and does not end just one read.
    ASSERT_EQ(::write(board, in.data(), 64), 64);
    EXPECT_FALSE(bus->Read(reader, atPc.data(), 64, transferred, error));

    bus->Close(reader);
    bus->Close(writer);
    EXPECT_FALSE(bus->Write(writer, out.data(), 64, transferred, error));
    EXPECT_EQ(error, static_cast<uint32_t>(EBADF));
}

TEST_F(LinuxHidBusTest, TheMcuRunsOverTheHidrawBackend) {
    // A node the search has to pass over: the fixture lists hidraw0 as 046d:c31c.
    MakeNode("hidraw0");
    const int board = MakeNode("hidraw2");
    auto clock = std::make_shared<mcu_test::SleepAdvancingClock>();
    // Both overrides must be in place before Start, which looks for the board through them. They
    // are declared before the Mcu, so it is destroyed while they still hold; the same goes for the
    // mutex and the list its callback uses.
    os::ScopedOverride<os::Clock> clockOverride(clock);
    os::ScopedOverride<os::HidBus> busOverride(bus);

    std::mutex mutex;
    std::vector<std::string> ips;
    Mcu mcu;
    mcu.SetMessageCallback([&](unsigned char type, unsigned char sub, const std::string& p) {
        if (type == 52 && sub == 17) {
            // The callback may run while the test thread looks at the list in WaitUntil, so both
            // take the lock.
            std::lock_guard<std::mutex> lock(mutex);
            ips.push_back(p);
        }
    });
    // Interface 0, collection 2 of 0x0F26: the seventh of the common ids, after three kinds.
    ASSERT_TRUE(mcu.Start());
    EXPECT_EQ(mcu.Type(), McuTypeCommon);
    // Ties the order of the search to a number: another order of candidates or an additional pause
    // would change the count.
    EXPECT_EQ(clock->CountSleeps(50ms), 9u);

    const std::vector<uint8_t> report =
        testing_support::BoardSimulator::WrappedReport(McuMsgType::Net, 17, "192.168.1.20");
    // Sent only after Start has succeeded. The comparison with 64 also requires the wrapped report
    // to be exactly one full report long.
    ASSERT_EQ(::write(board, report.data(), report.size()), 64);
    ASSERT_TRUE(mcu_test::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !ips.empty();
    }));
    EXPECT_EQ(ips.front(), "192.168.1.20");

    // The board stays silent now; stopping must not wait for it.
    const auto before = std::chrono::steady_clock::now();
    mcu.Stop();
    // Measured on the real steady clock, because the override would not show time spent blocked in
    // a read.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(mcu.IsStarted());
}

namespace {

// The node opened the way the reader opens it, as a user without access to it: EACCES.
uint32_t OpenAsUserWithoutAccess(os::LinuxHidBus& bus, const std::string& path) {
    // Returns the error of the failed open, 0 if it succeeded, or 255 if the child could not
    // change its user or did not exit normally.
    if (::geteuid() != 0) {
        uint32_t error = 0;
        return bus.Open(path, os::HidAccess::Read, error) == os::kInvalidHidHandle ? error : 0;
    }
    // Root opens anything: the attempt is made by a child that has become nobody.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(255);
        }
        uint32_t error = 0;
        const bool opened = bus.Open(path, os::HidAccess::Read, error) != os::kInvalidHidHandle;
        ::_exit(opened ? 0 : static_cast<int>(error & 0xFF));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's exit status carries the error in its low byte, so EACCES arrives as 13. The
    // child leaves with _exit, which skips the destructors and exit handlers it inherited; the
    // fixture's cleanup stays with the parent.
    return WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 255;
}

// A bus whose nodes exist but refuse a reader, as they do a user without the udev rule.
class RefusingBus : public os::LinuxHidBus {
public:
    using os::LinuxHidBus::LinuxHidBus;
    // Only opening for reading is refused. Probes go through to the real bus, so the search still
    // recognises the board and gets as far as the open that fails. This works for root too, whom
    // file modes would not stop.
    os::HidHandle Open(const std::string& path, os::HidAccess access, uint32_t& error) override {
        if (access == os::HidAccess::Read) {
            error = EACCES;
            return os::kInvalidHidHandle;
        }
        return os::LinuxHidBus::Open(path, access, error);
    }
};

}  // namespace

TEST_F(LinuxHidBusTest, ARefusedNodeIsNamedWithTheMissingRule) {
    const std::string path = PathOf("vid_2a7d&pid_0f26&mi_00&col02", "hidraw2&0001");
    const std::string node = DevRoot() + "/hidraw2";
    const std::string expected = "hidraw node " + node +
                                 " refused (permission denied): the udev rule "
                                 "60-orvanesdk.rules is missing or not yet applied";
    struct Case {
        std::string path;
        uint32_t error;
        bool described;
    } cases[] = {
        {path, EACCES, true},
        {path, ENOENT, false},
        {path, EBUSY, false},
        {"/dev/hidraw2", EACCES, false},
    };
    // A description is expected only if the error is EACCES and the path has the listed form;
    // otherwise the text must be empty. The check compares the beginning only, so the text may go
    // on after the expected part.
    for (const Case& c : cases) {
        const std::string text = bus->DescribeOpenFailure(c.path, c.error);
        EXPECT_EQ(text.rfind(expected, 0) == 0, c.described) << c.path << " " << c.error;
        EXPECT_EQ(text.empty(), !c.described);
    }

    // The system's own answer to a user without the rule is the error described.
    MakeNode("hidraw2");
    // mkdtemp creates the directory for its owner alone. Opened up like this, it lets the other
    // user through, so the refusal comes from the node's mode of 0600 and not from the directory.
    ASSERT_EQ(::chmod(DevRoot().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
    EXPECT_EQ(OpenAsUserWithoutAccess(*bus, path), static_cast<uint32_t>(EACCES));
}

TEST_F(LinuxHidBusTest, TheBoardSearchLogsOneLineForARefusedCandidate) {
    MakeNode("hidraw2");
    // Uses the fixture's directories, so hidraw2 made above is the node it refuses.
    auto refusing = std::make_shared<RefusingBus>(FixtureSys(), DevRoot());
    os::ScopedOverride<os::HidBus> busOverride(refusing);
    testing_support::LogCapture log;
    HidDevice device;
    EXPECT_FALSE(device.Init(0x0F26, 0x2A7D, "mi_00&col02"));
    const auto lines = log.StartingWith("hidraw node " + DevRoot() + "/hidraw2 refused");
    // Exactly one: a line per attempt would flood the log, and none would leave the user without a
    // reason.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_NE(lines[0].message.find("60-orvanesdk.rules"), std::string::npos);
    // A node that is not a candidate is never opened for reading, so never named.
    EXPECT_TRUE(log.StartingWith("hidraw node " + DevRoot() + "/hidraw0").empty());
}

// The shipped udev rule gives the user every id the board search tries, and nothing beside.
TEST(BoardUdevRule, MatchesTheCandidateIdsOnly) {
    const char* source = std::getenv("ORVANE_SOURCE_DIR");
    std::ifstream file(std::string(source != nullptr ? source : ".") +
                       "/packaging/linux/60-orvanesdk.rules");
    ASSERT_TRUE(file.good());
    // Must match a whole line and captures the vendor and product patterns. A line of any other
    // shape has to be blank or a comment, so a rule written differently fails the test and does
    // not go unchecked.
    const std::regex rule(
        R"re(^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([^"]+)", ATTRS\{idProduct\}=="([^"]+)", TAG\+="uaccess"$)re");
    std::vector<std::pair<std::string, std::string>> globs;
    for (std::string line; std::getline(file, line);) {
        std::smatch match;
        if (std::regex_match(line, match, rule)) {
            globs.emplace_back(match[1], match[2]);
        } else {
            EXPECT_TRUE(line.empty() || line[0] == '#') << line;
        }
    }
    // Both patterns must match within the same rule; a vendor from one line and a product from
    // another do not add up to a match. fnmatch is case-sensitive here, so the ids are in lower
    // case.
    const auto matched = [&](const char* vendor, const char* product) {
        for (const auto& glob : globs) {
            if (::fnmatch(glob.first.c_str(), vendor, 0) == 0 &&
                ::fnmatch(glob.second.c_str(), product, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    // The refused ids include close neighbours: 0f1f and 0f40 lie just outside the range added
    // below, and 0002 and aa56 just after single accepted ids.
    std::vector<std::pair<std::string, bool>> ids = {
        {"2a7d:0f15", true},  {"10e0:aa55", true},  {"2a7d:0001", true},  {"2a7d:0f1f", false},
        {"2a7d:0f40", false}, {"2a7d:0002", false}, {"10e0:aa56", false}, {"046d:c31c", false},
    };
    for (int i = 0; i < 32; ++i) {
        char id[16];
        // Adds 2a7d:0f20 to 2a7d:0f3f, all 32 of them, so a pattern that leaves out part of the
        // range is noticed.
        std::snprintf(id, sizeof(id), "2a7d:%04x", 0x0F20 + i);
        ids.emplace_back(id, true);
    }
    for (const auto& id : ids) {
        // The ids have the fixed form vvvv:pppp, so the vendor is the first four characters and
        // the product starts after the colon at position 5.
        const std::string vendor = id.first.substr(0, 4);
        const std::string product = id.first.substr(5);
        EXPECT_EQ(matched(vendor.c_str(), product.c_str()), id.second) << id.first;
    }
}
