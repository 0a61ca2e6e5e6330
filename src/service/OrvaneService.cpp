#include "service/OrvaneService.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "mcu/McuHandler.h"
#include "mcu/McuHandlerWrap.h"
#include "os/Clock.h"
#include "os/HidBus.h"
#include "os/LibraryLifetime.h"
#include "service/ServiceState.h"
#include "service/UsableIpAddress.h"
#include "utils/Log.h"
#include "utils/Reaper.h"

namespace {

std::atomic<OrvaneService*> g_instance{nullptr};
// Set by the exit cleanup: from then on no service is made, as nothing would end it.
std::atomic<bool> g_exitCleanedUp{false};

// The locks and signals below are never destroyed: at exit, threads of ours may still use them
// (a use that ends, a destruction that waits) after the process's statics are gone.
struct Gate {
    std::mutex mutex;
    std::condition_variable signal;
};
Gate& Lasting(int which) {
    static Gate* const gates = new Gate[2];
    return gates[which];
}

// Guards creation and destruction only.
std::mutex& InstanceMutex() {
    return Lasting(0).mutex;
}
// Destructions under way, guarded by the instance mutex; a new service waits for them.
int g_dying = 0;
std::condition_variable& DyingEnded() {
    return Lasting(0).signal;
}

// The MCU link is not shut down with the service, so its answers can come after the service is
// gone, and the SDK's threads use it while another object destroys it. Every use goes through an
// admission: none is admitted once the destruction has begun, and the destruction waits for those
// already inside (except the destroying thread's own).
std::mutex& UseMutex() {
    return Lasting(1).mutex;
}
std::condition_variable& UsesEnded() {
    return Lasting(1).signal;
}
OrvaneService* g_admitted = nullptr;
int g_uses = 0;
thread_local int t_usesHere = 0;
// Set while a client's Wake-on-LAN callback runs on a thread of the MCU link.
thread_local bool t_inClientCallback = false;

using ServiceUse = OrvaneService::Use;

// A callback's admission together with the service lock, held for the callback's whole body.
class LockedServiceState {
public:
    LockedServiceState() {
        if (m_use) {
            m_lock = std::unique_lock<std::mutex>(m_use->State().m_stateMutex);
        }
    }
    explicit operator bool() const { return static_cast<bool>(m_use); }
    OrvaneService& Service() const { return *m_use; }
    ServiceState* operator->() const { return &m_use->State(); }

private:
    ServiceUse m_use{false};
    std::unique_lock<std::mutex> m_lock;
};

// A Wake-on-LAN question: stores the client's callback and asks, once the link is up.
template <class Value>
bool AskWhenReady(ServiceState& state, std::function<void(const Value&)> ServiceState::*stored,
                  const std::function<void(const Value&)>& callback, void (*ask)()) {
    std::lock_guard<std::mutex> lock(state.m_stateMutex);
    if (!state.m_mcuReady) {
        return false;
    }
    state.*stored = callback;
    ask();
    return true;
}

// A Wake-on-LAN answer for the client's stored callback. The callback runs without the service
// lock but within the admission, so a destruction on another thread waits for it to return: once
// the SDK is destroyed none of its callbacks runs. It may ask again, or end the SDK itself.
class WolAnswer {
public:
    explicit operator bool() const { return static_cast<bool>(m_use); }

