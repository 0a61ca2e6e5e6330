// The Win32 HID bus for real: the system's HID interfaces, report I/O on handles from
// CreateFileA over a named pipe (which moves data both ways), and reads on Wine's own virtual
// HID devices, on which nothing arrives here, so that a read blocks until it is cancelled.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mcu/HidDevice.h"
#include "mcu/McuManager.h"
#include "mcu/McuTestSupport.h"
#include "support/LogCapture.h"
#include "support/Watchdog.h"

using namespace std::chrono_literals;

namespace {

// tolower is undefined for negative values other than EOF, so the lambda takes unsigned char: a
// byte above 0x7F would otherwise arrive negative where char is signed.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The real bus, counting how often it is listed.
class CountingBus : public os::HidBus {
public:
    explicit CountingBus(std::shared_ptr<os::HidBus> real) : m_real(std::move(real)) {}
    std::vector<std::string> EnumerateInterfaces() override {
        // Counted before forwarding, so a listing that comes back empty counts too.
        ++enumerations;
        return m_real->EnumerateInterfaces();
    }
    os::HidHandle Open(const std::string& path, os::HidAccess access, uint32_t& error) override {
        return m_real->Open(path, access, error);
    }
    bool GetAttributes(os::HidHandle handle, os::HidAttributes& out) override {
        return m_real->GetAttributes(handle, out);
    }
    void Close(os::HidHandle handle) override { m_real->Close(handle); }
    bool Read(os::HidHandle handle, uint8_t* buffer, uint32_t size, uint32_t& transferred,
              uint32_t& error) override {
        return m_real->Read(handle, buffer, size, transferred, error);
    }
    bool Write(os::HidHandle handle, const uint8_t* data, uint32_t size, uint32_t& transferred,
               uint32_t& error) override {
        return m_real->Write(handle, data, size, transferred, error);
    }
    void CancelRead(os::HidHandle handle) override { m_real->CancelRead(handle); }

