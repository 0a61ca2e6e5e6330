// The thread that sends every request to the board: one thread message per request, one timer
// per request slot, and the time-out procedure gTimeout when the board does not answer in time.
#ifndef ORVANE_MCU_MCUMSGLOOP_H
#define ORVANE_MCU_MCUMSGLOOP_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "os/MessageQueue.h"
#include "utils/Thread.h"

// Thread messages of the loop; wParam carries the answer relay, lParam the time-out in seconds.
// The request slot of a message is its value minus MCU_MSG_CHECK_BOARD.
enum McuThreadMessage : uint32_t {
    MCU_MSG_QUIT = 1025,
    MCU_MSG_CHECK_BOARD = 1026,
    MCU_MSG_REQUEST_IP = 1027,
    MCU_MSG_REQUEST_SSID = 1028,
    MCU_MSG_REQUEST_MAC = 1029,
    MCU_MSG_REQUEST_NETWORK_TYPE = 1036,
    MCU_MSG_REQUEST_NETWORK_STATE = 1037,
    MCU_MSG_REQUEST_WOL_STATE = 1038,
    MCU_MSG_OPEN_WOL = 1039,
    MCU_MSG_CLOSE_WOL = 1040,
    MCU_MSG_REQUEST_WOL_MAC = 1041,
};

constexpr unsigned kMcuRequestSlots = 32;
constexpr long kMcuRequestTimeoutSeconds = 5;

constexpr unsigned McuRequestSlot(uint32_t message) {
    return message - MCU_MSG_CHECK_BOARD;
}

class McuMsgLoop final : public OrvaneUtils::Thread {
public:
    McuMsgLoop();
    ~McuMsgLoop();

    // Starts the thread and waits (at most 3000 ms) until it takes messages.
    void Start() override;
    // Ends the loop with MCU_MSG_QUIT and joins it; armed requests get no time-out.
    void Stop() override;
    void WorkingFunc() override;

    void HandleRequest(const os::Message& msg);
    // Disarms the slot's time-out; any thread. A thread timer can only be killed on its own
    // thread, so from elsewhere the slot is cleared at once (a late firing then matches nothing)
    // and the loop thread is asked to kill the timer.
    void KillRequestTimer(unsigned slot);

    // Posts to the loop thread; false when it does not take messages.
    bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    os::TimerId RequestTimer(unsigned slot) const;

    // For gTimeout on the loop thread: disarms and gives the slot the timer belongs to.
    bool ClaimTimedOutSlot(os::TimerId timer, unsigned& slot);

private:
    bool OnLoopThread();

    std::atomic<os::TimerId> m_requestTimers[kMcuRequestSlots];
    std::atomic<os::ThreadId> m_loopThreadId{0};
    std::mutex m_readyMutex;
    std::condition_variable m_readyChanged;
    bool m_ready = false;
    std::shared_ptr<os::MessageQueue> m_queue;
};

// The timer procedure of every request timer; runs on the loop thread.
void gTimeout(os::TimerId timerId);

#endif  // ORVANE_MCU_MCUMSGLOOP_H
