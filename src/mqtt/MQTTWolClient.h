// The Wake-on-LAN session of a v machine: one MQTT connection to the broker, kept up by the
// library, over which set and get requests go out and get responses come back.
#ifndef ORVANE_MQTT_MQTTWOLCLIENT_H
#define ORVANE_MQTT_MQTTWOLCLIENT_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "os/Clock.h"

namespace MQTT {
class MQTTClient;
class PendingPublication;
}  // namespace MQTT

class MQTTWolClient {
public:
    // The longest device id: the longest topic made from it (a response topic) is as long as
    // MQTT allows.
    static constexpr size_t kMaxDeviceIdBytes = 65535 - 21;
    // What a log line carries of a request or a response; the rest is only counted.
    static constexpr size_t kLoggedPayloadLimit = 1024;

    // Starts connecting at once and returns without waiting for the connection. A device id
    // that DeviceIdFault refuses is logged once, and no connection is ever made.
    MQTTWolClient(const std::string& deviceId, const std::string& version,
                  const std::string& serverAddress);
    ~MQTTWolClient();
    MQTTWolClient(const MQTTWolClient&) = delete;
    MQTTWolClient& operator=(const MQTTWolClient&) = delete;

    // The session's settings: a broker on the local network answers a ping within this many
    // seconds, and acknowledges what it was sent within kUnacknowledgedTimeoutMs, or the
    // connection counts as lost (and the library makes a new one).
    static constexpr int kKeepAliveSeconds = 5;
    static constexpr int kUnacknowledgedTimeoutMs = 5000;

    // How a request fared: not taken while no connection is up (one may come), refused by the
    // MQTT library (with its reason in a level-2 line), or handed to the library to send.
    enum class Request { kNotConnected, kRefused, kSent };

    // False while no connection is up (nothing is queued for later) and when the MQTT library
    // refuses the request; outcome (when given) tells which. With tracked given, a request sent
    // can be waited for until the broker acknowledges it.
    bool SetWakeOnLanState(bool on, std::unique_ptr<MQTT::PendingPublication>* tracked = nullptr,
                           Request* outcome = nullptr);
    // Keeps callback for every later get response (1 on, 0 off) until the next accepted call;
    // false, callback not kept, as for SetWakeOnLanState.
    bool GetWakeOnLanState(const std::function<void(const int&)>& callback,
                           Request* outcome = nullptr);

    // True with state 1 or 0 for a valid get response; false (state untouched) otherwise.
    static bool ParseResponse(const std::string& content, int& state);

    // Empty when deviceId can name a device on the broker; else why not: it is not UTF-8,
    // holds a NUL or another control character or a noncharacter (which MQTT texts do not
    // carry), holds '+' or '#' (wildcards, which no topic one publishes to may hold), or is
    // longer than kMaxDeviceIdBytes. A '/' is taken: it makes the id more than one level of
    // the topics, which stay topics of that device alone.
    static std::string DeviceIdFault(const std::string& deviceId);
    // False, with one level-2 line, for a device id DeviceIdFault refuses or a server address
    // the MQTT client cannot use.
    static bool Accepts(const std::string& deviceId, const std::string& serverAddress);

    bool IsConnected() const { return m_connected.load(); }
    // Why no connection can come up without a change elsewhere: the device id was refused, or
    // the broker's certificate was (until a later attempt connects). Empty otherwise.
    std::string Failure() const;
    // Waits on the seam's clock until a connection is up (true), the deadline passes or
    // Failure() tells why none will come (false).
    bool WaitForConnection(os::Clock::TimePoint deadline);

    // The connection as a caller sees it: being made (or made again after a loss), up, or
    // refused: the last attempt failed (the library tries again) or none can be made.
    enum class Link { kConnecting, kConnected, kRefused };
    // reason: why it was refused, where that is known (the TLS failure's own reason, the device
    // id's fault, an address the client cannot use); empty otherwise.
    Link LinkState(std::string& reason) const;

private:
    void InitClient(const std::string& deviceId, const std::string& serverAddress);
    void OnConnectedCallback();
    void OnDisConnectedCallback();
    void OnConnectTimeoutCallback();
    void OnRecvDataCallback(const std::string& topic, const std::string& content);
    void OnTlsFailure(const std::string& reason, bool verification);
    // Sets m_connected and wakes the waiters.
    void SetConnected(bool connected, const std::string& failure);

    std::string m_version;
    std::atomic<bool> m_connected{false};
    // Guards m_failure for the waiters; m_changed tells them of a connection or a failure.
    mutable std::mutex m_stateMutex;
    std::condition_variable m_changed;
    std::string m_failure;
    // Also guarded by m_stateMutex: the last attempt ended without a connection; the reason
    // the latest TLS handshake failed; why the session could not start at all.
    bool m_attemptFailed = false;
    std::string m_tlsReason;
    std::string m_startFailure;
    std::unique_ptr<MQTT::MQTTClient> m_client;
    std::mutex m_callbackMutex;
    std::function<void(const int&)> m_getStateCallback;
    // Counts the callbacks stored, so that a refused request puts back the one it replaced
    // unless a later request replaced it meanwhile.
    unsigned m_getStateGeneration = 0;
    std::string m_setRequestTopic;
    std::string m_setResponseTopic;
    std::string m_getRequestTopic;
    std::string m_getResponseTopic;
};

#endif  // ORVANE_MQTT_MQTTWOLCLIENT_H
