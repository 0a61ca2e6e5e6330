#include "mqtt/MQTTClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "mqtt/MQTTServerAddress.h"
#include "os/TlsContext.h"
#include "utils/Log.h"
#include "utils/Reaper.h"

namespace MQTT {
namespace {

// The callbacks a thread is running, innermost first: Stop must know when it is called from one
// of its own client's.
struct DispatchFrame {
    const MQTTClient* client;
    bool ended;
    DispatchFrame* outer;
};
thread_local DispatchFrame* t_dispatch = nullptr;

// Without automatic reconnection the library still retries after its delay; this one is long
// enough that the watchdog (or a failure the library reports) ends the loop first.
constexpr unsigned kNoReconnectDelaySeconds = 24 * 3600;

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

MQTTClient::MQTTClient() : m_watchdog([this] { FirstAttempt(); }, [this] { HandleWatchdog(); }) {}

MQTTClient::~MQTTClient() {
    Stop();
}

void MQTTClient::SetConnectOptions(const MQTTConnectOptions& options) {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    m_options = options;
}

void MQTTClient::SetConnectedCallBack(const EventCallback& callback) {
    std::lock_guard<std::mutex> lock(m_dispatchMutex);
    m_connectedCallback = callback;
}

void MQTTClient::SetDisConnectedCallBack(const EventCallback& callback) {
    std::lock_guard<std::mutex> lock(m_dispatchMutex);
    m_disconnectedCallback = callback;
}

void MQTTClient::SetConnectTimeoutCallBack(const EventCallback& callback) {
    std::lock_guard<std::mutex> lock(m_dispatchMutex);
    m_connectTimeoutCallback = callback;
}

void MQTTClient::SetRecvDataCallBack(const RecvDataCallback& callback) {
    std::lock_guard<std::mutex> lock(m_dispatchMutex);
    m_recvDataCallback = callback;
}

bool MQTTClient::Start(const std::string& serverAddress, const std::string& clientId) {
    ServerAddress address;
    if (!ParseServerAddress(serverAddress, address)) {
        ORVANE_LOG(LogLevel::Warning) << "Invalid MQTT server address: " << serverAddress;
        return false;
    }
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (m_mosq != nullptr) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT client already started";
        return false;
    }
    InitLibrary();
    std::unique_ptr<os::TlsClientContext> tls;
    if (address.tls) {
        std::string error;
        tls = os::TlsClientContext::Create(
            address.host, [this](const std::string& reason) { ReportTlsFailure(reason); }, error);
        if (!tls) {
            ORVANE_LOG(LogLevel::Error)
                << "MQTT TLS set-up for " << address.host << " failed: " << error;
            return false;
        }
    }
    const MQTTConnectOptions options = m_options;
    mosquitto* mosq = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(),
                                    options.IsCleanSession(), this);
    if (mosq == nullptr) {
        ORVANE_LOG(LogLevel::Error) << "MQTT client creation failed, client id: " << clientId;
        return false;
    }
    if (tls) {
        const int rc = UseTlsContext(mosq, *tls);
        if (rc != MOSQ_ERR_SUCCESS) {
            ORVANE_LOG(LogLevel::Error) << "MQTT TLS not available: " << mosquitto_strerror(rc);
            mosquitto_destroy(mosq);
            return false;
        }
    }
    if (options.HasCredentials()) {
        mosquitto_username_pw_set(mosq, options.Username().c_str(), options.Password().c_str());
    }
    // Requests and answers are single small packets; Nagle's algorithm would hold each one back
    // until the previous one is acknowledged.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    m_autoReconnect = options.AutoReconnect();
    if (m_autoReconnect) {
        mosquitto_reconnect_delay_set(mosq, options.MinRetrySeconds(), options.MaxRetrySeconds(),
                                      true);
    } else {
        mosquitto_reconnect_delay_set(mosq, kNoReconnectDelaySeconds, kNoReconnectDelaySeconds,
                                      false);
    }
    mosquitto_connect_callback_set(mosq, &MQTTClient::OnConnect);
    mosquitto_disconnect_callback_set(mosq, &MQTTClient::OnDisconnect);
    mosquitto_message_callback_set(mosq, &MQTTClient::OnMessage);
    {
        std::lock_guard<std::mutex> lock(m_dispatchMutex);
        m_stopped = false;
        m_established = false;
        m_attemptReported = false;
    }
    {
        std::lock_guard<std::mutex> session(m_sessionMutex);
        m_mosq = mosq;
    }
    m_address = address;
    m_tls = std::move(tls);
    m_keepAliveSeconds = options.KeepAliveInterval();
    m_minRetrySeconds = std::max(1, options.MinRetrySeconds());
    m_maxRetrySeconds = std::max(m_minRetrySeconds, options.MaxRetrySeconds());
    m_watchdog.SetTimeout(options.ConnectTimeout());
    m_watchdog.Arm();
    m_watchdog.Start();
    return true;
}

