// One MQTT session with a broker, over libmosquitto, driven by a network thread of the
// session's own: connection attempts, the library's loop and the pauses between attempts.
// That thread carries the connected, disconnected and receive callbacks; the connect-time-out
// callback may also come from the client's watchdog thread. Callbacks run with no lock of the
// client held and never concurrently with each other, and none runs after Stop (or the
// destructor) has returned. A connected, disconnected or receive callback may end its own
// client (Stop, or destroy it); the connect-time-out callback must not.
// Stop returns as soon as no callback runs, whatever the connection is doing (connecting, in a
// TLS handshake, refused, lost, pausing before a new attempt): the session's threads are joined,
// and its handle freed, by the reaper.
#ifndef ORVANE_MQTT_MQTTCLIENT_H
#define ORVANE_MQTT_MQTTCLIENT_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mqtt/MQTTConnectOptions.h"
#include "mqtt/MQTTServerAddress.h"
#include "os/Clock.h"

namespace MQTT {

// Incoming messages above this size are dropped, with one warning, before anything copies
// them: a Wake-on-LAN answer is a few hundred bytes.
constexpr size_t kMaxIncomingPayload = 4096;

class Session;
class Acknowledgements;

// A publication (QoS 1 or 2) whose acknowledgement by the broker a caller waits for. It holds
// nothing of the session but the record of what the broker acknowledged.
class PendingPublication {
public:
    PendingPublication(std::shared_ptr<Acknowledgements> acknowledgements, int messageId);
    ~PendingPublication();
    PendingPublication(const PendingPublication&) = delete;
    PendingPublication& operator=(const PendingPublication&) = delete;

    // Waits on the seam's clock until the broker has acknowledged the publication (true), the
    // deadline passes or the session ends (false). The library may still deliver a publication
    // that was not acknowledged in time, on this connection or after a reconnection.
    bool AwaitAcknowledgement(os::Clock::TimePoint deadline);

private:
    const std::shared_ptr<Acknowledgements> m_acknowledgements;
    const int m_messageId;
};

class MQTTClient {
public:
    using EventCallback = std::function<void()>;
    using RecvDataCallback =
        std::function<void(const std::string& topic, const std::string& content)>;
    // The reason a TLS handshake failed, on the network thread, once per failed handshake;
    // verification says the server's certificate was refused (not the network).
    using TlsFailureCallback = std::function<void(const std::string& reason, bool verification)>;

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
    // Every message received on a subscribed topic (up to kMaxIncomingPayload bytes).
    void SetRecvDataCallBack(const RecvDataCallback& callback);
    // Runs like the other callbacks.
    void SetTlsFailureCallBack(const TlsFailureCallback& callback);

    // Starts connecting in the background (the name lookup included); the connected callback
    // tells of success. False for an address ParseServerAddress rejects, a second Start, or a
    // client the library cannot make. A TLS address verifies the server against the system's
    // trusted roots and never falls back to a plain connection; a handshake that fails is
    // logged with its reason and, like a broker that does not answer, reported by the connect
    // time-out.
    bool Start(const std::string& serverAddress, const std::string& clientId);
    // Ends the session; false when none was started.
    bool Stop();

    // False while no connection attempt is under way (before the first, after Stop), or the
    // library refuses the request (a topic it cannot carry, a packet larger than the broker
    // takes), with one level-2 line giving the library's reason.
    bool SubscribeTopicFilter(const std::string& topicFilter, int qos);
    bool PublishMessage(const std::string& topic, const std::string& payload, int qos, bool retain);
    // As PublishMessage, and the caller may wait for the broker's acknowledgement; null where
    // PublishMessage is false.
    std::unique_ptr<PendingPublication> PublishTracked(const std::string& topic,
                                                       const std::string& payload, int qos,
                                                       bool retain);

private:
    friend class Session;
    struct Callbacks {
        EventCallback connected;
        EventCallback disconnected;
        EventCallback connectTimeout;
        RecvDataCallback recvData;
        TlsFailureCallback tlsFailure;
    };

    std::shared_ptr<Session> Current();
    // Keeps callback for the next Start and hands it to the session under way.
    template <class Member, class Value>
    void Install(Member member, const Value& callback);

    // Serialises Start, Stop and SetConnectOptions; never taken by a callback.
    std::mutex m_lifecycleMutex;
    MQTTConnectOptions m_options;

    // Guards m_session and m_callbacks for requests and setters made while Start or Stop
    // runs.
    std::mutex m_sessionMutex;
    // Present from Start to Stop; its network thread and the reaper may keep it a little
    // longer.
    std::shared_ptr<Session> m_session;
    // Copied into each session at its Start.
    Callbacks m_callbacks;
};

}  // namespace MQTT

#endif  // ORVANE_MQTT_MQTTCLIENT_H
