#include "mqtt/MQTTClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

#include "mqtt/ConnectWatchdog.h"
#include "os/Clock.h"
#include "os/LibraryLifetime.h"
#include "os/Socket.h"
#include "os/TlsContext.h"
#include "utils/Log.h"
#include "utils/Reaper.h"

namespace MQTT {
namespace {

// The callbacks a thread is running, innermost first: Stop must know when it is called from one
// of its own session's.
struct DispatchFrame {
    const Session* session;
    bool ended;
    DispatchFrame* outer;
};
thread_local DispatchFrame* t_dispatch = nullptr;

// How long one turn of the library's loop may wait for the network. While a connection is up,
// a request or the end of the session wakes the wait at once (the library's own wake-up); while
// an attempt is under way, the turns are short so that a new attempt or the end is not held up.
constexpr int kConnectedTurnMs = 1000;
constexpr int kConnectingTurnMs = 20;

// The largest packet this client takes: a payload at kMaxIncomingPayload with the longest topic
// MQTT has and room for the publication's properties. A broker sends nothing larger to a client
// that announced this (MQTT 5), so an oversized message is never read; one that fits but is
// above the payload limit is dropped unread.
constexpr uint32_t kMaxIncomingPacket = kMaxIncomingPayload + 2 + 65535 + 1024;

// The library takes connect properties only with a blocking connect; they stay with the handle
// for every later attempt, so they are set through a call that stops before connecting (an
// invalid port).
bool SetConnectProperties(mosquitto* mosq, const mosquitto_property* properties) {
    return mosquitto_connect_bind_v5(mosq, "", -1, 0, nullptr, properties) == MOSQ_ERR_INVAL;
}

// MQTT 5, announcing the largest packet it takes.
bool UseMqtt5(mosquitto* mosq) {
    mosquitto_property* properties = nullptr;
    bool set = mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5) ==
                   MOSQ_ERR_SUCCESS &&
               mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                            kMaxIncomingPacket) == MOSQ_ERR_SUCCESS &&
               SetConnectProperties(mosq, properties);
    mosquitto_property_free_all(&properties);
    return set;
}

// MQTT 3.1.1, for a broker that does not speak 5: no connect properties, which 3.1.1 lacks.
void UseMqtt311(mosquitto* mosq) {
    SetConnectProperties(mosq, nullptr);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
}

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library's own settings would replace the checks the context makes.
int UseTlsContext(mosquitto* mosq, const os::TlsClientContext& tls) {
    const int rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (rc != MOSQ_ERR_SUCCESS) {
        return rc;
    }
    return mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, tls.Handle());
}

}  // namespace

// What the broker acknowledged of the publications callers wait for. Shared by the session and
// its waiters, so that a waiter never holds the session itself (whose end is the reaper's).
class Acknowledgements {
public:
    // Runs publish(&messageId) with the record locked, so that an acknowledgement the network
    // thread reads at once is not taken for someone else's; records the id when it succeeds.
    template <class Publish>
    int Track(Publish publish, int& messageId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int rc = publish(&messageId);
        if (rc == MOSQ_ERR_SUCCESS) {
            // Message ids come round again after 65535 publications: the newest one counts.
            m_acknowledged[messageId] = false;
        }
        return rc;
    }

    void Acknowledge(int messageId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_acknowledged.find(messageId);
        if (found != m_acknowledged.end()) {
            found->second = true;
            m_changed.notify_all();
        }
    }

    bool Await(int messageId, os::Clock::TimePoint deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto acknowledged = [&] {
            const auto found = m_acknowledged.find(messageId);
            return found != m_acknowledged.end() && found->second;
        };
        os::Get<os::Clock>()->WaitUntil(lock, m_changed, deadline,
                                        [&] { return m_ended || acknowledged(); });
        return acknowledged();
    }

    void Forget(int messageId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acknowledged.erase(messageId);
    }

    // The session ended: no acknowledgement comes any more.
    void End() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, bool> m_acknowledged;
    bool m_ended = false;
};

PendingPublication::PendingPublication(std::shared_ptr<Acknowledgements> acknowledgements,
                                       int messageId)
    : m_acknowledgements(std::move(acknowledgements)), m_messageId(messageId) {}

PendingPublication::~PendingPublication() {
    m_acknowledgements->Forget(m_messageId);
}