void MQTTClient::FirstAttempt() {
    // The library's loop retries only once a connection has been started, so a first attempt
    // the network refuses at once (no broker yet, no route, no name) is retried here, with the
    // same delays.
    int delay = m_minRetrySeconds;
    while (true) {
        const int rc = mosquitto_connect_async(m_mosq, m_address.host.c_str(), m_address.port,
                                               m_keepAliveSeconds);
        if (rc == MOSQ_ERR_SUCCESS) {
            break;
        }
        LogConnectFailure(rc);
        {
            std::unique_lock<std::mutex> lock(m_dispatchMutex);
            if (!AwaitTurn(lock)) {
                return;
            }
            m_watchdog.Arm();
            RunCallback(lock, m_connectTimeoutCallback);
        }
        if (!m_autoReconnect) {
            m_watchdog.Disarm();
            return;
        }
        if (!m_watchdog.Pause(std::chrono::seconds(delay))) {
            return;
        }
        delay = std::min(delay * 2, m_maxRetrySeconds);
    }
    StartLoop();
}

void MQTTClient::StartLoop() {
    std::lock_guard<std::mutex> session(m_sessionMutex);
    const int loop = mosquitto_loop_start(m_mosq);
    m_loopRunning = loop == MOSQ_ERR_SUCCESS;
    if (!m_loopRunning) {
        ORVANE_LOG(LogLevel::Error) << "MQTT network thread failed: " << mosquitto_strerror(loop);
    }
}

void MQTTClient::LogConnectFailure(int rc) {
    ORVANE_LOG(LogLevel::Info) << "MQTT connect to " << m_address.host << ":" << m_address.port
                               << " failed: " << mosquitto_strerror(rc);
}

bool MQTTClient::Stop() {
    bool fromCallback = false;
    for (DispatchFrame* frame = t_dispatch; frame != nullptr; frame = frame->outer) {
        if (frame->client == this) {
            frame->ended = true;
            fromCallback = true;
        }
    }
    if (fromCallback) {
        return EndSessionFromCallback();
    }
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (m_mosq == nullptr) {
        return false;
    }
    EndSession();
    return true;
}

void MQTTClient::EndSession() {
    {
        // Waits for a callback in progress; none starts after this.
        std::unique_lock<std::mutex> lock(m_dispatchMutex);
        m_stopped = true;
        m_dispatchDone.notify_all();
        m_dispatchDone.wait(lock, [this] { return !m_dispatching; });
    }
    // Also waits for the first attempt to be made.
    m_watchdog.Stop();
    std::lock_guard<std::mutex> session(m_sessionMutex);
    if (m_mosq == nullptr) {
        return;
    }
    if (m_loopRunning) {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
    }
    m_loopRunning = false;
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    m_tls.reset();
}

bool MQTTClient::EndSessionFromCallback() {
    {
        std::lock_guard<std::mutex> lock(m_dispatchMutex);
        m_stopped = true;
        // The callback under way never reports its end: its client may end with it.
        m_dispatching = false;
        m_dispatchDone.notify_all();
    }
    m_watchdog.Stop();
    mosquitto* mosq = nullptr;
    {
        std::lock_guard<std::mutex> session(m_sessionMutex);
        mosq = m_mosq;
        m_mosq = nullptr;
        m_loopRunning = false;
    }
    if (mosq == nullptr) {
        return false;
    }
    // The library's loop goes on after this callback returns; it must find no client behind
    // the handle, and it leaves once disconnected.
    mosquitto_user_data_set(mosq, nullptr);
    mosquitto_disconnect(mosq);
    OrvaneUtils::Reaper::Defer([mosq] {
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    });
    return true;
}

bool MQTTClient::AwaitTurn(std::unique_lock<std::mutex>& lock) {
    m_dispatchDone.wait(lock, [this] { return !m_dispatching || m_stopped; });
    return !m_stopped;
}

