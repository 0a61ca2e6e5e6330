/*
 * Decodes each report the reader delivers and passes its type, sub-code and payload to the message
 * callback, if one is set.
 */
#include "mcu/Mcu.h"

#include "mcu/McuReport.h"

Mcu::Mcu() {
    SetReportCallback(
        [this](const char* report, unsigned int length) { OnReceive(report, length); });
}

Mcu::~Mcu() {
    Stop();
}

void Mcu::OnReceive(const char* report, unsigned int) {
    const McuMessage message = DecodeMcuReport(reinterpret_cast<const uint8_t*>(report));
    if (m_messageCallback) {
        m_messageCallback(message.type, message.subCode, message.payload);
    }
}
