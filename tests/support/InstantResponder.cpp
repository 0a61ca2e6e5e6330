#include "support/InstantResponder.h"

#include <chrono>

#include "mqtt/Eventually.h"

namespace testing_support {

InstantResponder::InstantResponder(const std::string& address, const std::string& deviceId)
    : m_requestTopic("/iwb/request/" + deviceId + "/GetWol"),
      m_responseTopic("/iwb/response/" + deviceId + "/GetWol"),
      m_probeTopic("/iwb/request/" + deviceId + "/probe") {
    MQTT::MQTTConnectOptions options;
    options.SetUsername(deviceId);
    options.SetPassword(deviceId);
    options.SetAutoReconnect(true, 1, 1);
    m_client.SetConnectOptions(options);
    m_client.SetConnectedCallBack([this] {
        m_client.SubscribeTopicFilter(m_requestTopic, 1);
        m_client.SubscribeTopicFilter(m_probeTopic, 1);
        ++m_connections;
    });
    m_client.SetRecvDataCallBack([this](const std::string& topic, const std::string&) {
        if (topic == m_requestTopic) {
            ++m_requests;
            m_client.PublishMessage(m_responseTopic, Response("on"), 1, false);
        } else if (topic == m_probeTopic) {
            ++m_probes;
        }
    });
    m_client.Start(address, "responder-" + deviceId);
}

InstantResponder::~InstantResponder() {
    m_client.Stop();
}

bool InstantResponder::Ready(int connections) {
    if (!Eventually([&] { return m_connections >= connections; }, std::chrono::seconds(10))) {
        return false;
    }
    // Subscriptions are in place once a message on one of them comes back.
    const int probes = m_probes.load();
    for (int attempt = 0; attempt < 50; ++attempt) {
        m_client.PublishMessage(m_probeTopic, "probe", 1, false);
        if (Eventually([&] { return m_probes > probes; }, std::chrono::milliseconds(200))) {
            return true;
        }
    }
    return false;
}

std::string InstantResponder::Response(const char* state) {
    return std::string(R"({"code":0,"data":{"wake_on_lan":")") + state + R"("}})";
}

}  // namespace testing_support