template <class Callback, class... Args>
bool MQTTClient::RunCallback(std::unique_lock<std::mutex>& lock, const Callback& callback,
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

bool MQTTClient::SubscribeTopicFilter(const std::string& topicFilter, int qos) {
    std::lock_guard<std::mutex> session(m_sessionMutex);
    if (!m_loopRunning) {
        return false;
    }
    return mosquitto_subscribe(m_mosq, nullptr, topicFilter.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

bool MQTTClient::PublishMessage(const std::string& topic, const std::string& payload, int qos,
                                bool retain) {
    std::lock_guard<std::mutex> session(m_sessionMutex);
    if (!m_loopRunning) {
        return false;
    }
    return mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain) == MOSQ_ERR_SUCCESS;
}

// A null self: the client ended from one of its callbacks, and the reaper is ending the loop.
void MQTTClient::OnConnect(mosquitto* mosq, void* self, int rc) {
    if (self != nullptr) {
        static_cast<MQTTClient*>(self)->HandleConnack(mosq, rc);
    }
}

void MQTTClient::OnDisconnect(mosquitto* mosq, void* self, int) {
    if (self != nullptr) {
        static_cast<MQTTClient*>(self)->HandleDisconnect(mosq);
    }
}

void MQTTClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    if (self == nullptr) {
        return;
    }
    MQTTClient* client = static_cast<MQTTClient*>(self);
    // The one copy of the payload: the callback takes a string, the library keeps its buffer.
    const std::string topic = message->topic != nullptr ? message->topic : "";
    std::string content;
    if (message->payload != nullptr && message->payloadlen > 0) {
        content.assign(static_cast<const char*>(message->payload),
                       static_cast<size_t>(message->payloadlen));
    }
    std::unique_lock<std::mutex> lock(client->m_dispatchMutex);
    if (client->AwaitTurn(lock)) {
        client->RunCallback(lock, client->m_recvDataCallback, topic, content);
    }
}

void MQTTClient::HandleConnack(mosquitto* mosq, int rc) {
    std::unique_lock<std::mutex> lock(m_dispatchMutex);
    if (!AwaitTurn(lock)) {
        return;
    }
    if (rc == 0) {
        m_established = true;
        m_attemptReported = false;
        m_watchdog.Disarm();
        RunCallback(lock, m_connectedCallback);
        return;
    }
    m_attemptReported = true;
    m_watchdog.Arm();
    if (RunCallback(lock, m_connectTimeoutCallback)) {
        lock.unlock();
        EndLoopUnlessReconnecting(mosq);
    }
}

void MQTTClient::HandleDisconnect(mosquitto* mosq) {
    std::unique_lock<std::mutex> lock(m_dispatchMutex);
    if (!AwaitTurn(lock)) {
        return;
    }
    m_watchdog.Arm();
    bool alive = true;
    if (m_established) {
        m_established = false;
        alive = RunCallback(lock, m_disconnectedCallback);
    } else if (m_attemptReported) {
        // Refused or timed out, and already told.
        m_attemptReported = false;
    } else {
        // The attempt broke off before the broker answered it.
        alive = RunCallback(lock, m_connectTimeoutCallback);
    }
    if (alive) {
        if (lock.owns_lock()) {
            lock.unlock();
        }
        EndLoopUnlessReconnecting(mosq);
    }
}

void MQTTClient::HandleWatchdog() {
    {
        std::unique_lock<std::mutex> lock(m_dispatchMutex);
        // A connection that came up while the deadline passed wins.
        if (!AwaitTurn(lock) || m_established) {
            return;
        }
        m_attemptReported = true;
        RunCallback(lock, m_connectTimeoutCallback);
    }
    EndLoopUnlessReconnecting(m_mosq);
    if (m_autoReconnect && m_tls) {
        RestartLoop();
    }
}

void MQTTClient::ReportTlsFailure(const std::string& reason) {
    ORVANE_LOG(LogLevel::Error) << "MQTT TLS connection to " << m_address.host << ":"
                                << m_address.port << " failed: " << reason;
}

// A failed TLS handshake ends the library's loop for good (it retries only after network
// failures), so a TLS session that has not come up within the connect time-out starts afresh.
// A connection that comes up just as the time-out passes is closed and made again.
void MQTTClient::RestartLoop() {
    {
        std::lock_guard<std::mutex> session(m_sessionMutex);
        if (!m_loopRunning) {
            return;
        }
        m_loopRunning = false;
    }
    // Only this thread and Stop, which waits for this thread first, touch the handle's life.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    const int rc = mosquitto_reconnect_async(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogConnectFailure(rc);  // the new loop retries by itself
    }
    StartLoop();
}

void MQTTClient::EndLoopUnlessReconnecting(mosquitto* mosq) {
    if (!m_autoReconnect) {
        m_watchdog.Disarm();
        mosquitto_disconnect(mosq);
    }
}

}  // namespace MQTT