bool PendingPublication::AwaitAcknowledgement(os::Clock::TimePoint deadline) {
    return m_acknowledgements->Await(m_messageId, deadline);
}

// Everything the network thread and the library's callbacks touch: shared between the client
// and, once the client has stopped it, the reaper, which joins its threads and frees it.
class Session {
public:
    using Callbacks = MQTTClient::Callbacks;

    Session(mosquitto* mosq, const ServerAddress& address, const MQTTConnectOptions& options,
            std::unique_ptr<os::TlsClientContext> tls, Callbacks callbacks);
    ~Session();

    // Arms the watchdog and starts the network thread.
    void Begin();
    // From any thread but a callback of this session's: no callback runs once this returns,
    // and the network thread is joined or handed to the reaper. Both take the caller's last
    // reference: the session must end on the reaper, never on a thread that its destructor
    // joins (the network thread) or that must not wait for it (the caller).
    static void End(std::shared_ptr<Session> session);
    // From a callback of this session's on the network thread.
    static void EndFromCallback(std::shared_ptr<Session> session);

    template <class Member, class Value>
    void SetCallback(Member member, const Value& value) {
        std::lock_guard<std::mutex> lock(m_dispatchMutex);
        m_callbacks.*member = value;
    }

    bool Subscribe(const std::string& topicFilter, int qos);
    // With tracked, the broker's acknowledgement can be awaited.
    bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                 std::unique_ptr<PendingPublication>* tracked);

    // For the TLS context, on the network thread.
    void ReportTlsFailure(const std::string& reason, bool verification);

    static void OnConnect(mosquitto* mosq, void* self, int rc);
    static void OnDisconnect(mosquitto* mosq, void* self, int rc);
    static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto* mosq, void* self, int messageId);

private:
    void HandleConnack(int rc);
    void HandleDisconnect();
    void HandleMessage(const mosquitto_message* message);
    void HandleWatchdog();
    void Run();
    // One connection attempt, the name lookup included; false when the network refused it.
    bool Attempt();
    // Pauses on the seam's clock; false once the session ends. A new attempt the watchdog asks
    // for cuts the pause short.
    bool Pause(int seconds);
    // Waits until the session ends.
    void Idle();
    // The pause before the next attempt, growing each time; false once the session ends (at
    // once without automatic reconnection).
    bool AwaitNextAttempt();
    bool Quitting();
    void ReportAttemptFailure();
    // After the library's loop ended a connection or an attempt.
    void ReportLoopEnd();
    void LogConnectFailure(int rc, int systemErrno);
    // Stops callbacks and the watchdog, and tells the network thread to leave. Returns false
    // when the session had already been ended.
    bool Close();

    template <class Callback, class... Args>
    bool RunCallback(std::unique_lock<std::mutex>& lock, const Callback& callback, Args&&... args);
    bool AwaitTurn(std::unique_lock<std::mutex>& lock);

    mosquitto* const m_mosq;
    const ServerAddress m_address;
    const bool m_autoReconnect;
    const bool m_deliverRetained;
    const int m_keepAliveSeconds;
    const int m_unacknowledgedTimeoutMs;
    const int m_minRetrySeconds;
    const int m_maxRetrySeconds;
    // Outlives the handle, whose connections reach it.
    const std::unique_ptr<os::TlsClientContext> m_tls;

    // Guards the callbacks and the dispatch state. Never held while a callback runs.
    std::mutex m_dispatchMutex;
    std::condition_variable m_dispatchDone;
    Callbacks m_callbacks;
    bool m_dispatching = false;
    bool m_stopped = false;
    bool m_established = false;
    // The current attempt's failure (a refusal or a time-out) was reported; its closing is
    // not news.
    bool m_attemptReported = false;
    // A callback told of the current attempt's outcome; the library says nothing of some
    // (a failed TLS handshake), and the network thread tells of those.
    bool m_attemptTold = false;
    // The broker refused MQTT 5: the next attempt, at once, speaks 3.1.1.
    bool m_mqtt5 = true;
    bool m_retryAtOnce = false;

    // Guards the network thread's control and the handle for requests from other threads.
    std::mutex m_controlMutex;
    std::condition_variable m_controlChanged;
    bool m_quit = false;
    // The watchdog asks for a fresh attempt while none comes up.
    bool m_restart = false;
    // An attempt (connect call) is under way on the network thread: requests wait for it.
    bool m_attempting = false;
    // An attempt has been made: the handle takes requests.
    bool m_loopRunning = false;
    bool m_threadDone = false;
    std::thread m_thread;
    // The network thread's own: the next pause, reset by each connection that comes up.
    int m_retryDelay = 1;

    ConnectWatchdog m_watchdog;
    const std::shared_ptr<Acknowledgements> m_acknowledgements =
        std::make_shared<Acknowledgements>();
};

