/*
 * Runs the requests to the board on one thread with a message queue and gives those that expect an
 * answer a time-out. Other threads post a message with the relay function in wParam and the
 * seconds in lParam; HandleRequest arms a timer, stores the relay in the answer slots and sends
 * the report. The request then ends with an answer, whose receiver calls KillRequestTimer, or in
 * gTimeout, which calls the same relay with a failure value. Both sides take the timer id
 * atomically, and whichever swaps it to 0 first owns that timer.
 */
#include "mcu/McuMsgLoop.h"

#include <chrono>
#include <cstdio>

#include "mcu/McuHandler.h"
#include "mcu/McuReport.h"
#include "os/Clock.h"
#include "utils/Log.h"

namespace {

// Asks the loop thread to kill one of its timers; wParam is the timer id.
constexpr uint32_t kMsgKillTimer = os::kWmApp + 1;
constexpr long kReadyWaitMs = 3000;

// The loop running on this thread, for the timer procedure, which has no other context.
thread_local McuMsgLoop* t_loop = nullptr;

struct RequestKind {
    uint32_t message;
    McuMsgType type;
    uint8_t subCode;
    void (*storeRelay)(McuAnswerSlots& slots, uintptr_t relay);
};

// The relay travels as an integer, so the compiler cannot check it: its signature must be the one
// the slot's type names, or the later call is undefined.
template <class Fn>
void Store(std::atomic<Fn>& slot, uintptr_t relay) {
    slot = reinterpret_cast<Fn>(relay);
}

const RequestKind kRequests[] = {
    {MCU_MSG_CHECK_BOARD, McuMsgType::Net, McuSubCode::kBoardName,
     [](McuAnswerSlots& s, uintptr_t r) { Store(s.boardName, r); }},
    {MCU_MSG_REQUEST_IP, McuMsgType::Net, McuSubCode::kIp,
     [](McuAnswerSlots& s, uintptr_t r) { Store(s.ip, r); }},
    {MCU_MSG_REQUEST_SSID, McuMsgType::Net, McuSubCode::kSsid,
     [](McuAnswerSlots& s, uintptr_t r) { Store(s.ssid, r); }},
    {MCU_MSG_REQUEST_MAC, McuMsgType::Net, McuSubCode::kMacList,
     [](McuAnswerSlots& s, uintptr_t r) { Store(s.macList, r); }},
    {MCU_MSG_REQUEST_NETWORK_TYPE, McuMsgType::Net, McuSubCode::kNetworkType,
     [](McuAnswerSlots& s, uintptr_t r) { Store(s.networkType, r); }},
    {MCU_MSG_REQUEST_NETWORK_STATE, McuMsgType::Net, McuSubCode::kNetworkState,
     [](McuAnswerSlots& s, uintptr_t r) { Store(s.networkState, r); }},
    {MCU_MSG_REQUEST_WOL_STATE, McuMsgType::Wol, McuSubCode::kWolState,
     [](McuAnswerSlots& s, uintptr_t r) { Store(s.wolState, r); }},
    {MCU_MSG_REQUEST_WOL_MAC, McuMsgType::WolMac, McuSubCode::kWolMac,
     [](McuAnswerSlots& s, uintptr_t r) { Store(s.wolMac, r); }},
};

const RequestKind* FindRequest(uint32_t message) {
    for (const RequestKind& kind : kRequests) {
        if (kind.message == message) {
            return &kind;
        }
    }
    return nullptr;
}

// The report to the board; 0 when there is no open device.
unsigned Send(McuReport report) {
    const std::shared_ptr<HidManager> manager = McuHandler::GetInstance().GetMcu().GetHidManager();
    return manager ? manager->SendReport(report.data()) : 0;
}

}  // namespace

McuMsgLoop::McuMsgLoop() : m_queue(os::Get<os::MessageQueue>()) {
    for (auto& timer : m_requestTimers) {
        timer = 0;
    }
}

McuMsgLoop::~McuMsgLoop() {
    Stop();
}

