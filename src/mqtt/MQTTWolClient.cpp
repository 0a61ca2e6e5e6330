#include "mqtt/MQTTWolClient.h"

#include <json/json.h>

#include <cstring>

#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTConnectOptions.h"
#include "mqtt/WolMessages.h"
#include "utils/Log.h"

namespace {

constexpr int kSubscribeQos = 2;
constexpr int kPublishQos = 1;
constexpr int kReconnectMinSeconds = 4;
constexpr int kReconnectMaxSeconds = 64;

// The JSON reader throws past its own stack limit on very deep nesting, so deeper texts are
// turned away before it sees them. Real responses are three levels deep.
constexpr int kMaxJsonDepth = 100;
// What a log line carries of a received payload; the rest is only counted.
constexpr size_t kLoggedPayloadLimit = 1024;

// Nesting depth of arrays and objects, outside strings and comments exactly as the reader reads
// them: a string ends at an unescaped '"', a "//" comment at '\n' or '\r', a "/*" comment at
// the first "*/" after it.
bool NestingWithin(const char* begin, const char* end, int limit) {
    int depth = 0;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            for (++p; p < end && *p != '"'; ++p) {
                if (*p == '\\') {
                    ++p;
                }
            }
        } else if (c == '/' && p + 1 < end && p[1] == '/') {
            for (p += 2; p < end && *p != '\n' && *p != '\r'; ++p) {
            }
        } else if (c == '/' && p + 1 < end && p[1] == '*') {
            for (p += 2; p + 1 < end && !(p[0] == '*' && p[1] == '/'); ++p) {
            }
            ++p;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool ParseJson(const std::string& content, Json::Value& root) {
    const char* begin = content.data();
    const char* end = begin + content.size();
    if (!NestingWithin(begin, end, kMaxJsonDepth)) {
        return false;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    // The range form reads the text where it lies, without a copy.
    return reader.parse(begin, end, root, true);
}

// A received payload as a log line shows it: whole up to the limit, else its head and its size.
std::string Shown(const std::string& content) {
    if (content.size() <= kLoggedPayloadLimit) {
        return content;
    }
    return content.substr(0, kLoggedPayloadLimit) + "... (" + std::to_string(content.size()) +
           " bytes)";
}

// The exact text of a JSON string value, without a copy.
bool StringIs(const Json::Value& value, const char* text) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end)) {
        return false;
    }
    const size_t length = std::strlen(text);
    return static_cast<size_t>(end - begin) == length && std::memcmp(begin, text, length) == 0;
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
    // that is already destroyed; from inside the get callback it returns at once, and the
    // callback touches nothing of this object after the client's callback.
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
    if (StringIs(value, "on")) {
        state = 1;
        return true;
    }
    if (StringIs(value, "off")) {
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
        ORVANE_LOG(LogLevel::Info) << "Recv set wol response: " << Shown(content);
        return;
    }
    if (topic == m_getResponseTopic) {
        ORVANE_LOG(LogLevel::Info) << "Recv get wol response: " << Shown(content);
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
                               << ", content: " << Shown(content);
}
