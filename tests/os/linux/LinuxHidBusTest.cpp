// The hidraw backend against a fixture sysfs tree, with FIFOs standing in for the device nodes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "mcu/HidDevice.h"
#include "mcu/Mcu.h"
#include "mcu/McuTestSupport.h"
#include "os/linux/LinuxHidBus.h"
#include "support/BoardSimulator.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* kGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string FixtureSys() {
    const char* source = std::getenv("ORVANE_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/os/linux/fixtures/sys";
}

std::string PathOf(const std::string& ids, const std::string& instance) {
    return "\\\\?\\hid#" + ids + "#" + instance + kGuid;
}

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
        std::error_code ec;
        fs::remove_all(m_devRoot, ec);
    }

    // A FIFO as /dev/hidrawN; the returned descriptor is the board's end (read and write).
    int MakeNode(const std::string& name) {
        const std::string node = m_devRoot + "/" + name;
        EXPECT_EQ(::mkfifo(node.c_str(), 0600), 0);
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        m_boardEnds.push_back(fd);
        return fd;
    }

    std::shared_ptr<os::LinuxHidBus> bus;

private:
    std::string m_devRoot;
    std::vector<int> m_boardEnds;
};

std::vector<uint8_t> Pattern(uint8_t seed) {
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return bytes;
}

}  // namespace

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
    for (const Case& c : cases) {
        EXPECT_EQ(os::CountTopLevelCollections(c.descriptor), c.collections);
    }
}

TEST_F(LinuxHidBusTest, InterfacesAreListedInTheWindowsForm) {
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
        EXPECT_EQ(os::HidrawNodeOfPath(c.path), c.node) << c.path;
    }
    uint32_t error = 0;
    EXPECT_EQ(bus->Open("/dev/hidraw1", os::HidAccess::Read, error), os::kInvalidHidHandle);
    EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));
}

TEST_F(LinuxHidBusTest, AProbeHandleGivesTheAttributesFromSysfs) {
    MakeNode("hidraw2");
    uint32_t error = 0;
    const os::HidHandle probe = bus->Open(PathOf("vid_2a7d&pid_0f26&mi_00&col02", "hidraw2&0001"),
                                          os::HidAccess::None, error);
    ASSERT_NE(probe, os::kInvalidHidHandle);
    os::HidAttributes attributes;
    ASSERT_TRUE(bus->GetAttributes(probe, attributes));
    EXPECT_EQ(attributes.vendorId, 0x2A7D);
    EXPECT_EQ(attributes.productId, 0x0F26);
    bus->Close(probe);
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
    const os::HidHandle reader = bus->Open(path, os::HidAccess::Read, error);
    const os::HidHandle writer = bus->Open(path, os::HidAccess::Write, error);
    ASSERT_NE(reader, os::kInvalidHidHandle);
    ASSERT_NE(writer, os::kInvalidHidHandle);

    const std::vector<uint8_t> out = Pattern(1);
    uint32_t transferred = 0;
    ASSERT_TRUE(bus->Write(writer, out.data(), 64, transferred, error));
    EXPECT_EQ(transferred, 64u);
    std::vector<uint8_t> atBoard(64);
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
    ASSERT_EQ(::write(board, in.data(), 64), 64);
    EXPECT_FALSE(bus->Read(reader, atPc.data(), 64, transferred, error));

    bus->Close(reader);
    bus->Close(writer);
    EXPECT_FALSE(bus->Write(writer, out.data(), 64, transferred, error));
    EXPECT_EQ(error, static_cast<uint32_t>(EBADF));
}

TEST_F(LinuxHidBusTest, TheMcuRunsOverTheHidrawBackend) {
    MakeNode("hidraw0");
    const int board = MakeNode("hidraw2");
    auto clock = std::make_shared<mcu_test::SleepAdvancingClock>();
    os::ScopedOverride<os::Clock> clockOverride(clock);
    os::ScopedOverride<os::HidBus> busOverride(bus);

    std::mutex mutex;
    std::vector<std::string> ips;
    Mcu mcu;
    mcu.SetMessageCallback([&](unsigned char type, unsigned char sub, const std::string& p) {
        if (type == 52 && sub == 17) {
            std::lock_guard<std::mutex> lock(mutex);
            ips.push_back(p);
        }
    });
    // Interface 0, collection 2 of 0x0F26: the seventh of the common ids, after three kinds.
    ASSERT_TRUE(mcu.Start());
    EXPECT_EQ(mcu.Type(), McuTypeCommon);
    EXPECT_EQ(clock->CountSleeps(50ms), 9u);

    const std::vector<uint8_t> report =
        testing_support::BoardSimulator::WrappedReport(McuMsgType::Net, 17, "192.168.1.20");
    ASSERT_EQ(::write(board, report.data(), report.size()), 64);
    ASSERT_TRUE(mcu_test::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !ips.empty();
    }));
    EXPECT_EQ(ips.front(), "192.168.1.20");

    // The board stays silent now; stopping must not wait for it.
    const auto before = std::chrono::steady_clock::now();
    mcu.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(mcu.IsStarted());
}
