// Where each kind of board answer goes: one atomic plain function pointer per kind, written by
// the request loop when it sends a request and read by the reader thread once per message.
// A slot keeps its function until it is replaced.
#ifndef ORVANE_MCU_MCUANSWERSLOTS_H
#define ORVANE_MCU_MCUANSWERSLOTS_H

#include <atomic>

using McuFlagAnswer = void (*)(bool value);
using McuValueAnswer = void (*)(int value);
using McuTextAnswer = void (*)(const char* data, int length);
using McuListAnswer = void (*)(const char* data, int length, char delimiter);

struct McuAnswerSlots {
    std::atomic<McuFlagAnswer> boardName{nullptr};
    std::atomic<McuTextAnswer> ip{nullptr};
    std::atomic<McuTextAnswer> ssid{nullptr};
    std::atomic<McuListAnswer> macList{nullptr};
    std::atomic<McuValueAnswer> networkType{nullptr};
    std::atomic<McuValueAnswer> networkState{nullptr};
    std::atomic<McuValueAnswer> wolState{nullptr};
    std::atomic<McuTextAnswer> wolMac{nullptr};
};

#endif  // ORVANE_MCU_MCUANSWERSLOTS_H