    template <class Value>
    void Deliver(std::function<void(const Value&)> ServiceState::*stored, const Value& value) {
        std::function<void(const Value&)> callback;
        {
            // Taken, not copied: an answer the board repeats, or one of an earlier request that
            // comes late, must not call a request's callback a second time.
            std::lock_guard<std::mutex> lock(m_use->State().m_stateMutex);
            callback = std::move(m_use->State().*stored);
            m_use->State().*stored = nullptr;
        }
        if (callback) {
            t_inClientCallback = true;
            callback(value);
            t_inClientCallback = false;
        }
    }

private:
    ServiceUse m_use{false};
};

// The service whose thread this is: the device changes and the timer procedure run there,
// while the service is certainly alive (its destructor joins the thread).
thread_local OrvaneService* t_threadService = nullptr;

std::string TextOf(const char* data, int length) {
    return data != nullptr && length > 0 ? std::string(data, static_cast<size_t>(length))
                                         : std::string();
}

std::string LowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Kills a timer of the service thread (timers can be killed only on their own thread).
void KillRetryTimer(os::MessageQueue& queue, os::TimerId timer) {
    if (timer != 0) {
        queue.KillTimer(timer);
    }
}

// The pause between an arrival and the start-up; false when the service is being destroyed.
bool WaitInsertDelay(ServiceState& state) {
    std::unique_lock<std::mutex> lock(state.m_stateMutex);
    return !os::Get<os::Clock>()->WaitFor(lock, state.m_stopSignal,
                                          std::chrono::milliseconds(kMcuInsertDelayMs),
                                          [&] { return state.m_stopping; });
}

// The service's ear for HID interface changes, on the service thread. A close of the watch by
// the system (the hidden window asked to close, on Windows) ends the service's loop.
class DeviceChanges final : public os::DeviceObserver {
public:
    void OnHidInterfaceArrived(const std::string& path) override { WndProc(true, path); }
    void OnHidInterfaceRemoved(const std::string& path) override { WndProc(false, path); }
    void OnWatchClosed() override {
        if (OrvaneService* service = t_threadService) {
            service->Queue().PostQuitMessage(0);
        }
    }
};

// At process exit, and when the library is unloaded, the service and the MCU link end and their
// threads are joined while everything they use is still there: the cleanup is made after the
// facilities and the link's owner, so it is destroyed before them.
class ExitCleanup {
public:
    ~ExitCleanup() {
        if (os::OtherThreadsAreGone()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(InstanceMutex());
            g_exitCleanedUp = true;
        }
        OrvaneService::DestroyInstance();
        McuShutdown();
        // exit() may come from work the reaper runs, which never returns.
        if (!OrvaneUtils::Reaper::OnReaperThread()) {
            OrvaneUtils::Reaper::Drain();
        }
    }
};

void ArrangeExitCleanup() {
    os::Get<os::Clock>();
    os::Get<os::MessageQueue>();
    os::Get<os::DeviceNotifications>();
    os::Get<os::HidBus>();
    McuHandler::GetInstance();
    static ExitCleanup cleanup;
    os::PinLibrary();
}

}  // namespace

namespace {
void DeleteDying(OrvaneService* dying) {
    OrvaneService::Finish(dying);
    std::lock_guard<std::mutex> lock(InstanceMutex());
    --g_dying;
    DyingEnded().notify_all();
}
}  // namespace

void OrvaneService::Finish(OrvaneService* dying) {
    delete dying;
}

OrvaneService* OrvaneService::GetInstance() {
    OrvaneService* service = g_instance.load();
    if (service != nullptr) {
        return service;
    }
    std::unique_lock<std::mutex> lock(InstanceMutex());
    // One service thread at a time: a dying one may still be stopping the link. Not inside a
    // Wake-on-LAN callback, whose return the dying one may be waiting for.
    DyingEnded().wait(lock, [] { return g_dying == 0 || t_inClientCallback; });
    service = g_instance.load();
    if (service == nullptr && !g_exitCleanedUp) {
        ArrangeExitCleanup();
        service = new OrvaneService();
        {
            std::lock_guard<std::mutex> uses(UseMutex());
            g_admitted = service;
        }
        g_instance = service;
        // Started once the callbacks can reach it: the thread's own start-up answers at once
        // when the link is already up.
        service->Start();
    }
    return service;
}

