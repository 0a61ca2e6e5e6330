/*
 * Goes through the candidate ids until one opens, and prepares and writes reports to that device.
 * FindExsitTamberDev has to succeed before SendReport can deliver anything.
 */
#include "mcu/HidManager.h"

#include <algorithm>
#include <cstdio>

#include "mcu/McuReport.h"
#include "os/Clock.h"
#include "utils/Log.h"

namespace {
constexpr long kPauseMs = 50;

std::string Hex(uint16_t value) {
    // Four hex digits at most, so the text and its terminator fit.
    char text[8];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}
}  // namespace

HidManager::HidManager(const uint32_t* candidates, uint32_t count, const std::string& interfaceTag)
    : m_candidateCount(std::min(count, kMaxCandidates)), m_interfaceTag(interfaceTag) {
    std::copy(candidates, candidates + m_candidateCount, m_candidates);
}

uint32_t HidManager::FindExsitTamberDev(const std::atomic<bool>* abandon) {
    ORVANE_LOG(LogLevel::Info) << "excute !";
    for (uint32_t i = 0; i < m_candidateCount; ++i) {
        // For example, 0x12345678 splits into product 0x5678 and vendor 0x1234.
        const uint16_t productId = static_cast<uint16_t>(m_candidates[i] & 0xFFFF);
        const uint16_t vendorId = static_cast<uint16_t>(m_candidates[i] >> 16);
        if (m_device.Init(productId, vendorId, m_interfaceTag.c_str())) {
            m_vendorIdText = Hex(vendorId);
            m_productIdText = Hex(productId);
            ORVANE_LOG(LogLevel::Info) << "init one tamber hiddev success ! vid:" << m_vendorIdText
                                       << " , pid:" << m_productIdText;
            return ++m_foundCount;
        }
        os::SleepMs(kPauseMs);
        // Checked only after a failed try, so at least one candidate is tried.
        if (abandon != nullptr && abandon->load()) {
            break;
        }
    }
    return m_foundCount;
}

unsigned HidManager::SendReport(uint8_t report[64]) {
    // Computed before wrapping, so the checksum is made over the unwrapped report.
    ApplyMcuChecksum(report);
    if (m_interfaceTag != "col01") {
        WrapMcuReport(report);
    }
    os::SleepMs(kPauseMs);
    return m_device.Write(report, kMcuReportSize);
}
