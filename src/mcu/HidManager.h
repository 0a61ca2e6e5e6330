// One search for the board among a list of (product id, vendor id) candidates on an interface
// tag, and the framing of every report sent to the device it found.
#ifndef ORVANE_MCU_HIDMANAGER_H
#define ORVANE_MCU_HIDMANAGER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "mcu/HidDevice.h"

// A candidate: product id in the low 16 bits, vendor id in the high 16 bits.
constexpr uint32_t HidCandidate(uint16_t vendorId, uint16_t productId) {
    return (static_cast<uint32_t>(vendorId) << 16) | productId;
}

class HidManager {
public:
    static constexpr uint32_t kMaxCandidates = 200;

    // Copies at most kMaxCandidates entries.
    HidManager(const uint32_t* candidates, uint32_t count, const std::string& interfaceTag);

    // Tries the candidates in order and opens the first one present; the found count after the
    // attempt (non-zero when a device is open). The search ends early once *abandon is set.
    uint32_t FindExsitTamberDev(const std::atomic<bool>* abandon = nullptr);
    // Checksums the report in place, wraps it unless the interface is "col01", pauses 50 ms and
    // writes it; 64 on success, 0 on failure.
    unsigned SendReport(uint8_t report[64]);

    HidDevice& Device() { return m_device; }
    void ResetFoundCount() { m_foundCount = 0; }
    const std::string& VendorIdText() const { return m_vendorIdText; }
    const std::string& ProductIdText() const { return m_productIdText; }

private:
    uint32_t m_candidateCount;
    uint32_t m_foundCount = 0;
    uint32_t m_candidates[kMaxCandidates] = {};
    std::string m_interfaceTag;
    std::string m_vendorIdText;
    std::string m_productIdText;
    HidDevice m_device;
};

#endif  // ORVANE_MCU_HIDMANAGER_H
