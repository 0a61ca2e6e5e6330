#include "mqtt/MQTTWolClient.h"

#include <json/json.h>

#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTConnectOptions.h"
#include "mqtt/WolMessages.h"
#include "utils/Log.h"

namespace {

constexpr int kSubscribeQos = 2;
constexpr int kPublishQos = 1;
constexpr int kReconnectMinSeconds = 4;
constexpr int kReconnectMaxSeconds = 64;

// The JSON reader aborts the process on very deep nesting, so deeper texts are turned away
// before it sees them. Real responses are three levels deep.
constexpr int kMaxJsonDepth = 100;

// Nesting depth of arrays and objects, outside strings and comments as the reader knows them.
bool NestingWithin(const std::string& text, int limit) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos) {
                break;
            }
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) {
                break;
            }
            ++i;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

bool ParseJson(const std::string& content, Json::Value& root) {
    if (!NestingWithin(content, kMaxJsonDepth)) {
        return false;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    return reader.parse(content, root, true);
}

}  // namespace

MQTTWolClient::MQTTWolClient(const std::string& deviceId, const std::string& version,
                             const std::string& serverAddress)
    : m_version(version),
      m_setRequestTopic("/iwb/request/" + deviceId + "/SetWol"),
      m_setResponseTopic("/iwb/response/" + deviceId + "/SetWol"),
      m_getRequestTopic("/iwb/request/" + deviceId + "/GetWol"),
      m_getResponseTopic("/iwb/response/" + deviceId + "/GetWol") {
    InitClient(deviceId, serverAddress);
}

MQTTWolClient::~MQTTWolClient() {
    // Stop returns once no callback runs and none can start, so no callback meets a member
    // that is already destroyed.
    m_client->Stop();
}

void MQTTWolClient::InitClient(const std::string& deviceId, const std::string& serverAddress) {
    MQTT::MQTTConnectOptions options;
    options.SetIsCleanSession(true);
    options.SetUsername(deviceId);
    options.SetPassword(deviceId);
    options.SetAutoReconnect(true, kReconnectMinSeconds, kReconnectMaxSeconds);
    m_client = std::make_unique<MQTT::MQTTClient>();
    m_client->SetConnectOptions(options);
    m_client->SetConnectedCallBack([this] { OnConnectedCallback(); });
    m_client->SetDisConnectedCallBack([this] { OnDisConnectedCallback(); });
    m_client->SetConnectTimeoutCallBack([this] { OnConnectTimeoutCallback(); });
    m_client->SetRecvDataCallBack([this](const std::string& topic, const std::string& content) {
        OnRecvDataCallback(topic, content);
    });
    m_client->Start(serverAddress, deviceId);
}

bool MQTTWolClient::SetWakeOnLanState(bool on) {
    if (!m_connected) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT connection not ready";
        return false;
    }
    const std::string payload = BuildSetWolRequest(GenerateTraceId(), m_version, on);
    m_client->PublishMessage(m_setRequestTopic, payload, kPublishQos, false);
    ORVANE_LOG(LogLevel::Info) << "Send set wol request: " << payload;
    return true;
}

bool MQTTWolClient::GetWakeOnLanState(const std::function<void(const int&)>& callback) {
    if (!m_connected) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT connection not ready";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_getStateCallback = callback;
    }
    const std::string payload = BuildGetWolRequest(GenerateTraceId(), m_version);
    m_client->PublishMessage(m_getRequestTopic, payload, kPublishQos, false);
    ORVANE_LOG(LogLevel::Info) << "Send get wol request: " << payload;
    return true;
}

bool MQTTWolClient::ParseResponse(const std::string& content, int& state) {
    Json::Value root;
    if (!ParseJson(content, root)) {
        ORVANE_LOG(LogLevel::Warning) << "Parse json faield";
        return false;
    }
    // Member access on anything but an object (or null) would abort inside the JSON library.
    if (!root.isObject()) {
        ORVANE_LOG(LogLevel::Warning) << "Json data error";
        return false;
    }
    const Json::Value& data = root["data"];
    if (data.isNull()) {
        ORVANE_LOG(LogLevel::Warning) << "Json data error";
        return false;
    }
    if (!data.isObject()) {
        ORVANE_LOG(LogLevel::Warning) << "Json wake on lan error";
        return false;
    }
    const Json::Value& value = data["wake_on_lan"];
    if (!value.isString()) {
        ORVANE_LOG(LogLevel::Warning) << "Json wake on lan error";
        return false;
    }
    const std::string text = value.asString();
    if (text == "on") {
        state = 1;
        return true;
    }
    if (text == "off") {
        state = 0;
        return true;
    }
    ORVANE_LOG(LogLevel::Warning) << "Json wake on lan value error";
    return false;
}

void MQTTWolClient::OnConnectedCallback() {
    m_connected = true;
    ORVANE_LOG(LogLevel::Info) << "Connected";
    ORVANE_LOG(LogLevel::Info) << "Subscribe topic";
    m_client->SubscribeTopicFilter(m_setResponseTopic, kSubscribeQos);
    m_client->SubscribeTopicFilter(m_getResponseTopic, kSubscribeQos);
}

void MQTTWolClient::OnDisConnectedCallback() {
    m_connected = false;
    ORVANE_LOG(LogLevel::Info) << "DisConnected";
}

void MQTTWolClient::OnConnectTimeoutCallback() {
    m_connected = false;
    ORVANE_LOG(LogLevel::Info) << "Connect timeout";
}

void MQTTWolClient::OnRecvDataCallback(const std::string& topic, const std::string& content) {
    if (topic == m_setResponseTopic) {
        ORVANE_LOG(LogLevel::Info) << "Recv set wol response: " << content;
        return;
    }
    if (topic == m_getResponseTopic) {
        ORVANE_LOG(LogLevel::Info) << "Recv get wol response: " << content;
        std::function<void(const int&)> callback;
        {
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            callback = m_getStateCallback;
        }
        if (!callback) {
            return;
        }
        int state = 0;
        if (ParseResponse(content, state)) {
            callback(state);
        }
        return;
    }
    ORVANE_LOG(LogLevel::Info) << "Recv unkown response, topic: " << topic
                               << ", content: " << content;
}
