// One opened HID interface of the board: found by vendor, product and interface tag, opened
// with separate read and write handles, moving 64-byte reports.
#ifndef ORVANE_MCU_HIDDEVICE_H
#define ORVANE_MCU_HIDDEVICE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "os/HidBus.h"

class HidDevice {
public:
    HidDevice() = default;
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    // Opens the first present interface whose path contains interfaceTag (any path when null)
    // and whose attributes carry exactly these ids. True when both handles are open.
    bool Init(uint16_t productId, uint16_t vendorId, const char* interfaceTag);
    // Blocking read of one report; 64 bytes whatever size says. 0 on failure.
    unsigned Read(void* buffer, unsigned size);
    // Writes one report; 64 bytes whatever size says. 0 on failure.
    unsigned Write(const void* report, unsigned size);
    // Makes a pending Read return (and later ones fail) until the handles are closed.
    void CancelRead();
    void Close();
    bool IsOpen() const;

private:
    void CloseHandle(std::atomic<os::HidHandle>& handle);

    // The bus the handles belong to, kept from the Init that opened them.
    std::shared_ptr<os::HidBus> m_bus;
    std::atomic<os::HidHandle> m_readHandle{os::kInvalidHidHandle};
    std::atomic<os::HidHandle> m_writeHandle{os::kInvalidHidHandle};
    std::mutex m_readMutex;
    std::mutex m_writeMutex;
};

#endif  // ORVANE_MCU_HIDDEVICE_H