void McuMsgLoop::Start() {
    {
        std::lock_guard<std::mutex> lock(m_readyMutex);
        m_ready = false;
    }
    OrvaneUtils::Thread::Start();
    std::unique_lock<std::mutex> lock(m_readyMutex);
    // A post made before the loop thread has stored its id would fail, so the caller waits for the
    // thread, but no longer than 3000 ms; after that Start returns all the same.
    os::Get<os::Clock>()->WaitFor(lock, m_readyChanged, std::chrono::milliseconds(kReadyWaitMs),
                                  [this] { return m_ready; });
}

void McuMsgLoop::Stop() {
    if (m_running) {
        // The quit must reach the thread's queue, which exists once the thread is ready.
        std::unique_lock<std::mutex> lock(m_readyMutex);
        m_readyChanged.wait(lock, [this] { return m_ready || !m_running; });
        lock.unlock();
        Post(MCU_MSG_QUIT, 0, 0);
    }
    OrvaneUtils::Thread::Stop();
}

void McuMsgLoop::WorkingFunc() {
    t_loop = this;
    // The id and the queue both come before m_ready, because Start and Stop take that flag to mean
    // that a posted message can arrive.
    m_loopThreadId = m_queue->CurrentThreadId();
    m_queue->EnsureQueue();
    {
        std::lock_guard<std::mutex> lock(m_readyMutex);
        m_ready = true;
    }
    m_readyChanged.notify_all();

    os::Message msg;
    while (m_queue->GetMessage(msg) && msg.message != MCU_MSG_QUIT) {
        if (msg.message == os::kWmTimer) {
            m_queue->DispatchMessage(msg);
        } else if (msg.message == kMsgKillTimer) {
            m_queue->KillTimer(static_cast<os::TimerId>(msg.wParam));
        } else {
            HandleRequest(msg);
        }
    }
    // Armed requests end with the loop, without a time-out.
    for (auto& timer : m_requestTimers) {
        if (const os::TimerId id = timer.exchange(0)) {
            m_queue->KillTimer(id);
        }
    }
    m_loopThreadId = 0;
    t_loop = nullptr;
}

void McuMsgLoop::HandleRequest(const os::Message& msg) {
    if (msg.message == MCU_MSG_OPEN_WOL || msg.message == MCU_MSG_CLOSE_WOL) {
        const uint8_t on = msg.message == MCU_MSG_OPEN_WOL ? 1 : 0;
        Send(BuildMcuRequest(McuMsgType::Wol, McuSubCode::kWolSet, &on, 1));
        return;
    }
    const RequestKind* kind = FindRequest(msg.message);
    if (kind == nullptr) {
        return;
    }
    const unsigned slot = McuRequestSlot(msg.message);
    // A request still armed from before gives way to this one.
    if (const os::TimerId earlier = m_requestTimers[slot].exchange(0)) {
        m_queue->KillTimer(earlier);
    }
    const long seconds = msg.lParam > 0 ? static_cast<long>(msg.lParam) : 0;
    // Seconds become milliseconds, 5 giving 5000. The timer can be armed before the relay is
    // stored because it fires through DispatchMessage on this same thread, after this method has
    // returned.
    m_requestTimers[slot] = m_queue->SetTimer(static_cast<uint32_t>(seconds * 1000), &gTimeout);
    // The relay and the list discard come before the send, since the answer can reach the reader
    // thread at once and would otherwise meet the previous relay or the remains of an earlier
    // list.
    kind->storeRelay(McuHandler::GetInstance().AnswerSlots(), msg.wParam);
    if (msg.message == MCU_MSG_REQUEST_MAC) {
        McuDiscardMacList();
    }
    // A failed send is not reported to the relay here: the timer stays armed, and the relay gets
    // its failure value from the time-out.
    const unsigned sent = Send(BuildMcuRequest(kind->type, kind->subCode));
    if (msg.message == MCU_MSG_CHECK_BOARD && sent != kMcuReportSize) {
        std::printf("Send mcu command failed\n");
    }
}

bool McuMsgLoop::OnLoopThread() {
    const os::ThreadId loop = m_loopThreadId.load();
    return loop != 0 && m_queue->CurrentThreadId() == loop;
}

