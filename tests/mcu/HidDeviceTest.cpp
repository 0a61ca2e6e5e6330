/*
 * Tests how a board's HID interface is chosen, opened, read, written and cancelled, and how a
 * table of vendor and product candidates is searched for one. A fake board world stands in for the
 * bus and the clock: the device code is never handed it, yet finds the interfaces a test adds
 * there. Results are judged from three sides: return values, the endpoint's open handles and
 * recorded writes, and the captured log lines. Pauses are measured on the fake clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "OrvaneSDK.h"
#include "mcu/HidDevice.h"
#include "mcu/HidManager.h"
#include "mcu/McuReport.h"
#include "mcu/McuTestSupport.h"
#include "support/LogCapture.h"

using mcu_test::FakeBoardWorld;
using testing_support::FakeHidEndpoint;
using testing_support::LogCapture;
using namespace std::chrono_literals;

namespace {

// Mind the argument order: AddInterface and HidCandidate take the vendor first, while
// HidDevice::Init takes the product first.
constexpr uint16_t kVid = 0x2A7D;
constexpr uint16_t kPid = 0x0F15;

class HidDeviceTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the device goes first, while the world and the
    // log it works with still exist.
    FakeBoardWorld world;
    LogCapture log;
    HidDevice device;
};

}  // namespace

TEST_F(HidDeviceTest, OpensTheFirstInterfaceWithTheTagAndBothIds) {
    // Each of these is skipped silently, for its own reason.
    auto otherProduct = world.AddInterface(kVid, 0x0F16, "&mi_00");
    // Both ids match here; only the path lacks the tag "mi_00".
    auto noTag = world.AddInterface(kVid, kPid, "&mi_01");
    auto noProbe = world.AddInterface(kVid, kPid, "&mi_00&col01");
    noProbe->failProbe = true;
    auto noAttributes = world.AddInterface(kVid, kPid, "&mi_00&col02");
    noAttributes->failAttributes = true;
    auto wanted = world.AddInterface(kVid, kPid, "&mi_00&col03");
    // This one would match as well, so its zero handles show that the search ends at the first
    // interface that opens.
    auto later = world.AddInterface(kVid, kPid, "&mi_00&col04");

    ASSERT_TRUE(device.Init(kPid, kVid, "mi_00"));
    EXPECT_TRUE(device.IsOpen());
    // An open device holds two handles on the same interface, one for reading and one for writing.
    EXPECT_EQ(wanted->OpenHandles(), 2);
    for (const auto& skipped : {otherProduct, noTag, noProbe, noAttributes, later}) {
        EXPECT_EQ(skipped->OpenHandles(), 0) << skipped->Path();
    }
    const auto lines = log.Lines();
    // The single line belongs to the interface that was opened; a skipped one would have added to
    // the count.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, wanted->Path());
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_EQ(lines[0].file, "HidDevice.cpp");
    EXPECT_EQ(lines[0].function, "HidDevice::Init");

    device.Close();
    EXPECT_EQ(wanted->OpenHandles(), 0);
    EXPECT_FALSE(device.IsOpen());
}

TEST_F(HidDeviceTest, WithoutATagAnyPathWithTheIdsIsTaken) {
    auto first = world.AddInterface(kVid, kPid, "");
    // A null tag switches the path check off, so the two ids alone decide.
    EXPECT_TRUE(device.Init(kPid, kVid, nullptr));
    EXPECT_EQ(first->OpenHandles(), 2);
}

TEST_F(HidDeviceTest, NothingPresentFailsWithoutALogLine) {
    EXPECT_FALSE(device.Init(kPid, kVid, "mi_00"));
    // The first attempt met an empty bus; this one meets an interface with the right vendor and
    // the wrong product.
    world.AddInterface(kVid, 0x0F16, "&mi_00");
    EXPECT_FALSE(device.Init(kPid, kVid, "mi_00"));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(device.IsOpen());
}

TEST_F(HidDeviceTest, AnInterfaceThatCannotBeOpenedIsPassedForTheNext) {
    struct Case {
        // Selects which of the two opens is refused: reading when true, writing when false. The
        // other open of the same interface is allowed.
        bool failRead;
        const char* warning;
    } cases[] = {
        {true, "m_readHandle invalied, lastError: 5"},
        {false, "m_writeHandle invalied, lastError: 5"},
    };
    for (const Case& c : cases) {
        // Each round gets its own world and log, so handles and warnings of the first case cannot
        // count in the second.
        FakeBoardWorld fresh;
        LogCapture lines;
        auto refusing = fresh.AddInterface(kVid, kPid, "&mi_00&col01");
        refusing->failReadOpen = c.failRead;
        refusing->failWriteOpen = !c.failRead;
        auto good = fresh.AddInterface(kVid, kPid, "&mi_00&col02");

        // Declared after the world and the log of this round, so it is destroyed before them.
        HidDevice d;
        ASSERT_TRUE(d.Init(kPid, kVid, "mi_00")) << c.warning;
        // A read handle of an interface that could not be opened for writing is not kept.
        EXPECT_EQ(refusing->OpenHandles(), 0) << c.warning;
        EXPECT_EQ(good->OpenHandles(), 2) << c.warning;
        const auto warnings = lines.WithMessage(c.warning);
        ASSERT_EQ(warnings.size(), 1u) << c.warning;
        EXPECT_EQ(warnings[0].level, LogLevel::Warning);
    }
}

TEST_F(HidDeviceTest, ReadAndWriteMoveWholeReportsWhateverTheSize) {
    auto endpoint = world.AddInterface(kVid, kPid, "&mi_00");
    ASSERT_TRUE(device.Init(kPid, kVid, "mi_00"));

    uint8_t out[64];
    for (int i = 0; i < 64; ++i) {
        out[i] = static_cast<uint8_t>(i);
    }
    // The length argument does not limit the transfer: 3 is passed and 64 bytes go out. A caller's
    // buffer must therefore always hold a whole report.
    EXPECT_EQ(device.Write(out, 3), 64u);
    ASSERT_EQ(endpoint->Writes().size(), 1u);
    EXPECT_EQ(endpoint->Writes()[0].bytes, std::vector<uint8_t>(out, out + 64));

    endpoint->Deliver(std::vector<uint8_t>(out, out + 64));
    uint8_t in[64] = {};
    // The same holds for reading: 10 is passed, yet all 64 bytes are filled in, so a 10-byte
    // buffer would be overrun.
    EXPECT_EQ(device.Read(in, 10), 64u);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 64), std::vector<uint8_t>(out, out + 64));
}

TEST_F(HidDeviceTest, IoOnAnUnpluggedDeviceFailsWithTheErrorCode) {
    auto endpoint = world.AddInterface(kVid, kPid, "&mi_00");
    ASSERT_TRUE(device.Init(kPid, kVid, "mi_00"));
    // Drops the Info line that the successful Init wrote, so that the two lines counted below are
    // the two failures.
    log.Clear();
    endpoint->Unplug();

    uint8_t buffer[64] = {};
    EXPECT_EQ(device.Read(buffer, 64), 0u);
    EXPECT_EQ(device.Write(buffer, 64), 0u);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "ReadFile Failed.ErrorCode:1167");
    EXPECT_EQ(lines[0].function, "HidDevice::Read");
    EXPECT_EQ(lines[1].message, "WriteFile Failed.ErrorCode:1167");
    EXPECT_EQ(lines[1].function, "HidDevice::Write");
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, LogLevel::Warning);
    }
}

TEST_F(HidDeviceTest, ACancelledReadReturnsAndLaterReadsDoNotBlock) {
    world.AddInterface(kVid, kPid, "&mi_00");
    ASSERT_TRUE(device.Init(kPid, kVid, "mi_00"));
    uint8_t buffer[64];
    // The cancel may come before this thread has entered Read or while it is blocked there. Either
    // way the read must end with 0, or the join below would hang.
    std::thread reader([&] { EXPECT_EQ(device.Read(buffer, 64), 0u); });
    device.CancelRead();
    reader.join();
    // No report was ever delivered, so a read that blocked again would hang here. The cancel stays
    // in force after the read it ended.
    EXPECT_EQ(device.Read(buffer, 64), 0u);
}

namespace {

class HidManagerTest : public ::testing::Test {
protected:
    FakeBoardWorld world;
    LogCapture log;
};

// Builds 32 candidates, 0x0F20 to 0x0F3F with both ends included. Product 0x0F30 has index 16 and
// is thus the 17th.
std::vector<uint32_t> CommonTable() {
    std::vector<uint32_t> table;
    for (uint16_t pid = 0x0F20; pid <= 0x0F3F; ++pid) {
        table.push_back(HidCandidate(kVid, pid));
    }
    return table;
}

}  // namespace

TEST_F(HidManagerTest, TriesCandidatesInOrderWithAPauseAfterEachMiss) {
    // Only the 17th of the 32 candidates is present.
    world.AddInterface(kVid, 0x0F30, "&mi_00&col02");
    // The manager gets a raw pointer and a count, so the vector is a local declared before it and
    // outlives it.
    const std::vector<uint32_t> table = CommonTable();
    HidManager manager(table.data(), static_cast<uint32_t>(table.size()), "mi_00&col02");
    const auto start = world.clock->Now();

    EXPECT_EQ(manager.FindExsitTamberDev(), 1u);
    // Each candidate costs one enumeration: 16 misses and the hit make 17. Only the misses are
    // followed by a pause, which gives 16 times 50 ms, or 800 ms.
    EXPECT_EQ(world.bus->Enumerations(), 17);
    EXPECT_EQ(world.clock->CountSleeps(50ms), 16u);
    EXPECT_EQ(world.clock->Now() - start, 16 * 50ms);
    // The texts are lower-case hex without leading zeros, so 0x0F30 becomes "f30".
    EXPECT_EQ(manager.VendorIdText(), "2a7d");
    EXPECT_EQ(manager.ProductIdText(), "f30");
    EXPECT_EQ(log.Count("excute !"), 1u);
    const auto success = log.WithMessage("init one tamber hiddev success ! vid:2a7d , pid:f30");
    ASSERT_EQ(success.size(), 1u);
    EXPECT_EQ(success[0].function, "HidManager::FindExsitTamberDev");

    // Every success counts.
    manager.Device().Close();
    // The return value is a running total over calls, not the result of this search alone; it
    // starts again only after ResetFoundCount.
    EXPECT_EQ(manager.FindExsitTamberDev(), 2u);
    manager.ResetFoundCount();
    EXPECT_EQ(manager.FindExsitTamberDev(), 1u);
}

TEST_F(HidManagerTest, NoCandidatesReturnsAtOnceWithoutTouchingTheBus) {
    world.AddInterface(kVid, kPid, "&mi_00");
    HidManager manager(nullptr, 0, "mi_00");
    EXPECT_EQ(manager.FindExsitTamberDev(), 0u);
    EXPECT_EQ(world.bus->Enumerations(), 0);
    EXPECT_TRUE(world.clock->Sleeps().empty());
    // The entry line is logged even when there is nothing to search.
    EXPECT_EQ(log.Count("excute !"), 1u);
}

TEST_F(HidManagerTest, NoCandidatePresentLeavesTheCountAndTheTexts) {
    const std::vector<uint32_t> table = CommonTable();
    // Only the first three entries are offered. All three miss, and the pause follows the last
    // miss too, hence three sleeps.
    HidManager manager(table.data(), 3, "mi_00&col02");
    EXPECT_EQ(manager.FindExsitTamberDev(), 0u);
    EXPECT_EQ(world.clock->CountSleeps(50ms), 3u);
    EXPECT_TRUE(manager.VendorIdText().empty());
    EXPECT_TRUE(manager.ProductIdText().empty());
}

TEST_F(HidManagerTest, ReportsGoOutWrappedExceptOnCol01AfterAPause) {
    struct Case {
        const char* tag;
        uint16_t vid;
        uint16_t pid;
        // Tells whether the report is expected with the extra leading bytes. Of the four tags,
        // only "col01" goes without.
        bool wrapped;
    } cases[] = {
        {"mi_00", kVid, kPid, true},
        {"mi_00&col02", kVid, 0x0F26, true},
        {"col03", kVid, 0x0001, true},
        {"col01", 0x10E0, 0xAA55, false},
    };
    for (const Case& c : cases) {
        FakeBoardWorld fresh;
        auto endpoint = fresh.AddInterface(c.vid, c.pid, std::string("&") + c.tag);
        const uint32_t candidate = HidCandidate(c.vid, c.pid);
        HidManager manager(&candidate, 1, c.tag);
        ASSERT_EQ(manager.FindExsitTamberDev(), 1u) << c.tag;

        McuReport report = BuildMcuRequest(McuMsgType::Net, McuSubCode::kBoardName);
        // Taken after the search, so the difference below is the pause of SendReport alone.
        const auto before = fresh.clock->Now();
        EXPECT_EQ(manager.SendReport(report.data()), 64u);
        const auto writes = endpoint->Writes();
        ASSERT_EQ(writes.size(), 1u) << c.tag;
        EXPECT_EQ(writes[0].at - before, 50ms) << c.tag;

        // Both forms fill 64 bytes. The wrapped one puts five bytes ahead of the request, which
        // starts at 0xFB; 0x34 and 0x0C are 52 and 12, the message type and the sub code. The
        // plain one carries 0x3B in its last byte instead.
        std::vector<uint8_t> expected(64, 0);
        const std::vector<uint8_t> header =
            c.wrapped ? std::vector<uint8_t>{0xFC, 0xA5, 0x05, 0x3B, 0x00, 0xFB, 0x34, 0x0C, 0x00}
                      : std::vector<uint8_t>{0xFB, 0x34, 0x0C, 0x00};
        std::copy(header.begin(), header.end(), expected.begin());
        if (!c.wrapped) {
            expected[63] = 0x3B;
        }
        EXPECT_EQ(writes[0].bytes, expected) << c.tag;
    }
}

TEST_F(HidManagerTest, SendingWithoutAnOpenDeviceFails) {
    const uint32_t candidate = HidCandidate(kVid, kPid);
    HidManager manager(&candidate, 1, "mi_00");
    McuReport report = BuildMcuRequest(McuMsgType::Net, McuSubCode::kIp);
    // FindExsitTamberDev was never called, so no handle is open: the send returns 0 and logs a
    // failed write with error code 0.
    EXPECT_EQ(manager.SendReport(report.data()), 0u);
    EXPECT_EQ(log.Count("WriteFile Failed.ErrorCode:0"), 1u);
}