void OrvaneService::DestroyInstance() {
    if (g_instance.load() == nullptr) {
        return;
    }
    OrvaneService* dying = nullptr;
    {
        std::lock_guard<std::mutex> lock(InstanceMutex());
        dying = g_instance.exchange(nullptr);
        if (dying == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> uses(UseMutex());
        g_admitted = nullptr;
        ++g_dying;
    }
    // Outside the instance lock: a thread inside a use may itself be destroying an SDK object.
    {
        std::unique_lock<std::mutex> uses(UseMutex());
        UsesEnded().wait(uses, [] { return g_uses == t_usesHere; });
    }
    if (t_inClientCallback) {
        // This thread may be the MCU reader or the request loop, which the service's thread
        // may be joining right now.
        OrvaneUtils::Reaper::Defer([dying] { DeleteDying(dying); });
        return;
    }
    DeleteDying(dying);
}

OrvaneService::Use::Use(bool create) {
    while (!Admit() && create && t_usesHere == 0 && !g_exitCleanedUp) {
        GetInstance();
    }
}

bool OrvaneService::Use::Admit() {
    std::lock_guard<std::mutex> lock(UseMutex());
    m_service = g_admitted;
    if (m_service != nullptr) {
        ++g_uses;
        ++t_usesHere;
    }
    return m_service != nullptr;
}

OrvaneService::Use::~Use() {
    if (m_service == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(UseMutex());
    --g_uses;
    --t_usesHere;
    UsesEnded().notify_all();
}

OrvaneService::OrvaneService()
    : m_state(std::make_unique<ServiceState>()),
      m_notifications(os::Get<os::DeviceNotifications>()),
      m_queue(os::Get<os::MessageQueue>()) {
    McuServiceCallbacks callbacks;
    callbacks.startup = McuStartupCB;
    callbacks.boardCheck = PfnFTypeNotifyCB;
    callbacks.ip = McuRequestIpCB;
    callbacks.ssid = McuRequestSsidCB;
    callbacks.mac = McuRequestMacCB;
    callbacks.networkType = McuRequestNetworkTypeCB;
    callbacks.networkState = McuRequestNetworkStateCB;
    callbacks.wolState = McuRequestWolStateCB;
    callbacks.wolMac = McuRequestWolMacCB;
    McuSetServiceCallbacks(callbacks);
}

OrvaneService::~OrvaneService() {
    os::ThreadId thread = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->m_stateMutex);
        m_state->m_stopping = true;
        thread = m_state->m_threadId;
    }
    m_state->m_stopSignal.notify_all();
    // A thread that has not stored its id yet sees m_stopping before it would enter its loop.
    if (thread != 0) {
        m_queue->PostThreadMessage(thread, os::kWmQuit, 0, 0);
    }
    Stop();
    m_state.reset();
}

void OrvaneService::WorkingFunc() {
    t_threadService = this;
    os::MessageQueue& queue = *m_queue;
    DeviceChanges observer;
    // Without its watch (on Windows, its hidden window) the service starts nothing.
    std::unique_ptr<os::DeviceWatch> watch = m_notifications->WatchHidInterfaces(observer);
    if (!watch) {
        t_threadService = nullptr;
        return;
    }
    bool stopping = false;
    {
        std::lock_guard<std::mutex> lock(m_state->m_stateMutex);
        stopping = m_state->m_stopping;
        if (!stopping) {
            m_state->m_threadId = queue.CurrentThreadId();
        }
    }
    if (!stopping) {
        McuStartup();
        os::Message msg;
        while (queue.GetMessage(msg)) {
            if (msg.message == WM_MCU_RETRY) {
                std::lock_guard<std::mutex> lock(m_state->m_stateMutex);
                KillRetryTimer(queue, m_state->m_timerId);
                // Posted by a start-up that failed before a removal already queued here was
                // handled: a board that has gone is not retried.
                m_state->m_timerId = m_state->m_mcuInserted
                                         ? queue.SetTimer(kMcuRetryPeriodMs, OnStartupRetryTimer)
                                         : 0;
            }
            queue.DispatchMessage(msg);
        }
    }
    // The watch ends with the loop; its registration would outlive the thread.
    watch.reset();
    t_threadService = nullptr;
}

void WndProc(bool arrived, const std::string& path) {
    OrvaneService* service = t_threadService;
    if (service == nullptr || McuHandler::GetInstance().GetMcu().GetMcuType(LowerCase(path)) == 0) {
        return;
    }
    if (arrived) {
        ORVANE_LOG(LogLevel::Info) << "mcu insert";
        OnMcuPresenceChanged(true);
        if (WaitInsertDelay(service->State())) {
            McuStartup();
        }
    } else {
        ORVANE_LOG(LogLevel::Info) << "mcu removed";
        OnMcuPresenceChanged(false);
        McuShutdown();
    }
}

