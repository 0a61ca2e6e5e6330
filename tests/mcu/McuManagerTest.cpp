/*
 * Runs McuManager and Mcu against a simulated HID bus and checks how a board is found, opened,
 * read and let go. The fixture installs the fake bus and clock first, so a manager made inside a
 * test meets only the interfaces added to that world. Start searches the bus kind by kind, keeps
 * two handles open and leaves a reader thread working; Stop ends that thread and closes the
 * handles. What the reader decodes and logs comes from another thread, so tests wait for an idle
 * reader or a log line before they look.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "mcu/Mcu.h"
#include "mcu/McuManager.h"
#include "mcu/McuTestSupport.h"
#include "support/LogCapture.h"

using mcu_test::FakeBoardWorld;
using mcu_test::WaitUntil;
using testing_support::BoardSimulator;
using testing_support::LogCapture;
using namespace std::chrono_literals;

namespace {

// Members are built before a test's body and destroyed after its locals, so a manager in the body
// ends while the fake bus and clock are still installed.
class McuManagerTest : public ::testing::Test {
protected:
    FakeBoardWorld world;
    LogCapture log;
};

// An Mcu that keeps every decoded message.
class RecordingMcu : public Mcu {
public:
    // The callback is set before Start can create a reader, so not even the first message is
    // missed. It runs on the reader's thread, hence the lock.
    RecordingMcu() {
        SetMessageCallback([this](unsigned char type, unsigned char sub, const std::string& p) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back({type, sub, p});
        });
    }
    // The reader reaches the members below; it must be gone before they are.
    ~RecordingMcu() { Stop(); }
    // Returns a copy, so a test can go through the messages while the reader adds more.
    std::vector<McuMessage> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    std::mutex mutex;
    std::vector<McuMessage> messages;
};

}  // namespace

// A search without a match tries 3 single kinds and 32 common product ids, 0x0F20 to 0x0F3F, which
// makes 35 enumerations. A 50 ms pause follows a miss, the last one included, hence 35 pauses.
TEST_F(McuManagerTest, WithNoBoardEveryKindIsTriedAndNothingStaysOpen) {
    world.AddInterface(0x2A7D, 0x0F15, "&mi_01");        // right ids, wrong interface
    world.AddInterface(0x2A7D, 0x0F40, "&mi_00&col02");  // just past the common range
    McuManager manager;
    EXPECT_FALSE(manager.Start());
    EXPECT_EQ(world.bus->Enumerations(), 35);
    EXPECT_EQ(world.clock->CountSleeps(50ms), 35u);
    EXPECT_EQ(manager.Type(), McuTypeNone);
    EXPECT_FALSE(manager.IsStarted());
    EXPECT_EQ(manager.GetHidManager(), nullptr);
    const auto none = log.WithMessage("there is no tamber mcu ! \n");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].function, "McuManager::OpenOneTamberHidDev");
    std::vector<std::string> executed;
    for (const auto& line : log.WithMessage("excute !")) {
        // Compares the first 12 characters, the length of "McuManager::", so the same text logged
        // from elsewhere is left out.
        if (line.function.compare(0, 12, "McuManager::") == 0) {
            executed.push_back(line.function);
        }
    }
    EXPECT_EQ(executed,
              (std::vector<std::string>{"McuManager::Start", "McuManager::OpenOneTamberHidDev"}));
}

// The enumeration count shows a kind's place in the search: 638 first, then 309, the touch
// adapter, and the common ids in rising order. 0x0F26 takes 3 + 6 misses and its hit, 10 in total;
// 0x0F3F, the last id, takes 3 + 31 + 1 = 35.
TEST_F(McuManagerTest, EachKindIsFoundInTheFixedOrder) {
    struct Case {
        uint16_t vid;
        uint16_t pid;
        const char* tags;
        int type;
        int enumerations;
        const char* text;
    } cases[] = {
        {0x2A7D, 0x0F15, "&mi_00", McuType638, 1, "The MCU is 638 type: 0x2A7D 0x0F15 \n"},
        {0x10E0, 0xAA55, "&col01", McuType309, 2, "The MCU is 309 type: 0x10E0 0xAA55 \n"},
        {0x2A7D, 0x0001, "&col03", McuTypeTouchAdapter, 3,
         "The MCU is  adapter by  Kerrow_TOUCH type: 0x2A7D 0x0001 \n"},
        {0x2A7D, 0x0F20, "&mi_00&col02", McuTypeCommon, 4, "The MCU is common tamber hiddev \n"},
        // Six misses in the common table before the match.
        {0x2A7D, 0x0F26, "&mi_00&col02", McuTypeCommon, 10, "The MCU is common tamber hiddev \n"},
        {0x2A7D, 0x0F3F, "&mi_00&col02", McuTypeCommon, 35, "The MCU is common tamber hiddev \n"},
    };
    for (const Case& c : cases) {
        // A new world for this case starts its counters at zero and hides the interfaces of
        // earlier cases; it replaces the fixture's world while it lives.
        FakeBoardWorld fresh;
        LogCapture lines;
        auto endpoint = fresh.AddInterface(c.vid, c.pid, c.tags);
        McuManager manager;
        ASSERT_TRUE(manager.Start()) << c.text;
        EXPECT_EQ(manager.Type(), c.type) << c.text;
        EXPECT_EQ(fresh.bus->Enumerations(), c.enumerations) << c.text;
        // A hit ends the search at once, so only the misses before it cost a pause: none for the
        // first kind, 34 for the last common id.
        EXPECT_EQ(fresh.clock->CountSleeps(50ms), static_cast<size_t>(c.enumerations - 1));
        EXPECT_EQ(lines.Count(c.text), 1u) << c.text;
        EXPECT_EQ(endpoint->OpenHandles(), 2) << c.text;
        manager.Stop();
        EXPECT_EQ(endpoint->OpenHandles(), 0) << c.text;
        EXPECT_EQ(manager.Type(), McuTypeNone);
    }
}

// Classification needs only the path text, not a started manager. Product ids 0F15 and 0001 must
// come with their interface tag, so 0F15 with mi_01 is none, while the common range accepts 0F3F
// without a tag and 0F20 with mi_01.
TEST_F(McuManagerTest, PathsAreClassifiedWhateverTheirCase) {
    struct Case {
        const char* path;
        int type;
    } cases[] = {
        {"\\\\?\\HID#VID_2A7D&PID_0F15&MI_00#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-"
         "001111000030}",
         McuType638},
        {"\\\\?\\hid#vid_2a7d&pid_0001&col03#7&1&0&0002#{x}", McuTypeTouchAdapter},
        {"\\\\?\\hid#vid_10e0&pid_aa55&col01#7&1&0&0000#{x}", McuType309},
        {"\\\\?\\hid#vid_2a7d&pid_0f3f#7&1&0&0000#{x}", McuTypeCommon},
        {"\\\\?\\hid#vid_2a7d&pid_0f20&mi_01#7&1&0&0000#{x}", McuTypeCommon},
        {"\\\\?\\hid#vid_2a7d&pid_0f15&mi_01#7&1&0&0000#{x}", McuTypeNone},
        {"\\\\?\\hid#vid_2a7d&pid_0001&col01#7&1&0&0000#{x}", McuTypeNone},
        {"\\\\?\\hid#vid_2a7d&pid_0f40#7&1&0&0000#{x}", McuTypeNone},
        {"\\\\?\\hid#vid_046d&pid_c52b&mi_00#8&2&0&0000#{x}", McuTypeNone},
        {"", McuTypeNone},
    };
    McuManager manager;
    for (const Case& c : cases) {
        EXPECT_EQ(manager.GetMcuType(c.path), c.type) << c.path;
    }
}

// The second Start reports success without searching the bus or opening further handles.
TEST_F(McuManagerTest, StartingTwiceOpensOnce) {
    auto endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
    McuManager manager;
    EXPECT_TRUE(manager.Start());
    EXPECT_TRUE(manager.Start());
    EXPECT_EQ(world.bus->Enumerations(), 1);
    EXPECT_EQ(endpoint->OpenHandles(), 2);
    // The reader logs this from its own thread, possibly after Start has returned, so the line is
    // polled for.
    EXPECT_TRUE(WaitUntil([&] { return log.Count(" is running ... ") == 1; }));
}

TEST_F(McuManagerTest, StopOfASilentDeviceCancelsThePendingRead) {
    auto endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
    McuManager manager;
    ASSERT_TRUE(manager.Start());
    // Without this wait Stop could come before the read has begun, and cancelling a blocked read
    // would go untested.
    ASSERT_TRUE(endpoint->WaitForIdleReader());

    // Measured in real time, because the installed clock jumps over sleeps and could not show a
    // hang.
    const auto before = std::chrono::steady_clock::now();
    manager.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(manager.IsStarted());
    EXPECT_EQ(manager.GetHidManager(), nullptr);
    EXPECT_EQ(endpoint->OpenHandles(), 0);
    // Counted without polling: the reader must have ended by the time Stop returns.
    EXPECT_EQ(log.Count("ReadMcuThreadRun thread already exit"), 1u);
    // The leading space sets Stop's text apart from the one Start logs, so the earlier start does
    // not come first here.
    EXPECT_EQ(log.WithMessage(" excute !").front().function, "McuManager::Stop");

    // And it can be opened again.
    EXPECT_TRUE(manager.Start());
    EXPECT_EQ(endpoint->OpenHandles(), 2);
}

// The reader leaves by itself once its read fails, but the Mcu still counts as started, and Stop
// is needed to release it.
TEST_F(McuManagerTest, AnUnpluggedDeviceEndsTheReaderUntilStopped) {
    auto endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
    RecordingMcu mcu;
    ASSERT_TRUE(mcu.Start());
    ASSERT_TRUE(endpoint->WaitForIdleReader());
    endpoint->Unplug();

    ASSERT_TRUE(WaitUntil([&] { return log.Count("ReadMcuThreadRun thread already exit") == 1; }));
    EXPECT_EQ(log.Count("ReadTamberDev failed ! exit this thread !"), 1u);
    EXPECT_EQ(log.Count("ReadFile Failed.ErrorCode:1167"), 1u);
    // The failed read still reaches the decoder once, as a message that matches nothing.
    const auto messages = mcu.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 0);
    EXPECT_TRUE(mcu.IsStarted());

    mcu.Stop();
    EXPECT_EQ(endpoint->OpenHandles(), 0);
    EXPECT_EQ(mcu.GetHidManager(), nullptr);
}

// Six reports go in and four messages come out: the unknown id and the short report are dropped,
// the oversized one is cut. A dropped report must not disturb those after it.
TEST_F(McuManagerTest, TheReaderDecodesWhatItAcceptsInOrder) {
    auto endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
    BoardSimulator board(endpoint);
    RecordingMcu mcu;
    ASSERT_TRUE(mcu.Start());

    board.Send(McuMsgType::Net, 17, "192.168.1.20");  // wrapped
    board.WrapReplies(false);
    board.Send(McuMsgType::Net, 23, "office-net");  // plain
    std::vector<uint8_t> unknownId = BoardSimulator::PlainReport(McuMsgType::Net, 9, "\x01");
    // 0xFA is neither the plain id 0xFB nor the wrapped id 0xFC.
    unknownId[0] = 0xFA;
    board.SendRaw(unknownId);
    std::vector<uint8_t> shortReport = BoardSimulator::PlainReport(McuMsgType::Net, 9, "\x02");
    // One byte less than the 64 of a whole report.
    shortReport.resize(63);
    board.SendRaw(shortReport);
    // Claims 200 bytes, but a 64-byte report has room for only 59 after its five header bytes.
    board.SendOversized(McuMsgType::Net, 3, 200);
    // Built from a count and a character because the literal "\0" would convert to an empty
    // string.
    board.Send(McuMsgType::Wol, 4, std::string(1, '\0'));
    ASSERT_TRUE(endpoint->WaitForIdleReader());

    const auto messages = mcu.Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].subCode, 17);
    EXPECT_EQ(messages[0].payload, "192.168.1.20");
    EXPECT_EQ(messages[1].subCode, 23);
    EXPECT_EQ(messages[1].payload, "office-net");
    EXPECT_EQ(messages[2].subCode, 3);
    EXPECT_EQ(messages[2].payload, std::string(59, 'x'));
    EXPECT_EQ(messages[3].type, 53);
    EXPECT_EQ(messages[3].payload, std::string(1, '\0'));
    // One pause after each report read.
    EXPECT_EQ(world.clock->CountSleeps(1ms), 6u);
}