Session::Session(mosquitto* mosq, const ServerAddress& address, const MQTTConnectOptions& options,
                 std::unique_ptr<os::TlsClientContext> tls, Callbacks callbacks)
    : m_mosq(mosq),
      m_address(address),
      m_autoReconnect(options.AutoReconnect()),
      m_deliverRetained(options.DeliverRetained()),
      m_keepAliveSeconds(options.KeepAliveInterval()),
      m_unacknowledgedTimeoutMs(static_cast<int>(options.UnacknowledgedTimeout().count())),
      m_minRetrySeconds(std::max(1, options.MinRetrySeconds())),
      m_maxRetrySeconds(std::max(m_minRetrySeconds, options.MaxRetrySeconds())),
      m_tls(std::move(tls)),
      m_callbacks(std::move(callbacks)),
      m_retryDelay(m_minRetrySeconds),
      m_watchdog([this] { HandleWatchdog(); }) {
    m_watchdog.SetTimeout(options.ConnectTimeout());
}

Session::~Session() {
    m_watchdog.Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    mosquitto_destroy(m_mosq);
}

void Session::Begin() {
    m_watchdog.Arm();
    m_watchdog.Start();
    m_thread = std::thread([this] { Run(); });
}

bool Session::Quitting() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    return m_quit;
}

void Session::Run() {
    bool attempt = true;
    while (!Quitting()) {
        if (attempt) {
            attempt = false;
            if (!Attempt()) {
                ReportAttemptFailure();
                if (!AwaitNextAttempt()) {
                    break;
                }
                attempt = true;
                continue;
            }
        }
        bool established = false;
        {
            std::lock_guard<std::mutex> lock(m_dispatchMutex);
            established = m_established;
        }
        int rc = mosquitto_loop(m_mosq, established ? kConnectedTurnMs : kConnectingTurnMs, 1);
        // The system's reason, before the locks and calls below can overwrite it.
        const int loopErrno = errno;
        {
            std::lock_guard<std::mutex> lock(m_dispatchMutex);
            established = m_established;
        }
        {
            std::lock_guard<std::mutex> control(m_controlMutex);
            const bool restart = m_restart;
            m_restart = false;
            // A connection that came up meanwhile stays.
            if (restart && !established) {
                attempt = true;
                continue;
            }
        }
        bool retryAtOnce = false;
        {
            std::lock_guard<std::mutex> lock(m_dispatchMutex);
            retryAtOnce = m_retryAtOnce;
        }
        // The library retries a handshake the network broke off at once and for ever; the
        // context has logged why.
        if (rc == MOSQ_ERR_SUCCESS && m_tls && m_tls->TakeNetworkFailure()) {
            rc = MOSQ_ERR_CONN_LOST;
        } else if (!established) {
            if (rc == MOSQ_ERR_SUCCESS) {
                continue;
            }
            if (!retryAtOnce) {
                LogConnectFailure(rc, loopErrno);
            }
        }
        if (rc != MOSQ_ERR_SUCCESS && retryAtOnce) {
            {
                std::lock_guard<std::mutex> lock(m_dispatchMutex);
                m_retryAtOnce = false;
            }
            attempt = true;
            continue;
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            continue;
        }
        // The connection ended or never came up; the next attempt closes what is left of it.
        ReportLoopEnd();
        if (!AwaitNextAttempt()) {
            break;
        }
        attempt = true;
    }
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        m_threadDone = true;
        m_loopRunning = false;
    }
    m_controlChanged.notify_all();
}

