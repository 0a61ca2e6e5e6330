/*
 * Builds, checks and unpacks 64-byte reports, keeping no state between calls. A plain report takes
 * its checksum before it is wrapped, because ApplyMcuChecksum writes the plain id over byte 0. A
 * wrapped one must be unwrapped before DecodeMcuReport, which reads the fields at their plain
 * offsets.
 */
#include "mcu/McuReport.h"

#include <cstring>

namespace {
constexpr uint8_t kWrapPrefix[kMcuPayloadOffset] = {kMcuWrappedId, 0xA5, 0x05, kMcuMaxPayload,
                                                    0x00};

uint8_t SumOfBody(const uint8_t* report) {
    unsigned sum = 0;
    for (unsigned i = 0; i < kMcuReportSize - 1; ++i) {
        sum += report[i];
    }
    // Only the low 8 bits count: a sum of 300 gives 44.
    return static_cast<uint8_t>(sum);
}
}  // namespace

McuReport BuildMcuRequest(McuMsgType type, uint8_t subCode, const uint8_t* payload,
                          unsigned payloadLength) {
    McuReport report{};
    // A null payload forces length 0, so byte 3 matches what is copied.
    if (payload == nullptr) {
        payloadLength = 0;
    } else if (payloadLength > kMcuMaxPayload) {
        payloadLength = kMcuMaxPayload;
    }
    report[0] = kMcuReportId;
    report[1] = static_cast<uint8_t>(type);
    report[2] = subCode;
    report[3] = static_cast<uint8_t>(payloadLength);
    if (payloadLength > 0) {
        std::memcpy(report.data() + kMcuPayloadOffset, payload, payloadLength);
    }
    return report;
}

void ApplyMcuChecksum(uint8_t* report) {
    // The sum covers byte 0, so the id goes in first.
    report[0] = kMcuReportId;
    report[kMcuReportSize - 1] = SumOfBody(report);
}

bool HasValidMcuChecksum(const uint8_t* report) {
    return report[kMcuReportSize - 1] == SumOfBody(report);
}

void WrapMcuReport(uint8_t* report) {
    // The ranges overlap, hence memmove; plain bytes 59..63, the checksum among them, are not
    // carried over.
    std::memmove(report + kMcuPayloadOffset, report, kMcuMaxPayload);
    std::memcpy(report, kWrapPrefix, sizeof(kWrapPrefix));
}

void UnwrapMcuReport(uint8_t* report) {
    if (report[0] == kMcuWrappedId) {
        std::memmove(report, report + kMcuPayloadOffset, kMcuReportSize - kMcuPayloadOffset - 1);
    }
}

McuMessage DecodeMcuReport(const uint8_t* report) {
    McuReport copy{};
    if (report != nullptr) {
        std::memcpy(copy.data(), report, kMcuReportSize);
    }
    McuMessage message;
    message.type = copy[1];
    message.subCode = copy[2];
    const unsigned length = copy[3] > kMcuMaxPayload ? kMcuMaxPayload : copy[3];
    message.payload.assign(reinterpret_cast<const char*>(copy.data()) + kMcuPayloadOffset, length);
    return message;
}