void OnStartupRetryTimer(os::TimerId timerId) {
    OrvaneService* service = t_threadService;
    if (service == nullptr) {
        return;
    }
    ServiceState& state = service->State();
    bool retry = false;
    {
        std::lock_guard<std::mutex> lock(state.m_stateMutex);
        retry = state.m_timerId == timerId;
        // Also a timer that is no longer the current one: it would go on firing.
        KillRetryTimer(service->Queue(), timerId);
        if (retry) {
            state.m_timerId = 0;
        }
    }
    if (retry) {
        McuStartup();
    }
}

void OnMcuPresenceChanged(bool inserted) {
    OrvaneService* service = t_threadService;
    if (service == nullptr) {
        return;
    }
    ServiceState& state = service->State();
    std::lock_guard<std::mutex> lock(state.m_stateMutex);
    state.m_networkType = NetworkType::None;
    state.m_mcuInserted = inserted;
    state.m_mcuRemoved = !inserted;
    if (inserted) {
        state.m_mcuStartupEnded = false;
    } else {
        // The link is shut down with the board, a start-up under way included (it may end
        // without a word): nothing would carry a request now, until the next start-up after an
        // arrival says otherwise.
        state.m_mcuReady = false;
        state.m_mcuStartupEnded = true;
    }
    state.m_isFType = false;
    state.m_ip.clear();
    KillRetryTimer(service->Queue(), state.m_timerId);
}

void McuStartupCB(bool ok) {
    LockedServiceState state;
    if (!state) {
        return;
    }
    ORVANE_LOG(LogLevel::Info) << "McuStartupCB: " << (ok ? 1 : 0);
    // A start-up that ends after the board's removal: the removal shuts its link down.
    state->m_mcuReady = ok && !state->m_mcuRemoved;
    state->m_mcuStartupEnded = true;
    if (state->m_mcuReady) {
        // Succeeds only on the service thread; elsewhere the timer is killed when it fires.
        KillRetryTimer(state.Service().Queue(), state->m_timerId);
        state->m_timerId = 0;
        McuCheckBoard();
    } else if (state->m_mcuInserted) {
        state.Service().Queue().PostThreadMessage(state->m_threadId, WM_MCU_RETRY, 0, 0);
    }
}

void PfnFTypeNotifyCB(bool isFType) {
    LockedServiceState state;
    if (!state) {
        return;
    }
    ORVANE_LOG(LogLevel::Info) << "PfnFTypeNotifyCB: " << (isFType ? 1 : 0);
    if (!isFType) {
        return;
    }
    state->m_networkType = NetworkType::None;
    state->m_refreshing = true;
    state->m_isFType = true;
    McuRequestIp();
}

void McuRequestIpCB(const char* data, int length) {
    LockedServiceState state;
    if (!state) {
        return;
    }
    const std::string ip = TextOf(data, length);
    ORVANE_LOG(LogLevel::Info) << "McuRequestIpCB " << ip;
    if (!state->m_isFType) {
        ORVANE_LOG(LogLevel::Info) << "is not f type, ignore";
        return;
    }
    if (ip == state->m_ip) {
        ORVANE_LOG(LogLevel::Info) << "ip not change, ignore";
        return;
    }
    state->m_refreshing = true;
    state->m_ip = IsUsableIpAddress(ip) ? ip : std::string();
    McuRequestNetworkState();
}

void McuRequestNetworkStateCB(int networkState) {
    constexpr int kConnected = 3;
    LockedServiceState state;
    if (!state) {
        return;
    }
    ORVANE_LOG(LogLevel::Info) << "McuRequestNetworkStateCB " << networkState;
    if (networkState == kConnected) {
        McuRequestNetworkType();
        return;
    }
    state->m_networkType = NetworkType::None;
    state->m_ip.clear();
    McuRequestMac();
}