    int enumerations = 0;

private:
    std::shared_ptr<os::HidBus> m_real;
};

// The interfaces of Wine's virtual HID devices (its own vendor id), which take a read handle.
std::vector<std::string> VirtualInterfaces(os::HidBus& bus) {
    std::vector<std::string> found;
    for (const std::string& path : bus.EnumerateInterfaces()) {
        if (Lower(path).find("vid_845e") == std::string::npos) {
            continue;
        }
        uint32_t error = 0;
        const os::HidHandle reader = bus.Open(path, os::HidAccess::Read, error);
        if (reader != os::kInvalidHidHandle) {
            bus.Close(reader);
            found.push_back(path);
        }
    }
    return found;
}

// Keeps cores busy while it lives, so that the threads of a race are scheduled late and apart.
class Load {
public:
    explicit Load(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] {
                while (!m_stop) {
                    m_spins.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
    }
    ~Load() {
        m_stop = true;
        for (std::thread& t : m_threads) {
            t.join();
        }
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_spins{0};
    std::vector<std::thread> m_threads;
};

}  // namespace

TEST(Win32HidBus, ListedInterfacesCarryTheIdsTheirAttributesGive) {
    const std::shared_ptr<os::HidBus> bus = os::CreateDefault<os::HidBus>();
    const std::vector<std::string> paths = bus->EnumerateInterfaces();
    // An empty list would let the loop below pass without checking anything, so the machine needs
    // at least one HID interface.
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths) {
        // rfind with start position 0 can match only at the very beginning, which makes this a
        // prefix test.
        EXPECT_EQ(Lower(path).rfind("\\\\?\\hid#", 0), 0u) << path;
        uint32_t error = 0;
        const os::HidHandle probe = bus->Open(path, os::HidAccess::None, error);
        ASSERT_NE(probe, os::kInvalidHidHandle) << path << " error " << error;
        os::HidAttributes attributes;
        EXPECT_TRUE(bus->GetAttributes(probe, attributes)) << path;
        char ids[32];
        // The ids are zero-padded lower-case hex, as in the lowered path: 0x2A7D and 0x0F26 give
        // vid_2a7d&pid_0f26, 17 characters plus the terminator in a buffer of 32.
        std::snprintf(ids, sizeof(ids), "vid_%04x&pid_%04x", attributes.vendorId,
                      attributes.productId);
        EXPECT_NE(Lower(path).find(ids), std::string::npos) << path;
        bus->Close(probe);
    }
}

TEST(Win32HidBus, TheBoardSearchRunsOverTheSystemsInterfacesAndEndsFalse) {
    auto bus = std::make_shared<CountingBus>(os::CreateDefault<os::HidBus>());
    auto clock = std::make_shared<mcu_test::SleepAdvancingClock>();
    // Installed before the manager exists, so that whatever it looks up, in its constructor or in
    // Start(), is the counting bus and the test clock.
    os::ScopedOverride<os::HidBus> busOverride(bus);
    os::ScopedOverride<os::Clock> clockOverride(clock);
    testing_support::LogCapture log;

    McuManager manager;
    // Start() must fail, so the machine running this must not have the board attached. The 35
    // listings go with 35 sleeps of 50 ms, 1750 ms in all on the substituted clock.
    EXPECT_FALSE(manager.Start());
    EXPECT_EQ(bus->enumerations, 35);
    EXPECT_EQ(clock->CountSleeps(50ms), 35u);
    EXPECT_EQ(log.Count("there is no tamber mcu ! \n"), 1u);
    EXPECT_EQ(manager.Type(), McuTypeNone);
}

TEST(Win32HidBus, ReportsMoveBothWaysAndACancelledReadReturns) {
    // The process id keeps test processes that run at the same time from sharing a pipe.
    const std::string path =
        "\\\\.\\pipe\\orvane-hid-test-" + std::to_string(GetCurrentProcessId());
    // Two instances: one behind the read handle, one behind the write handle.
    HANDLE toPc = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 2,
                                   4096, 4096, 0, nullptr);
    HANDLE fromPc = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     2, 4096, 4096, 0, nullptr);
    ASSERT_NE(toPc, INVALID_HANDLE_VALUE);
    ASSERT_NE(fromPc, INVALID_HANDLE_VALUE);

    const std::shared_ptr<os::HidBus> bus = os::CreateDefault<os::HidBus>();
    uint32_t error = 0;
    // The order of the two opens matters: the test relies on the first taking the toPc instance
    // and the second fromPc. No ConnectNamedPipe call is needed, because a client may connect as
    // soon as an instance exists.
    const os::HidHandle reader = bus->Open(path, os::HidAccess::Read, error);
    ASSERT_NE(reader, os::kInvalidHidHandle) << error;
    const os::HidHandle writer = bus->Open(path, os::HidAccess::Write, error);
    ASSERT_NE(writer, os::kInvalidHidHandle) << error;

    std::vector<uint8_t> out(64);
    for (size_t i = 0; i < out.size(); ++i) {
        // The values run from 0 to 189 without wrapping, so all 64 bytes differ and a shifted or
        // reordered report cannot compare equal.
        out[i] = static_cast<uint8_t>(i * 3);
    }
    uint32_t transferred = 0;
    // 64 bytes fit the 4096-byte pipe buffer, so the write can finish before anyone reads and one
    // thread can play both sides.
    ASSERT_TRUE(bus->Write(writer, out.data(), 64, transferred, error)) << error;
    EXPECT_EQ(transferred, 64u);
    std::vector<uint8_t> atBoard(64);
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(fromPc, atBoard.data(), 64, &n, nullptr));
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(atBoard, out);

    std::vector<uint8_t> in(64, 0xFB);
    ASSERT_TRUE(WriteFile(toPc, in.data(), 64, &n, nullptr));
    std::vector<uint8_t> atPc(64);
    ASSERT_TRUE(bus->Read(reader, atPc.data(), 64, transferred, error)) << error;
    EXPECT_EQ(transferred, 64u);
    EXPECT_EQ(atPc, in);

    uint32_t cancelError = 0;
    // The earlier report was read whole, so the pipe is empty and this read has nothing to return
    // until it is cancelled.
    EXPECT_TRUE(mcu_test::CancelBlockedRead(*bus, reader, cancelError));
    EXPECT_EQ(cancelError, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    // Cancelled for good: data waiting or not, the next read fails at once.
    ASSERT_TRUE(WriteFile(toPc, in.data(), 64, &n, nullptr));
    EXPECT_FALSE(bus->Read(reader, atPc.data(), 64, transferred, error));

    bus->Close(reader);
    bus->Close(writer);
    CloseHandle(toPc);
    CloseHandle(fromPc);
}