void McuMsgLoop::KillRequestTimer(unsigned slot) {
    if (slot >= kMcuRequestSlots) {
        return;
    }
    const os::TimerId timer = m_requestTimers[slot].exchange(0);
    if (timer == 0) {
        return;
    }
    // A thread timer can be killed only by the thread that set it, so other threads pass the id to
    // the loop as a message.
    if (OnLoopThread()) {
        m_queue->KillTimer(timer);
    } else {
        Post(kMsgKillTimer, static_cast<uintptr_t>(timer), 0);
    }
}

bool McuMsgLoop::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const os::ThreadId loop = m_loopThreadId.load();
    return loop != 0 && m_queue->PostThreadMessage(loop, message, wParam, lParam);
}

os::TimerId McuMsgLoop::RequestTimer(unsigned slot) const {
    return slot < kMcuRequestSlots ? m_requestTimers[slot].load() : 0;
}

// With timer 42 in slot 3, the swap sets that slot to 0 and hands back 3. If an answer has emptied
// the slot, or a newer request has put 43 there, nothing matches and the late firing is ignored.
bool McuMsgLoop::ClaimTimedOutSlot(os::TimerId timer, unsigned& slot) {
    // Timers fire until killed; whatever fires, it fires once for its request.
    m_queue->KillTimer(timer);
    for (unsigned s = 0; s < kMcuRequestSlots; ++s) {
        // Set anew for each slot, because a failed compare_exchange_strong overwrites it with the
        // slot's value. The test for 0 below keeps idle slots from matching.
        os::TimerId expected = timer;
        if (timer != 0 && m_requestTimers[s].compare_exchange_strong(expected, 0)) {
            slot = s;
            return true;
        }
    }
    return false;
}

void gTimeout(os::TimerId timerId) {
    McuMsgLoop* loop = t_loop;
    unsigned slot = 0;
    if (loop == nullptr || !loop->ClaimTimedOutSlot(timerId, slot)) {
        return;
    }
    McuAnswerSlots& answers = McuHandler::GetInstance().AnswerSlots();
    // Adding MCU_MSG_CHECK_BOARD turns the slot back into its message, so slot 0 is the board
    // check. The relay stays in its answer slot, and an answer that arrives later still calls it.
    switch (slot + MCU_MSG_CHECK_BOARD) {
        case MCU_MSG_CHECK_BOARD:
            if (McuFlagAnswer relay = answers.boardName.load()) {
                relay(false);
            }
            ORVANE_LOG(LogLevel::Warning) << "Check board timeout";
            break;
        case MCU_MSG_REQUEST_IP:
            if (McuTextAnswer relay = answers.ip.load()) {
                relay(nullptr, 0);
            }
            break;
        case MCU_MSG_REQUEST_SSID:
            if (McuTextAnswer relay = answers.ssid.load()) {
                relay(nullptr, 0);
            }
            ORVANE_LOG(LogLevel::Warning) << "Request ssid timeout";
            break;
        case MCU_MSG_REQUEST_MAC:
            if (McuListAnswer relay = answers.macList.load()) {
                relay(nullptr, 0, ';');
            }
            break;
        case MCU_MSG_REQUEST_NETWORK_TYPE:
            if (McuValueAnswer relay = answers.networkType.load()) {
                relay(-1);
            }
            break;
        case MCU_MSG_REQUEST_NETWORK_STATE:
            if (McuValueAnswer relay = answers.networkState.load()) {
                // The value -1 cannot be mistaken for an answer, as only states 0 to 3 are passed
                // on from the board.
                relay(-1);
            }
            break;
        case MCU_MSG_REQUEST_WOL_STATE:
            ORVANE_LOG(LogLevel::Warning) << "Request wol state timeout";
            if (McuValueAnswer relay = answers.wolState.load()) {
                relay(-1);
            }
            break;
        case MCU_MSG_REQUEST_WOL_MAC:
            ORVANE_LOG(LogLevel::Warning) << "Request wol mac timeout";
            if (McuTextAnswer relay = answers.wolMac.load()) {
                relay(nullptr, 0);
            }
            break;
        default:
            break;
    }
}
