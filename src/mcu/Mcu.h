// The MCU manager with the decoding of received reports into (type, sub-code, payload).
#ifndef ORVANE_MCU_MCU_H
#define ORVANE_MCU_MCU_H

#include <functional>
#include <string>

#include "mcu/McuManager.h"

class Mcu : public McuManager {
public:
    using MessageCallback =
        std::function<void(unsigned char type, unsigned char subCode, const std::string& payload)>;

    Mcu();
    // Stops the reader while this part, which its callback reaches, still exists.
    ~Mcu();

    // The reader's report callback; the length is not needed, a report is always 64 bytes.
    void OnReceive(const char* report, unsigned int length);
    // Only while the reader does not run.
    void SetMessageCallback(MessageCallback callback) { m_messageCallback = std::move(callback); }

private:
    MessageCallback m_messageCallback;
};

#endif  // ORVANE_MCU_MCU_H