bool Session::Attempt() {
    {
        std::lock_guard<std::mutex> lock(m_dispatchMutex);
        m_attemptTold = false;
    }
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        if (m_quit) {
            return true;
        }
        m_attempting = true;
    }
    // Closes what the previous attempt left open.
    const int rc =
        mosquitto_connect_async(m_mosq, m_address.host.c_str(), m_address.port, m_keepAliveSeconds);
    const int connectErrno = errno;
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        m_attempting = false;
        m_loopRunning = true;
    }
    m_controlChanged.notify_all();
    if (rc != MOSQ_ERR_SUCCESS) {
        LogConnectFailure(rc, connectErrno);
        return false;
    }
    // A broker gone without a word (a cable pulled, packets dropped) otherwise holds what was
    // sent for minutes of retransmissions before the system gives the connection up.
    if (m_unacknowledgedTimeoutMs > 0) {
        os::LimitUnacknowledgedTime(mosquitto_socket(m_mosq), m_unacknowledgedTimeoutMs);
    }
    return true;
}

void Session::LogConnectFailure(int rc, int systemErrno) {
    // The library's text of a system error is strerror(errno) at the time it is asked for.
    errno = systemErrno;
    const std::string reason = mosquitto_strerror(rc);
    ORVANE_LOG(LogLevel::Info) << "MQTT connect to " << ShownHostPort(m_address)
                               << " failed: " << reason;
}

void Session::ReportLoopEnd() {
    std::unique_lock<std::mutex> lock(m_dispatchMutex);
    if (!AwaitTurn(lock) || m_attemptTold) {
        return;
    }
    m_attemptTold = true;
    m_watchdog.Arm();
    if (m_established) {
        m_established = false;
        RunCallback(lock, m_callbacks.disconnected);
    } else {
        m_attemptReported = false;
        RunCallback(lock, m_callbacks.connectTimeout);
    }
    if (!m_autoReconnect) {
        m_watchdog.Disarm();
    }
}

void Session::ReportAttemptFailure() {
    std::unique_lock<std::mutex> lock(m_dispatchMutex);
    if (!AwaitTurn(lock)) {
        return;
    }
    m_watchdog.Arm();
    RunCallback(lock, m_callbacks.connectTimeout);
    if (!m_autoReconnect) {
        m_watchdog.Disarm();
    }
}

bool Session::AwaitNextAttempt() {
    if (!m_autoReconnect) {
        Idle();
        return false;
    }
    if (!Pause(m_retryDelay)) {
        return false;
    }
    m_retryDelay = std::min(m_retryDelay * 2, m_maxRetrySeconds);
    return true;
}

bool Session::Pause(int seconds) {
    const std::shared_ptr<os::Clock> clock = os::Get<os::Clock>();
    std::unique_lock<std::mutex> control(m_controlMutex);
    clock->WaitFor(control, m_controlChanged, std::chrono::seconds(seconds),
                   [this] { return m_quit || m_restart; });
    m_restart = false;
    return !m_quit;
}

void Session::Idle() {
    std::unique_lock<std::mutex> control(m_controlMutex);
    m_controlChanged.wait(control, [this] { return m_quit; });
}

bool Session::Close() {
    {
        // Waits for a callback in progress; none starts after this.
        std::unique_lock<std::mutex> lock(m_dispatchMutex);
        if (m_stopped) {
            return false;
        }
        m_stopped = true;
        m_dispatchDone.notify_all();
        m_dispatchDone.wait(lock, [this] { return !m_dispatching; });
        m_callbacks = Callbacks();
    }
    m_acknowledgements->End();
    m_watchdog.Interrupt();
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        m_quit = true;
        // Ends a connection that is up (and wakes the library's wait); an attempt under way
        // ends at the end of its turn.
        if (m_loopRunning && !m_attempting && !m_threadDone) {
            mosquitto_disconnect(m_mosq);
        }
    }
    m_controlChanged.notify_all();
    return true;
}

void Session::End(std::shared_ptr<Session> session) {
    if (!session->Close()) {
        return;
    }
    // Joining the threads and freeing the handle and the TLS context (with every trusted root
    // the system has) can take a while, longer still when the network thread is held up in the
    // system (a name lookup): the reaper does it.
    OrvaneUtils::Reaper::Defer([held = std::move(session)]() mutable { held.reset(); });
}

void Session::EndFromCallback(std::shared_ptr<Session> session) {
    {
        std::lock_guard<std::mutex> lock(session->m_dispatchMutex);
        if (session->m_stopped) {
            return;
        }
        session->m_stopped = true;
        // The callback under way never reports its end: its client may end with it.
        session->m_dispatching = false;
        session->m_dispatchDone.notify_all();
    }
    session->m_acknowledgements->End();
    session->m_watchdog.Interrupt();
    {
        std::lock_guard<std::mutex> control(session->m_controlMutex);
        session->m_quit = true;
        mosquitto_disconnect(session->m_mosq);
    }
    session->m_controlChanged.notify_all();
    // This thread leaves its loop once the callback returns; the reaper joins it.
    OrvaneUtils::Reaper::Defer([held = std::move(session)]() mutable { held.reset(); });
}

