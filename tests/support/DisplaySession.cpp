/*
 * Runs one MQTT client whose callbacks count connections and returning probes and pass other
 * messages to the handler. Ready reads these two counters: it waits for the connections, then
 * publishes probes until one makes the round trip.
 */
#include "support/DisplaySession.h"

#include <chrono>
#include <utility>

#include "mqtt/Eventually.h"

namespace testing_support {

DisplaySession::DisplaySession(const std::string& address, const std::string& deviceId,
                               const std::string& clientId, std::vector<std::string> filters,
                               MessageHandler onMessage)
    : m_filters(std::move(filters)),
      m_probeTopic("/iwb/request/" + deviceId + "/probe"),
      m_onMessage(std::move(onMessage)) {
    MQTT::MQTTConnectOptions options;
    options.SetUsername(deviceId);
    options.SetPassword(deviceId);
    options.SetAutoReconnect(true, 1, 1);
    m_client.SetConnectOptions(options);
    m_client.SetConnectedCallBack([this] {
        for (const std::string& filter : m_filters) {
            m_client.SubscribeTopicFilter(filter, 1);
        }
        m_client.SubscribeTopicFilter(m_probeTopic, 1);
        // Counted after the subscribe calls, so Ready starts probing only once they have been
        // made.
        ++m_connections;
    });
    // A filter may cover the probe topic too; a probe counts however often it comes.
    m_client.SetRecvDataCallBack([this](const std::string& topic, const std::string& content) {
        if (topic == m_probeTopic) {
            ++m_probes;
        } else {
            m_onMessage(topic, content);
        }
    });
    m_client.Start(address, clientId);
}

// Stops before any member is destroyed: the counters the callbacks use are declared after the
// client and would go first.
DisplaySession::~DisplaySession() {
    m_client.Stop();
}

bool DisplaySession::Ready(int connections) {
    if (!Eventually([&] { return m_connections >= connections; }, std::chrono::seconds(10))) {
        return false;
    }
    // Subscriptions are in place once a message on one of them comes back.
    const int probes = m_probes.load();
    // A probe sent before its subscription took effect does not come back, so it is repeated: 50
    // tries of 200 ms, about 10 seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
        m_client.PublishMessage(m_probeTopic, "probe", 1, false);
        if (Eventually([&] { return m_probes > probes; }, std::chrono::milliseconds(200))) {
            return true;
        }
    }
    return false;
}

void DisplaySession::Publish(const std::string& topic, const std::string& content, bool retain) {
    m_client.PublishMessage(topic, content, 1, retain);
}

// The state "on" gives {"code":0,"data":{"wake_on_lan":"on"}}; it is inserted without JSON
// escaping.
std::string WolGetResponse(const char* state) {
    return std::string(R"({"code":0,"data":{"wake_on_lan":")") + state + R"("}})";
}

}  // namespace testing_support
