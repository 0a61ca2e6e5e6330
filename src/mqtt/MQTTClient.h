// One MQTT session with a broker, over libmosquitto. The library's network thread carries the
// connected, disconnected and receive callbacks; the connect-time-out callback may also come
// from the client's watchdog thread. Callbacks run with no lock of the client held and never
// concurrently with each other, and none runs after Stop (or the destructor) has returned.
// A connected, disconnected or receive callback may end its own client (Stop, or destroy it);
// the connect-time-out callback must not.
#ifndef ORVANE_MQTT_MQTTCLIENT_H
#define ORVANE_MQTT_MQTTCLIENT_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mqtt/ConnectWatchdog.h"
#include "mqtt/MQTTConnectOptions.h"
#include "mqtt/MQTTServerAddress.h"

struct mosquitto;
struct mosquitto_message;

namespace os {
class TlsClientContext;
}

namespace MQTT {

class MQTTClient {
public:
    using EventCallback = std::function<void()>;
    using RecvDataCallback =
        std::function<void(const std::string& topic, const std::string& content)>;

    MQTTClient();
    ~MQTTClient();
    MQTTClient(const MQTTClient&) = delete;
    MQTTClient& operator=(const MQTTClient&) = delete;

    // Takes effect at the next Start.
    void SetConnectOptions(const MQTTConnectOptions& options);

    // Each (re)connection the broker accepts.
    void SetConnectedCallBack(const EventCallback& callback);
    // An established connection was lost.
    void SetDisConnectedCallBack(const EventCallback& callback);
    // An attempt the broker refused or that broke off, or no connection within the connect
    // time-out (and again after each further time-out while none comes up).
    void SetConnectTimeoutCallBack(const EventCallback& callback);
    // Every message received on a subscribed topic.
    void SetRecvDataCallBack(const RecvDataCallback& callback);

    // Starts connecting in the background (the name lookup included); the connected callback
    // tells of success. False for an address ParseServerAddress rejects, a second Start, or a
    // client the library cannot make. A TLS address verifies the server against the system's
    // trusted roots and never falls back to a plain connection; a handshake that fails is
    // logged with its reason and, like a broker that does not answer, reported by the connect
    // time-out.
    bool Start(const std::string& serverAddress, const std::string& clientId);
    // Ends the session; false when none was started.
    bool Stop();

    // False when the session's network thread is not running yet (or no more), or the library
    // refuses the request.
    bool SubscribeTopicFilter(const std::string& topicFilter, int qos);
    bool PublishMessage(const std::string& topic, const std::string& payload, int qos, bool retain);

private:
    static void OnConnect(mosquitto* mosq, void* self, int rc);
    static void OnDisconnect(mosquitto* mosq, void* self, int rc);
    static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
    void HandleConnack(mosquitto* mosq, int rc);
    void HandleDisconnect(mosquitto* mosq);
    void HandleWatchdog();
    // On the watchdog's thread: the first connection attempt and the library's thread.
    void FirstAttempt();
    // Starts the library's thread for the attempt made.
    void StartLoop();
    void LogConnectFailure(int rc);
    // Stops the callbacks, the watchdog and the library's thread, and frees the handle.
    void EndSession();
    // Without automatic reconnection the first failure ends the library's loop.
    void EndLoopUnlessReconnecting(mosquitto* mosq);
    // On the connecting thread, for each TLS handshake that fails.
    void ReportTlsFailure(const std::string& reason);
    // On the watchdog's thread: a new library thread and a new attempt.
    void RestartLoop();

    // Serialises Start, Stop and SetConnectOptions; never taken by a callback. Taken before
    // either mutex below.
    std::mutex m_lifecycleMutex;
    MQTTConnectOptions m_options;

    // One callback at a time, run with no lock held: under m_dispatchMutex a dispatcher waits
    // for the callback before it, checks the session state and takes a copy of its callback.
    // Returns false when the callback ended its client, which must then not be touched.
    template <class Callback, class... Args>
    bool RunCallback(std::unique_lock<std::mutex>& lock, const Callback& callback, Args&&... args);
    // Waits (holding lock) until no callback runs; false once the session is stopped.
    bool AwaitTurn(std::unique_lock<std::mutex>& lock);
    // Stop called from inside one of this client's callbacks on the library's thread: the loop
    // there cannot be joined by itself, so the reaper joins it and frees the handle.
    bool EndSessionFromCallback();

    // Guards the callbacks and the session state below. Never held while a callback runs.
    std::mutex m_dispatchMutex;
    std::condition_variable m_dispatchDone;
    bool m_dispatching = false;
    EventCallback m_connectedCallback;
    EventCallback m_disconnectedCallback;
    EventCallback m_connectTimeoutCallback;
    RecvDataCallback m_recvDataCallback;
    bool m_stopped = true;
    bool m_established = false;
    // The current attempt's failure (a refusal or a time-out) was reported; its closing is
    // not news.
    bool m_attemptReported = false;

    // Guards the library handle for requests made while Start or Stop runs; taken after the
    // dispatch mutex when a callback makes a request, never before it.
    std::mutex m_sessionMutex;
    mosquitto* m_mosq = nullptr;
    // Fixed at Start, before the threads that read them begin.
    bool m_autoReconnect = false;
    ServerAddress m_address;
    int m_keepAliveSeconds = 0;
    int m_minRetrySeconds = 1;
    int m_maxRetrySeconds = 1;
    // Present for a TLS address; outlives the handle, whose connections reach it.
    std::unique_ptr<os::TlsClientContext> m_tls;
    // The library's thread runs (under m_sessionMutex): until then the handle is the first
    // attempt's alone, and requests are refused.
    bool m_loopRunning = false;

    ConnectWatchdog m_watchdog;
};

}  // namespace MQTT

#endif  // ORVANE_MQTT_MQTTCLIENT_H
