// Thread message queues and thread timers, in the shape of the Windows thread message queue:
// the MCU request loop and the service loop post to a thread, get, dispatch and quit, and arm
// one-shot-or-periodic timers whose procedure runs on the thread that armed them, inside
// DispatchMessage. Device notifications (os/DeviceNotifications.h) reach their observer through
// the same loop. Win32: the real queue, SetTimer/KillTimer, DispatchMessageW. Linux: a queue of
// our own, with timers on the seam's clock (os::Clock).
#ifndef ORVANE_OS_MESSAGEQUEUE_H
#define ORVANE_OS_MESSAGEQUEUE_H

#include <cstdint>

#include "os/Platform.h"

namespace os {

using ThreadId = uint32_t;  // 0 is never a valid thread id
using TimerId = uint64_t;   // 0 is never a valid timer id

constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmTimer = 0x0113;  // 275
constexpr uint32_t kWmApp = 0x8000;

struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // Set for kWmTimer: the timer that fired; DispatchMessage runs its procedure.
    TimerId timerId = 0;
    // The backend's own delivery target, 0 for a thread message: the hidden window of the device
    // notifications (Win32), a queued device change (Linux). DispatchMessage delivers it.
    uintptr_t target = 0;
};

// Runs on the thread that armed the timer, from DispatchMessage. Like a Windows timer, it keeps
// firing every period until killed.
using TimerProc = void (*)(TimerId timerId);

class MessageQueue {
public:
    virtual ~MessageQueue() = default;

    virtual ThreadId CurrentThreadId() = 0;
    // Makes sure the calling thread has a queue, so posts made from now on are not lost.
    virtual void EnsureQueue() = 0;
    // False when the thread has no queue (never made one, or has ended).
    virtual bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) = 0;
    // Blocks for the next message of the calling thread's queue (timers included). Returns
    // false on kWmQuit (the message is still filled in), true otherwise.
    virtual bool GetMessage(Message& out) = 0;
    // Runs the timer procedure of a kWmTimer message; a message with a target goes to it.
    virtual void DispatchMessage(const Message& message) = 0;
    // Arms a timer of the calling thread; 0 on failure.
    virtual TimerId SetTimer(uint32_t elapseMs, TimerProc proc) = 0;
    // Kills a timer of the calling thread. A killed timer's procedure does not run afterwards.
    virtual bool KillTimer(TimerId timer) = 0;
    // Posts kWmQuit to the calling thread's own queue.
    virtual void PostQuitMessage(int exitCode) = 0;
};

template <>
std::shared_ptr<MessageQueue> CreateDefault<MessageQueue>();

}  // namespace os

#endif  // ORVANE_OS_MESSAGEQUEUE_H