bool Session::AwaitTurn(std::unique_lock<std::mutex>& lock) {
    m_dispatchDone.wait(lock, [this] { return !m_dispatching || m_stopped; });
    return !m_stopped;
}

template <class Callback, class... Args>
bool Session::RunCallback(std::unique_lock<std::mutex>& lock, const Callback& callback,
                          Args&&... args) {
    if (!callback) {
        return true;
    }
    // A copy runs, so that a setter called meanwhile cannot destroy the function under way.
    const Callback running = callback;
    m_dispatching = true;
    lock.unlock();
    DispatchFrame frame{this, false, t_dispatch};
    t_dispatch = &frame;
    running(std::forward<Args>(args)...);
    t_dispatch = frame.outer;
    if (frame.ended) {
        return false;
    }
    lock.lock();
    m_dispatching = false;
    m_dispatchDone.notify_all();
    return true;
}

bool Session::Subscribe(const std::string& topicFilter, int qos) {
    std::unique_lock<std::mutex> control(m_controlMutex);
    m_controlChanged.wait(control, [this] { return !m_attempting; });
    if (!m_loopRunning || m_quit) {
        return false;
    }
    const int rc = mosquitto_subscribe(m_mosq, nullptr, topicFilter.c_str(), qos);
    if (rc != MOSQ_ERR_SUCCESS) {
        ORVANE_LOG(LogLevel::Warning)
            << "MQTT subscription refused, topic: " << topicFilter.substr(0, 256) << ": "
            << mosquitto_strerror(rc);
        return false;
    }
    return true;
}

bool Session::Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                      std::unique_ptr<PendingPublication>* tracked) {
    std::unique_lock<std::mutex> control(m_controlMutex);
    m_controlChanged.wait(control, [this] { return !m_attempting; });
    if (!m_loopRunning || m_quit) {
        return false;
    }
    const auto publish = [&](int* messageId) {
        return mosquitto_publish(m_mosq, messageId, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), qos, retain);
    };
    int messageId = 0;
    const int rc = tracked ? m_acknowledgements->Track(publish, messageId) : publish(nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT publication refused, topic: " << topic.substr(0, 256)
                                      << ": " << mosquitto_strerror(rc);
        return false;
    }
    if (tracked) {
        *tracked = std::make_unique<PendingPublication>(m_acknowledgements, messageId);
    }
    return true;
}

void Session::OnConnect(mosquitto*, void* self, int rc) {
    static_cast<Session*>(self)->HandleConnack(rc);
}

void Session::OnDisconnect(mosquitto*, void* self, int) {
    static_cast<Session*>(self)->HandleDisconnect();
}

void Session::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<Session*>(self)->HandleMessage(message);
}

// QoS 1: the broker's PUBACK (QoS 2: its PUBCOMP) for the publication.
void Session::OnPublish(mosquitto*, void* self, int messageId) {
    static_cast<Session*>(self)->m_acknowledgements->Acknowledge(messageId);
}

void Session::HandleMessage(const mosquitto_message* message) {
    const std::string topic = message->topic != nullptr ? message->topic : "";
    if (message->payloadlen < 0 || static_cast<size_t>(message->payloadlen) > kMaxIncomingPayload) {
        ORVANE_LOG(LogLevel::Warning)
            << "MQTT message of " << message->payloadlen << " bytes dropped (more than "
            << kMaxIncomingPayload << "), topic: " << topic.substr(0, 256);
        return;
    }
    if (message->retain && !m_deliverRetained) {
        ORVANE_LOG(LogLevel::Info)
            << "MQTT retained message ignored, topic: " << topic.substr(0, 256);
        return;
    }
    // The one copy of the payload: the callback takes a string, the library keeps its buffer.
    std::string content;
    if (message->payload != nullptr && message->payloadlen > 0) {
        content.assign(static_cast<const char*>(message->payload),
                       static_cast<size_t>(message->payloadlen));
    }
    std::unique_lock<std::mutex> lock(m_dispatchMutex);
    if (AwaitTurn(lock)) {
        RunCallback(lock, m_callbacks.recvData, topic, content);
    }
}