TEST(Win32HidBus, AReadOnAVirtualDeviceBlocksUntilCancelledAndAShortOneFails) {
    const std::shared_ptr<os::HidBus> bus = os::CreateDefault<os::HidBus>();
    const std::vector<std::string> paths = VirtualInterfaces(*bus);
    ASSERT_FALSE(paths.empty()) << "Wine lists its virtual HID devices";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        uint32_t error = 0;
        const os::HidHandle reader = bus->Open(path, os::HidAccess::Read, error);
        ASSERT_NE(reader, os::kInvalidHidHandle) << error;
        // A buffer shorter than the device's input report is refused, not filled in part.
        uint8_t one = 0;
        uint32_t transferred = 7;
        EXPECT_FALSE(bus->Read(reader, &one, 1, transferred, error));
        EXPECT_EQ(error, static_cast<uint32_t>(ERROR_INVALID_USER_BUFFER));
        EXPECT_EQ(transferred, 0u);

        uint32_t cancelError = 0;
        EXPECT_TRUE(mcu_test::CancelBlockedRead(*bus, reader, cancelError));
        EXPECT_EQ(cancelError, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
        std::vector<uint8_t> report(64);
        EXPECT_FALSE(bus->Read(reader, report.data(), 64, transferred, error));
        EXPECT_EQ(error, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
        bus->Close(reader);
    }
}

// The cancel comes from a thread that gives the reader no head start: before its read is
// pending, while it starts, or after. None may be lost, or the reader would block until data
// came (for ever here), and so would the board link's stop.
TEST(Win32HidBus, ACancelWithNoHeadStartEndsTheReadUnderLoad) {
    const std::shared_ptr<os::HidBus> bus = os::CreateDefault<os::HidBus>();
    const std::vector<std::string> paths = VirtualInterfaces(*bus);
    ASSERT_FALSE(paths.empty()) << "Wine lists its virtual HID devices";
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    Load load(std::min(4u, cores));
    testing_support::Watchdog watchdog("a cancelled virtual HID read", std::chrono::seconds(10));
    constexpr int kRounds = 600;
    int aborted = 0;
    for (int round = 0; round < kRounds; ++round) {
        uint32_t error = 0;
        const os::HidHandle reader =
            bus->Open(paths[round % paths.size()], os::HidAccess::Read, error);
        ASSERT_NE(reader, os::kInvalidHidHandle) << error;
        bool failed = false;
        uint32_t readError = 0;
        std::thread blocked([&] {
            std::vector<uint8_t> report(64);
            uint32_t transferred = 0;
            failed = !bus->Read(reader, report.data(), 64, transferred, readError);
        });
        if (round % 2 == 1) {
            std::this_thread::yield();
        }
        bus->CancelRead(reader);
        blocked.join();
        watchdog.Pet();
        bus->Close(reader);
        EXPECT_TRUE(failed) << "round " << round;
        aborted += readError == ERROR_OPERATION_ABORTED ? 1 : 0;
    }
    EXPECT_EQ(aborted, kRounds);
}
