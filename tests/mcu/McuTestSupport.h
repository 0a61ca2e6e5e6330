// Shared pieces of the MCU link tests: a clock whose sleeps pass at once, a fake HID bus
// installed for the test, board interfaces with a simulator behind them, a bounded poll and a
// read cancelled while it blocks.
#ifndef ORVANE_TESTS_MCU_MCUTESTSUPPORT_H
#define ORVANE_TESTS_MCU_MCUTESTSUPPORT_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mcu/McuAnswerSlots.h"
#include "os/HidBus.h"
#include "os/Platform.h"
#include "support/BoardSimulator.h"
#include "support/FakeHidBus.h"
#include "support/ManualClock.h"
#include "support/PollUntil.h"

namespace mcu_test {

using namespace std::chrono_literals;

// A manual clock on which a sleep moves time forward by its own length at once, so the fixed
// pauses of the link (50 ms before a write, 1 ms after a read) cost nothing and still show in
// the clock's time. Timed waits wait for time to be moved, as on the manual clock.
class SleepAdvancingClock : public testing_support::ManualClock {
public:
    void SleepFor(Duration duration) override {
        {
            std::lock_guard<std::mutex> lock(m_sleepMutex);
            m_sleeps.push_back(duration);
        }
        if (m_holdSleeps) {
            ManualClock::SleepFor(duration);
        } else {
            Advance(duration);
        }
    }
    // While held, a sleep waits for the test to move the clock, as on the manual clock.
    void HoldSleeps(bool hold) { m_holdSleeps = hold; }
    std::vector<Duration> Sleeps() const {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        return m_sleeps;
    }
    size_t CountSleeps(Duration duration) const {
        size_t n = 0;
        for (Duration d : Sleeps()) {
            n += d == duration ? 1 : 0;
        }
        return n;
    }

private:
    mutable std::mutex m_sleepMutex;
    std::vector<Duration> m_sleeps;
    std::atomic<bool> m_holdSleeps{false};
};

// Installs the clock and a fake HID bus for a test's lifetime.
class FakeBoardWorld {
public:
    FakeBoardWorld()
        : clock(std::make_shared<SleepAdvancingClock>()),
          bus(std::make_shared<testing_support::FakeHidBus>()),
          m_clockOverride(clock),
          m_busOverride(bus) {}

    std::shared_ptr<testing_support::FakeHidEndpoint> AddInterface(uint16_t vendorId,
                                                                   uint16_t productId,
                                                                   const std::string& tags) {
        return bus->AddInterface(testing_support::FakeHidBus::PathFor(vendorId, productId, tags),
                                 vendorId, productId);
    }

    std::shared_ptr<SleepAdvancingClock> clock;
    std::shared_ptr<testing_support::FakeHidBus> bus;

private:
    os::ScopedOverride<os::Clock> m_clockOverride;
    os::ScopedOverride<os::HidBus> m_busOverride;
};

// Empties every answer slot of the process-wide handler's kind.
inline void ClearAnswerSlots(McuAnswerSlots& slots) {
    slots.boardName = nullptr;
    slots.ip = nullptr;
    slots.ssid = nullptr;
    slots.macList = nullptr;
    slots.networkType = nullptr;
    slots.networkState = nullptr;
    slots.wolState = nullptr;
    slots.wolMac = nullptr;
}

// Polls (in real time, bounded) until the condition holds; only the latency of noticing depends
// on the polling, never a result.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return testing_support::PollUntil(condition, limit);
}

// A read with nothing to read, cancelled from another thread after a moment: true when it failed
// then, with the error it failed with.
inline bool CancelBlockedRead(os::HidBus& bus, os::HidHandle reader, uint32_t& error) {
    std::vector<uint8_t> buffer(64);
    bool failed = false;
    std::thread blocked([&] {
        uint32_t transferred = 0;
        failed = !bus.Read(reader, buffer.data(), 64, transferred, error);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus.CancelRead(reader);
    blocked.join();
    return failed;
}

}  // namespace mcu_test

#endif  // ORVANE_TESTS_MCU_MCUTESTSUPPORT_H
