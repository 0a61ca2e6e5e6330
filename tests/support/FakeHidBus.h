// An in-memory HID bus. Each interface has a device end (FakeHidEndpoint) through which a test
// or the board simulator sees what the PC wrote and queues what the PC reads. Queued reports can
// be due later on the seam's clock: a read waits for them on that clock.
#ifndef ORVANE_TESTS_FAKEHIDBUS_H
#define ORVANE_TESTS_FAKEHIDBUS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/Clock.h"
#include "os/HidBus.h"

namespace testing_support {

constexpr uint32_t kFakeNotConnected = 1167;  // the error of I/O on an unplugged device
constexpr uint32_t kFakeAccessDenied = 5;
constexpr uint32_t kFakeCancelled = 995;

struct FakeWrite {
    std::vector<uint8_t> bytes;
    os::Clock::TimePoint at;
};

class FakeHidEndpoint {
public:
    FakeHidEndpoint(std::string path, uint16_t vendorId, uint16_t productId);

    const std::string& Path() const { return m_path; }
    uint16_t VendorId() const { return m_vendorId; }
    uint16_t ProductId() const { return m_productId; }

    // What the interface refuses, to reach each way an open can fail.
    bool failProbe = false;
    bool failAttributes = false;
    bool failReadOpen = false;
    bool failWriteOpen = false;

    // Queues an input report; the PC reads it once the clock reaches now + delay.
    void Deliver(std::vector<uint8_t> report,
                 os::Clock::Duration delay = os::Clock::Duration::zero());
    // Called (outside the bus lock) with every report the PC writes.
    void OnWrite(std::function<void(const std::vector<uint8_t>&)> handler);
    // Reads and writes fail from now on, a pending read included; the interface is not listed.
    void Unplug();
    bool Unplugged() const;

    std::vector<FakeWrite> Writes() const;
    int OpenHandles() const;
    int ReadsStarted() const;
    // Reads cancelled so far (pending or not).
    int Cancels() const;
    // Real-time bounded waits for the PC's side to get somewhere. A write counts once the
    // handler has seen it.
    bool WaitForWrites(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A read is waiting with nothing left to deliver: every queued report has been consumed
    // and the reader has come back for more.
    bool WaitForIdleReader(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    friend class FakeHidBus;
    struct Pending {
        std::vector<uint8_t> bytes;
        os::Clock::TimePoint due;
    };

    const std::string m_path;
    const uint16_t m_vendorId;
    const uint16_t m_productId;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Pending> m_inbound;
    std::vector<FakeWrite> m_writes;
    std::function<void(const std::vector<uint8_t>&)> m_writeHandler;
    bool m_unplugged = false;
    int m_openHandles = 0;
    int m_readsStarted = 0;
    int m_idleReaders = 0;
    int m_cancels = 0;
    size_t m_handledWrites = 0;  // writes whose handler has returned
    int m_handlersRunning = 0;   // write handlers called and not yet returned
};

class FakeHidBus : public os::HidBus {
public:
    std::shared_ptr<FakeHidEndpoint> AddInterface(const std::string& path, uint16_t vendorId,
                                                  uint16_t productId);
    // A board-like path: \\?\hid#vid_xxxx&pid_xxxx<tags>#7&1a2b3c4d&0&0000#{hid class}.
    static std::string PathFor(uint16_t vendorId, uint16_t productId, const std::string& tags);
    int Enumerations() const;

    std::vector<std::string> EnumerateInterfaces() override;
    os::HidHandle Open(const std::string& path, os::HidAccess access, uint32_t& error) override;
    bool GetAttributes(os::HidHandle handle, os::HidAttributes& out) override;
    void Close(os::HidHandle handle) override;
    bool Read(os::HidHandle handle, uint8_t* buffer, uint32_t size, uint32_t& transferred,
              uint32_t& error) override;
    bool Write(os::HidHandle handle, const uint8_t* data, uint32_t size, uint32_t& transferred,
               uint32_t& error) override;
    void CancelRead(os::HidHandle handle) override;

private:
    struct OpenHandle {
        std::shared_ptr<FakeHidEndpoint> endpoint;
        os::HidAccess access;
        // Shared with the endpoint's lock: a cancel is seen by the read waiting there.
        std::shared_ptr<bool> cancelled;
    };
    bool FindHandle(os::HidHandle handle, OpenHandle& out) const;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeHidEndpoint>> m_interfaces;
    std::map<os::HidHandle, OpenHandle> m_handles;
    os::HidHandle m_nextHandle = 100;
    int m_enumerations = 0;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_FAKEHIDBUS_H