void McuRequestNetworkTypeCB(int type) {
    LockedServiceState state;
    if (!state) {
        return;
    }
    ORVANE_LOG(LogLevel::Info) << "McuRequestNetworkTypeCB " << type;
    if (type == 0) {
        state->m_networkType = NetworkType::Wired;
        state->m_ssid = kDefaultBoardNetworkName;
        McuRequestMac();
    } else if (type == 1) {
        state->m_networkType = NetworkType::Wireless;
        McuRequestSsid();
    } else {
        state->m_networkType = NetworkType::None;
        McuRequestMac();
    }
}

void McuRequestSsidCB(const char* data, int length) {
    LockedServiceState state;
    if (!state) {
        return;
    }
    const std::string ssid = TextOf(data, length);
    ORVANE_LOG(LogLevel::Info) << "McuRequestSsidCB " << ssid;
    state->m_ssid = ssid.empty() ? std::string(kDefaultBoardNetworkName) : ssid;
    McuRequestMac();
}

void McuRequestMacCB(const char* data, int length, char delimiter) {
    LockedServiceState state;
    if (!state) {
        return;
    }
    const std::string text = TextOf(data, length);
    ORVANE_LOG(LogLevel::Info) << "McuRequestMacCB " << text;
    state->m_macList.clear();
    size_t begin = 0;
    while (begin <= text.size()) {
        const size_t end = std::min(text.find(delimiter, begin), text.size());
        if (end > begin) {
            state->m_macList.push_back(LowerCase(text.substr(begin, end - begin)));
        }
        begin = end + 1;
    }
    state->m_refreshing = false;
}

bool OrvaneService::GetBoardNetwork(NetworkInfo& info, std::vector<std::string>& macs) {
    ServiceState& state = *m_state;
    std::lock_guard<std::mutex> lock(state.m_stateMutex);
    if (!state.m_refreshing) {
        state.m_snapshot = NetworkInfo();
        state.m_snapshot.connected =
            state.m_networkType != NetworkType::None && IsUsableIpAddress(state.m_ip);
        state.m_snapshot.type = NetworkType::Board;
        state.m_snapshot.ip = state.m_ip;
        state.m_snapshot.ssid = state.m_ssid;
        state.m_snapshotMacs = state.m_macList;
    }
    info = state.m_snapshot;
    macs = state.m_snapshotMacs;
    return state.m_snapshot.connected;
}

bool OrvaneService::SetWakeOnLanState(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_state->m_stateMutex);
        if (!m_state->m_mcuReady) {
            return false;
        }
    }
    if (on) {
        McuOpenWol();
    } else {
        McuCloseWol();
    }
    return true;
}

bool OrvaneService::GetWakeOnLanState(const std::function<void(const int&)>& callback) {
    return AskWhenReady(*m_state, &ServiceState::m_wolStateCallback, callback, McuRequestWolState);
}

bool OrvaneService::GetWakeOnLanMac(const std::function<void(const std::string&)>& callback) {
    return AskWhenReady(*m_state, &ServiceState::m_wolMacCallback, callback, McuRequestWolMac);
}

OrvaneService::Board OrvaneService::BoardState() {
    std::lock_guard<std::mutex> lock(m_state->m_stateMutex);
    if (m_state->m_mcuReady) {
        return Board::kReady;
    }
    return m_state->m_mcuStartupEnded ? Board::kFailed : Board::kStarting;
}

void McuRequestWolStateCB(int wolState) {
    WolAnswer answer;
    if (answer) {
        ORVANE_LOG(LogLevel::Info) << "McuRequestWolStateCB: " << wolState;
        answer.Deliver(&ServiceState::m_wolStateCallback, wolState);
    }
}

void McuRequestWolMacCB(const char* data, int length) {
    const std::string mac = TextOf(data, length);
    WolAnswer answer;
    if (answer) {
        ORVANE_LOG(LogLevel::Info) << "McuRequestWolMacCB: " << mac;
        answer.Deliver(&ServiceState::m_wolMacCallback, mac);
    }
}