void Session::HandleConnack(int rc) {
    std::unique_lock<std::mutex> lock(m_dispatchMutex);
    if (!AwaitTurn(lock)) {
        return;
    }
    if (rc == 0) {
        m_established = true;
        m_attemptTold = false;
        m_attemptReported = false;
        m_retryDelay = m_minRetrySeconds;
        m_watchdog.Disarm();
        RunCallback(lock, m_callbacks.connected);
        return;
    }
    if (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION && m_mqtt5) {
        // A broker of MQTT 3.1.1 (or older): a new attempt in its protocol, not a failure.
        // Its larger messages are then read before they are dropped.
        m_mqtt5 = false;
        m_retryAtOnce = true;
        m_attemptReported = true;
        m_attemptTold = true;
        UseMqtt311(m_mosq);
        ORVANE_LOG(LogLevel::Info) << "MQTT broker " << ShownHostPort(m_address)
                                   << " does not speak MQTT 5, connecting with 3.1.1";
        return;
    }
    m_attemptReported = true;
    m_attemptTold = true;
    m_watchdog.Arm();
    RunCallback(lock, m_callbacks.connectTimeout);
}

void Session::HandleDisconnect() {
    std::unique_lock<std::mutex> lock(m_dispatchMutex);
    if (!AwaitTurn(lock)) {
        return;
    }
    m_attemptTold = true;
    m_watchdog.Arm();
    if (m_established) {
        m_established = false;
        RunCallback(lock, m_callbacks.disconnected);
    } else if (m_attemptReported) {
        // Refused or timed out, and already told.
        m_attemptReported = false;
    } else {
        // The attempt broke off before the broker answered it.
        RunCallback(lock, m_callbacks.connectTimeout);
    }
    if (!m_autoReconnect) {
        m_watchdog.Disarm();
    }
}

void Session::HandleWatchdog() {
    {
        std::unique_lock<std::mutex> lock(m_dispatchMutex);
        // A connection that came up while the deadline passed wins.
        if (!AwaitTurn(lock) || m_established) {
            return;
        }
        m_attemptReported = true;
        m_attemptTold = true;
        RunCallback(lock, m_callbacks.connectTimeout);
    }
    if (!m_autoReconnect) {
        m_watchdog.Disarm();
        std::lock_guard<std::mutex> control(m_controlMutex);
        m_quit = true;
    } else {
        // An attempt that hangs (a stalled handshake, a broker that never answers) is made
        // afresh; so is one whose pause is still running.
        std::lock_guard<std::mutex> control(m_controlMutex);
        m_restart = true;
    }
    m_controlChanged.notify_all();
}

void Session::ReportTlsFailure(const std::string& reason, bool verification) {
    ORVANE_LOG(LogLevel::Warning) << "MQTT TLS connection to " << ShownHostPort(m_address)
                                  << " failed: " << reason;
    std::unique_lock<std::mutex> lock(m_dispatchMutex);
    if (AwaitTurn(lock)) {
        RunCallback(lock, m_callbacks.tlsFailure, reason, verification);
    }
}

MQTTClient::MQTTClient() = default;

MQTTClient::~MQTTClient() {
    Stop();
}

void MQTTClient::SetConnectOptions(const MQTTConnectOptions& options) {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    m_options = options;
}

std::shared_ptr<Session> MQTTClient::Current() {
    std::lock_guard<std::mutex> session(m_sessionMutex);
    return m_session;
}

template <class Member, class Value>
void MQTTClient::Install(Member member, const Value& callback) {
    std::lock_guard<std::mutex> session(m_sessionMutex);
    m_callbacks.*member = callback;
    if (m_session) {
        m_session->SetCallback(member, callback);
    }
}

void MQTTClient::SetConnectedCallBack(const EventCallback& callback) {
    Install(&Callbacks::connected, callback);
}

void MQTTClient::SetDisConnectedCallBack(const EventCallback& callback) {
    Install(&Callbacks::disconnected, callback);
}

void MQTTClient::SetConnectTimeoutCallBack(const EventCallback& callback) {
    Install(&Callbacks::connectTimeout, callback);
}

void MQTTClient::SetRecvDataCallBack(const RecvDataCallback& callback) {
    Install(&Callbacks::recvData, callback);
}

void MQTTClient::SetTlsFailureCallBack(const TlsFailureCallback& callback) {
    Install(&Callbacks::tlsFailure, callback);
}

