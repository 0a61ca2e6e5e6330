// The 64-byte report both sides of the board MCU link exchange: the plain form (report id 0xFB,
// message type, sub-code, payload length, reserved byte, payload), its checksum, the wrapped
// form most board interfaces expect, and the request builder and decoder built on them.
#ifndef ORVANE_MCU_MCUREPORT_H
#define ORVANE_MCU_MCUREPORT_H

#include <array>
#include <cstdint>
#include <string>

constexpr unsigned kMcuReportSize = 64;
constexpr uint8_t kMcuReportId = 0xFB;
constexpr uint8_t kMcuWrappedId = 0xFC;
constexpr unsigned kMcuPayloadOffset = 5;
constexpr unsigned kMcuMaxPayload = kMcuReportSize - kMcuPayloadOffset;  // 59

using McuReport = std::array<uint8_t, kMcuReportSize>;

// Byte 1 of a report.
enum class McuMsgType : uint8_t {
    WolMac = 45,
    BoardId = 48,
    Net = 52,
    Wol = 53,
};

// Byte 2 of a report: the operation within its message type. An answer carries the sub-code of
// its request plus one.
namespace McuSubCode {
constexpr uint8_t kNetStatus = 1;  // board to PC; value 1 asks for kNetFollowUp
constexpr uint8_t kNetFollowUp = 2;
constexpr uint8_t kNetFollowUpAnswer = 3;
constexpr uint8_t kNetworkType = 6;
constexpr uint8_t kNetworkState = 8;
constexpr uint8_t kBoardName = 12;
constexpr uint8_t kIp = 16;
constexpr uint8_t kSsid = 22;
constexpr uint8_t kMacList = 28;
constexpr uint8_t kWolSet = 1;
constexpr uint8_t kWolState = 3;
constexpr uint8_t kWolMac = 0;
constexpr uint8_t AnswerTo(uint8_t request) {
    return static_cast<uint8_t>(request + 1);
}
}  // namespace McuSubCode

struct McuMessage {
    uint8_t type = 0;
    uint8_t subCode = 0;
    std::string payload;
};

// A zeroed plain report with the header and payload filled in; a payload longer than a report
// holds is cut to kMcuMaxPayload bytes.
McuReport BuildMcuRequest(McuMsgType type, uint8_t subCode, const uint8_t* payload = nullptr,
                          unsigned payloadLength = 0);

// Sets the report id and puts the sum of bytes 0..62 into byte 63.
void ApplyMcuChecksum(uint8_t* report);
// True when byte 63 is the sum of bytes 0..62.
bool HasValidMcuChecksum(const uint8_t* report);

// Plain to wrapped, in place: plain bytes 0..58 move behind the 5-byte prefix FC A5 05 3B 00.
void WrapMcuReport(uint8_t* report);
// Wrapped to plain, in place, as the reader does on every report: bytes 5..62 move to 0..57;
// the tail keeps what was there. A report that is not wrapped is left alone.
void UnwrapMcuReport(uint8_t* report);

// (type, sub-code, payload) of a plain report; a null report reads as 64 zero bytes, and a
// length byte above 59 is taken as 59 so nothing past the report is read.
McuMessage DecodeMcuReport(const uint8_t* report);

#endif  // ORVANE_MCU_MCUREPORT_H
