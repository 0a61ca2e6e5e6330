// The wrapper's state is one leaked instance: answers may still arrive on the link's threads
// while the process exits, and nothing here may be torn down under them.
#include "mcu/McuHandlerWrap.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "mcu/McuAnswerSlots.h"
#include "mcu/McuHandler.h"
#include "mcu/McuMsgLoop.h"
#include "mcu/McuStartupThread.h"
#include "utils/Log.h"

namespace {

struct WrapState {
    std::mutex McuWrapMutex;
    std::atomic<bool> McuLinkStarted{false};
    std::atomic<bool> McuLinkStarting{false};
    std::shared_ptr<McuMsgLoop> requestLoop;
    std::shared_ptr<McuStartupThread> startupThread;
    McuServiceCallbacks service;

    // The service callback the next answer (or time-out) of each kind goes to.
    std::atomic<void (*)(bool)> startup{nullptr};
    std::atomic<McuFlagAnswer> boardCheck{nullptr};
    std::atomic<McuTextAnswer> ip{nullptr};
    std::atomic<McuTextAnswer> ssid{nullptr};
    std::atomic<McuListAnswer> mac{nullptr};
    std::atomic<McuValueAnswer> networkType{nullptr};
    std::atomic<McuValueAnswer> networkState{nullptr};
    std::atomic<McuValueAnswer> wolState{nullptr};
    std::atomic<McuTextAnswer> wolMac{nullptr};
};

WrapState& State() {
    static WrapState* state = new WrapState;
    return *state;
}

// Every request: only while the link is up; its answer goes to the service's function.
void Post(uint32_t message, uintptr_t relay) {
    WrapState& s = State();
    if (s.requestLoop && s.requestLoop->IsRunning()) {
        s.requestLoop->Post(message, relay, kMcuRequestTimeoutSeconds);
    }
}

template <class Fn>
void Request(std::atomic<Fn> WrapState::*pending, Fn McuServiceCallbacks::*service,
             uint32_t message, uintptr_t relay) {
    WrapState& s = State();
    std::lock_guard<std::mutex> lock(s.McuWrapMutex);
    if (s.McuLinkStarted) {
        (s.*pending).exchange(s.service.*service);
        Post(message, relay);
    }
}

void RequestWithoutAnswer(uint32_t message) {
    WrapState& s = State();
    std::lock_guard<std::mutex> lock(s.McuWrapMutex);
    if (s.McuLinkStarted) {
        Post(message, 0);
    }
}

// Every answer and time-out: disarm the request, take its callback, call it unlocked, so the
// callback may send the next request.
template <class Fn, class... Args>
void Relay(uint32_t message, std::atomic<Fn>& pending, bool keepPending, Args... args) {
    WrapState& s = State();
    Fn callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.McuWrapMutex);
        if (s.requestLoop) {
            s.requestLoop->KillRequestTimer(McuRequestSlot(message));
        }
        callback = keepPending ? pending.load() : pending.exchange(nullptr);
    }
    if (callback != nullptr) {
        callback(args...);
    }
}

void OnBoardCheckAnswer(bool isModel) {
    Relay(MCU_MSG_CHECK_BOARD, State().boardCheck, false, isModel);
}
// The IP callback stays: the board also reports a changed IP on its own.
void OnIpAnswer(const char* data, int length) {
    Relay(MCU_MSG_REQUEST_IP, State().ip, true, data, length);
}
void OnSsidAnswer(const char* data, int length) {
    Relay(MCU_MSG_REQUEST_SSID, State().ssid, false, data, length);
}
void OnMacAnswer(const char* data, int length, char delimiter) {
    Relay(MCU_MSG_REQUEST_MAC, State().mac, false, data, length, delimiter);
}
void OnNetworkTypeAnswer(int type) {
    Relay(MCU_MSG_REQUEST_NETWORK_TYPE, State().networkType, false, type);
}
void OnNetworkStateAnswer(int state) {
    Relay(MCU_MSG_REQUEST_NETWORK_STATE, State().networkState, false, state);
}
void OnWolStateAnswer(int state) {
    Relay(MCU_MSG_REQUEST_WOL_STATE, State().wolState, false, state);
}
void OnWolMacAnswer(const char* data, int length) {
    Relay(MCU_MSG_REQUEST_WOL_MAC, State().wolMac, false, data, length);
}

void OnMcuStartupResult(bool ok) {
    WrapState& s = State();
    std::shared_ptr<McuMsgLoop> failedLoop;
    void (*callback)(bool) = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.McuWrapMutex);
        // Shut down while it searched: the result is no longer wanted, and the link is closed
        // by the shutdown.
        if (!s.McuLinkStarting) {
            return;
        }
        s.McuLinkStarted = ok;
        s.McuLinkStarting = false;
        if (!ok) {
            failedLoop = std::move(s.requestLoop);
        }
        callback = s.startup.exchange(nullptr);
    }
    failedLoop.reset();
    if (callback != nullptr) {
        callback(ok);
    }
}