bool MQTTClient::Start(const std::string& serverAddress, const std::string& clientId) {
    ServerAddress address;
    if (!ParseServerAddress(serverAddress, address)) {
        ORVANE_LOG(LogLevel::Warning) << "Invalid MQTT server address: " << serverAddress;
        return false;
    }
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (Current()) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT client already started";
        return false;
    }
    InitLibrary();
    // The session is made before the context that reports to it; the context reaches it
    // through this cell, filled once the session exists.
    auto reportTo = std::make_shared<std::atomic<Session*>>(nullptr);
    std::unique_ptr<os::TlsClientContext> tls;
    if (address.tls) {
        std::string error;
        tls = os::TlsClientContext::Create(
            address.host,
            [reportTo](const std::string& reason, bool verification) {
                if (Session* session = reportTo->load()) {
                    session->ReportTlsFailure(reason, verification);
                }
            },
            error);
        if (!tls) {
            ORVANE_LOG(LogLevel::Warning)
                << "MQTT TLS set-up for " << address.host << " failed: " << error;
            return false;
        }
    }
    const MQTTConnectOptions options = m_options;
    mosquitto* mosq = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(),
                                    options.IsCleanSession(), nullptr);
    if (mosq == nullptr) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT client creation failed, client id: " << clientId;
        return false;
    }
    if (tls) {
        const int rc = UseTlsContext(mosq, *tls);
        if (rc != MOSQ_ERR_SUCCESS) {
            ORVANE_LOG(LogLevel::Warning) << "MQTT TLS not available: " << mosquitto_strerror(rc);
            mosquitto_destroy(mosq);
            return false;
        }
    }
    if (options.HasCredentials()) {
        mosquitto_username_pw_set(mosq, options.Username().c_str(), options.Password().c_str());
    }
    if (!UseMqtt5(mosq)) {
        UseMqtt311(mosq);
    }
    // Requests come from other threads than the one running the library's loop.
    mosquitto_threaded_set(mosq, true);
    // Requests and answers are single small packets; Nagle's algorithm would hold each one back
    // until the previous one is acknowledged.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq, &Session::OnConnect);
    mosquitto_disconnect_callback_set(mosq, &Session::OnDisconnect);
    mosquitto_message_callback_set(mosq, &Session::OnMessage);
    mosquitto_publish_callback_set(mosq, &Session::OnPublish);
    Callbacks callbacks;
    {
        std::lock_guard<std::mutex> session(m_sessionMutex);
        callbacks = m_callbacks;
    }
    auto session = std::make_shared<Session>(mosq, address, options, std::move(tls), callbacks);
    mosquitto_user_data_set(mosq, session.get());
    reportTo->store(session.get());
    os::PinLibrary();
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_session = session;
    }
    session->Begin();
    return true;
}

bool MQTTClient::Stop() {
    std::shared_ptr<Session> session;
    bool fromCallback = false;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        if (!m_session) {
            return false;
        }
        for (DispatchFrame* frame = t_dispatch; frame != nullptr; frame = frame->outer) {
            if (frame->session == m_session.get()) {
                frame->ended = true;
                fromCallback = true;
            }
        }
        if (fromCallback) {
            session = std::move(m_session);
        }
    }
    if (fromCallback) {
        Session::EndFromCallback(std::move(session));
        return true;
    }
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        session = std::move(m_session);
    }
    if (!session) {
        return false;
    }
    Session::End(std::move(session));
    return true;
}

bool MQTTClient::SubscribeTopicFilter(const std::string& topicFilter, int qos) {
    const std::shared_ptr<Session> session = Current();
    return session && session->Subscribe(topicFilter, qos);
}

bool MQTTClient::PublishMessage(const std::string& topic, const std::string& payload, int qos,
                                bool retain) {
    const std::shared_ptr<Session> session = Current();
    return session && session->Publish(topic, payload, qos, retain, nullptr);
}

std::unique_ptr<PendingPublication> MQTTClient::PublishTracked(const std::string& topic,
                                                               const std::string& payload, int qos,
                                                               bool retain) {
    std::unique_ptr<PendingPublication> tracked;
    const std::shared_ptr<Session> session = Current();
    if (session && !session->Publish(topic, payload, qos, retain, &tracked)) {
        tracked.reset();
    }
    return tracked;
}

}  // namespace MQTT
