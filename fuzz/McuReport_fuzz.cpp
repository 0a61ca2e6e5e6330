// Everything the board sends: each 64 bytes of the input is one report as the reader gets it,
// unwrapped, decoded and handled as the reader thread would; the same bytes also go to the
// MAC-list parser as a payload of their own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mcu/McuHandler.h"
#include "mcu/McuReport.h"

namespace {

void TakeFlag(bool) {}
void TakeValue(int) {}
void TakeText(const char* data, int length) {
    if (length < 0 || (length > 0 && data == nullptr) ||
        length > static_cast<int>(kMcuMaxPayload)) {
        __builtin_trap();
    }
}
void TakeList(const char* data, int length, char delimiter) {
    if (length <= 0 || data == nullptr || data[length - 1] != delimiter) {
        __builtin_trap();
    }
}

McuHandler& Handler() {
    static McuHandler& handler = []() -> McuHandler& {
        McuHandler& h = McuHandler::GetInstance();
        McuAnswerSlots& slots = h.AnswerSlots();
        slots.boardName = &TakeFlag;
        slots.ip = &TakeText;
        slots.ssid = &TakeText;
        slots.macList = &TakeList;
        slots.networkType = &TakeValue;
        slots.networkState = &TakeValue;
        slots.wolState = &TakeValue;
        slots.wolMac = &TakeText;
        return h;
    }();
    return handler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    McuHandler& handler = Handler();
    for (size_t offset = 0; offset < size; offset += kMcuReportSize) {
        const size_t n = size - offset < kMcuReportSize ? size - offset : kMcuReportSize;
        McuReport report{};
        std::memcpy(report.data(), data + offset, n);
        UnwrapMcuReport(report.data());
        if (report[0] == kMcuReportId) {
            const McuMessage message = DecodeMcuReport(report.data());
            if (message.payload.size() > kMcuMaxPayload) {
                __builtin_trap();
            }
            handler.OnMcuMessage(message.type, message.subCode, message.payload);
        }
        if (ParseMacList(std::string(reinterpret_cast<const char*>(data + offset), n))) {
            const std::string list = McuTakeMacList();
            if (list.empty() || list.back() != ';') {
                __builtin_trap();
            }
        }
    }
    // Each input starts from an empty list.
    McuDiscardMacList();
    return 0;
}
