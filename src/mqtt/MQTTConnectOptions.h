// The settings of one MQTT session, copied into the client by SetConnectOptions.
#ifndef ORVANE_MQTT_MQTTCONNECTOPTIONS_H
#define ORVANE_MQTT_MQTTCONNECTOPTIONS_H

#include <chrono>
#include <string>

namespace MQTT {

class MQTTConnectOptions {
public:
    void SetIsCleanSession(bool on) { m_cleanSession = on; }
    // Once set, the user name and password are sent, even when empty.
    void SetUsername(const std::string& name) {
        m_username = name;
        m_hasCredentials = true;
    }
    void SetPassword(const std::string& password) { m_password = password; }
    // Reconnect after a failed attempt or a lost connection, waiting minRetrySeconds at first
    // and doubling the wait up to maxRetrySeconds. Off: the first failure or loss ends the
    // session.
    void SetAutoReconnect(bool on, int minRetrySeconds, int maxRetrySeconds) {
        m_autoReconnect = on;
        m_minRetrySeconds = minRetrySeconds;
        m_maxRetrySeconds = maxRetrySeconds;
    }
    // The library pings a broker that has been silent this long and gives the connection up
    // when the ping goes unanswered as long again; 5 at least, 0 for never.
    void SetKeepAliveInterval(int seconds) { m_keepAliveSeconds = seconds; }
    // Where the system can: how long sent data may go unacknowledged by the broker's host
    // before the system ends the connection. Zero leaves the system's own (minutes).
    void SetUnacknowledgedTimeout(std::chrono::milliseconds timeout) {
        m_unacknowledgedTimeout = timeout;
    }
    // How long a connection may take before the connect-time-out callback reports it.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }

    // Off: a message the broker kept (retained) and hands over at each subscription is
    // dropped; only what is published while subscribed is delivered.
    void SetDeliverRetained(bool on) { m_deliverRetained = on; }

    bool IsCleanSession() const { return m_cleanSession; }
    bool DeliverRetained() const { return m_deliverRetained; }
    bool HasCredentials() const { return m_hasCredentials; }
    const std::string& Username() const { return m_username; }
    const std::string& Password() const { return m_password; }
    bool AutoReconnect() const { return m_autoReconnect; }
    int MinRetrySeconds() const { return m_minRetrySeconds; }
    int MaxRetrySeconds() const { return m_maxRetrySeconds; }
    int KeepAliveInterval() const { return m_keepAliveSeconds; }
    std::chrono::milliseconds UnacknowledgedTimeout() const { return m_unacknowledgedTimeout; }
    std::chrono::milliseconds ConnectTimeout() const { return m_connectTimeout; }

private:
    bool m_cleanSession = true;
    bool m_hasCredentials = false;
    std::string m_username;
    std::string m_password;
    bool m_autoReconnect = false;
    int m_minRetrySeconds = 1;
    int m_maxRetrySeconds = 1;
    int m_keepAliveSeconds = 60;
    std::chrono::milliseconds m_unacknowledgedTimeout{0};
    std::chrono::milliseconds m_connectTimeout{std::chrono::seconds(10)};
    bool m_deliverRetained = true;
};

}  // namespace MQTT

#endif  // ORVANE_MQTT_MQTTCONNECTOPTIONS_H
