// The Wake-on-LAN session of a v machine: one MQTT connection to the broker, kept up by the
// library, over which set and get requests go out and get responses come back.
#ifndef ORVANE_MQTT_MQTTWOLCLIENT_H
#define ORVANE_MQTT_MQTTWOLCLIENT_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace MQTT {
class MQTTClient;
}

class MQTTWolClient {
public:
    // Starts connecting at once and returns without waiting for the connection.
    MQTTWolClient(const std::string& deviceId, const std::string& version,
                  const std::string& serverAddress);
    ~MQTTWolClient();
    MQTTWolClient(const MQTTWolClient&) = delete;
    MQTTWolClient& operator=(const MQTTWolClient&) = delete;

    // False only while no connection is up; nothing is queued for later.
    bool SetWakeOnLanState(bool on);
    // Keeps callback for every later get response (1 on, 0 off) until the next accepted call.
    bool GetWakeOnLanState(const std::function<void(const int&)>& callback);

    // True with state 1 or 0 for a valid get response; false (state untouched) otherwise.
    static bool ParseResponse(const std::string& content, int& state);

private:
    void InitClient(const std::string& deviceId, const std::string& serverAddress);
    void OnConnectedCallback();
    void OnDisConnectedCallback();
    void OnConnectTimeoutCallback();
    void OnRecvDataCallback(const std::string& topic, const std::string& content);

    std::string m_version;
    std::atomic<bool> m_connected{false};
    std::unique_ptr<MQTT::MQTTClient> m_client;
    std::mutex m_callbackMutex;
    std::function<void(const int&)> m_getStateCallback;
    std::string m_setRequestTopic;
    std::string m_setResponseTopic;
    std::string m_getRequestTopic;
    std::string m_getResponseTopic;
};

#endif  // ORVANE_MQTT_MQTTWOLCLIENT_H