template <class Fn>
uintptr_t AsParam(Fn relay) {
    return reinterpret_cast<uintptr_t>(relay);
}

}  // namespace

void McuSetServiceCallbacks(const McuServiceCallbacks& callbacks) {
    WrapState& s = State();
    std::lock_guard<std::mutex> lock(s.McuWrapMutex);
    s.service = callbacks;
}

void McuStartup() {
    ORVANE_LOG(LogLevel::Info) << "Start up";
    WrapState& s = State();
    std::shared_ptr<McuMsgLoop> earlierLoop;
    std::shared_ptr<McuStartupThread> earlierStartup;
    void (*upAlready)(bool) = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.McuWrapMutex);
        if (s.McuLinkStarting || s.McuLinkStarted) {
            // A start-up under way reports its own result.
            if (s.McuLinkStarted) {
                upAlready = s.service.startup;
            }
        } else {
            earlierLoop = std::move(s.requestLoop);
            earlierStartup = std::move(s.startupThread);
            s.requestLoop = std::make_shared<McuMsgLoop>();
            s.startupThread = std::make_shared<McuStartupThread>();
            s.startup = s.service.startup;
            s.requestLoop->Start();
            s.startupThread->SetCompletionCallback(&OnMcuStartupResult);
            s.startupThread->Start();
            s.McuLinkStarting = true;
        }
    }
    // Joined without the lock: a thread being joined may wait for it in a relay.
    earlierLoop.reset();
    earlierStartup.reset();
    if (upAlready != nullptr) {
        upAlready(true);
    }
}

void McuShutdown() {
    WrapState& s = State();
    std::shared_ptr<McuStartupThread> startupThread;
    std::shared_ptr<McuMsgLoop> requestLoop;
    {
        std::lock_guard<std::mutex> lock(s.McuWrapMutex);
        // Also a link still starting, or one whose start-up failed: its threads are joined.
        if (!s.McuLinkStarted && !s.McuLinkStarting && !s.startupThread && !s.requestLoop) {
            return;
        }
        if (s.startupThread) {
            s.startupThread->SetCompletionCallback(nullptr);
        }
        startupThread = std::move(s.startupThread);
        requestLoop = std::move(s.requestLoop);
        s.startup = nullptr;
        s.boardCheck = nullptr;
        s.ip = nullptr;
        s.mac = nullptr;
        s.McuLinkStarting = false;
        s.McuLinkStarted = false;
    }
    if (startupThread) {
        // Ends a search for a board that is not there within one pause, not after all of it.
        Mcu& mcu = McuHandler::GetInstance().GetMcu();
        mcu.AbandonSearch();
        startupThread->Stop();
        mcu.AllowSearch();
    }
    startupThread.reset();
    requestLoop.reset();
    // A start-up that was still under way may have opened the link after all.
    McuHandler& handler = McuHandler::GetInstance();
    if (handler.StartCount() > 0) {
        handler.Stop();
    }
}

void McuCheckBoard() {
    Request(&WrapState::boardCheck, &McuServiceCallbacks::boardCheck, MCU_MSG_CHECK_BOARD,
            AsParam(&OnBoardCheckAnswer));
}

void McuRequestIp() {
    Request(&WrapState::ip, &McuServiceCallbacks::ip, MCU_MSG_REQUEST_IP, AsParam(&OnIpAnswer));
}

void McuRequestSsid() {
    Request(&WrapState::ssid, &McuServiceCallbacks::ssid, MCU_MSG_REQUEST_SSID,
            AsParam(&OnSsidAnswer));
}

void McuRequestMac() {
    Request(&WrapState::mac, &McuServiceCallbacks::mac, MCU_MSG_REQUEST_MAC, AsParam(&OnMacAnswer));
}

void McuRequestNetworkType() {
    Request(&WrapState::networkType, &McuServiceCallbacks::networkType,
            MCU_MSG_REQUEST_NETWORK_TYPE, AsParam(&OnNetworkTypeAnswer));
}

void McuRequestNetworkState() {
    Request(&WrapState::networkState, &McuServiceCallbacks::networkState,
            MCU_MSG_REQUEST_NETWORK_STATE, AsParam(&OnNetworkStateAnswer));
}

void McuRequestWolState() {
    Request(&WrapState::wolState, &McuServiceCallbacks::wolState, MCU_MSG_REQUEST_WOL_STATE,
            AsParam(&OnWolStateAnswer));
}

void McuOpenWol() {
    RequestWithoutAnswer(MCU_MSG_OPEN_WOL);
}

void McuCloseWol() {
    RequestWithoutAnswer(MCU_MSG_CLOSE_WOL);
}

void McuRequestWolMac() {
    Request(&WrapState::wolMac, &McuServiceCallbacks::wolMac, MCU_MSG_REQUEST_WOL_MAC,
            AsParam(&OnWolMacAnswer));
}
