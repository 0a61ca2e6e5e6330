#include "mqtt/MQTTWolClient.h"

#include <json/json.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTConnectOptions.h"
#include "mqtt/MQTTServerAddress.h"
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
constexpr size_t kLoggedPayloadLimit = MQTTWolClient::kLoggedPayloadLimit;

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

// Control characters and noncharacters: MQTT texts should not carry them, and the MQTT library
// refuses every topic, user name or password that holds one.
bool MqttForbids(unsigned int code) {
    return code <= 0x1F || (code >= 0x7F && code <= 0x9F) || (code >= 0xFDD0 && code <= 0xFDEF) ||
           (code & 0xFFFF) == 0xFFFE || (code & 0xFFFF) == 0xFFFF;
}

// True for well-formed UTF-8 without overlong forms, surrogates or code points past U+10FFFF;
// forbidden tells whether it holds a code point MqttForbids.
bool IsUtf8(const std::string& text, bool& forbidden) {
    forbidden = false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        size_t length = 0;
        unsigned int code = 0;
        unsigned int least = 0;
        if (c < 0x80) {
            forbidden = forbidden || MqttForbids(c);
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < length) {
            return false;
        }
        for (size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        forbidden = forbidden || MqttForbids(code);
        p += length;
    }
    return true;
}

// A payload as a log line shows it: whole up to the limit, else its head and its size.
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

std::string MQTTWolClient::DeviceIdFault(const std::string& deviceId) {
    if (deviceId.size() > kMaxDeviceIdBytes) {
        return "longer than " + std::to_string(kMaxDeviceIdBytes) + " bytes";
    }
    bool forbidden = false;
    if (!IsUtf8(deviceId, forbidden)) {
        return "not UTF-8";
    }
    if (deviceId.find('\0') != std::string::npos) {
        return "holds a NUL";
    }
    if (forbidden) {
        return "holds a control character or a noncharacter";
    }
    if (deviceId.find_first_of("+#") != std::string::npos) {
        return "holds '+' or '#', which no MQTT topic one publishes to may hold";
    }
    return std::string();
}

bool MQTTWolClient::Accepts(const std::string& deviceId, const std::string& serverAddress) {
    const std::string fault = DeviceIdFault(deviceId);
    if (!fault.empty()) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT device id refused: " << fault;
        return false;
    }
    MQTT::ServerAddress address;
    if (!MQTT::ParseServerAddress(serverAddress, address)) {
        ORVANE_LOG(LogLevel::Warning) << "Invalid MQTT server address: " << Shown(serverAddress);
        return false;
    }
    return true;
}

std::string MQTTWolClient::Failure() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_failure;
}

bool MQTTWolClient::WaitForConnection(os::Clock::TimePoint deadline) {
    std::unique_lock<std::mutex> lock(m_stateMutex);
    os::Get<os::Clock>()->WaitUntil(lock, m_changed, deadline,
                                    [this] { return m_connected || !m_failure.empty(); });
    return m_connected;
}

MQTTWolClient::Link MQTTWolClient::LinkState(std::string& reason) const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    reason.clear();
    if (m_connected) {
        return Link::kConnected;
    }
    if (!m_startFailure.empty()) {
        reason = m_startFailure;
        return Link::kRefused;
    }
    if (!m_failure.empty() || m_attemptFailed) {
        // The handshake's own words rather than the certificate verdict built from them.
        reason = !m_tlsReason.empty() ? m_tlsReason : m_failure;
        return Link::kRefused;
    }
    return Link::kConnecting;
}

void MQTTWolClient::SetConnected(bool connected, const std::string& failure) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_connected = connected;
        m_failure = failure;
    }
    m_changed.notify_all();
}

void MQTTWolClient::InitClient(const std::string& deviceId, const std::string& serverAddress) {
    m_client = std::make_unique<MQTT::MQTTClient>();
    const std::string fault = DeviceIdFault(deviceId);
    if (!fault.empty()) {
        // The broker could carry neither the topics nor the identity.
        ORVANE_LOG(LogLevel::Warning) << "MQTT device id refused: " << fault;
        SetConnected(false, "device id " + fault);
        return;
    }
    MQTT::MQTTConnectOptions options;
    options.SetIsCleanSession(true);
    options.SetUsername(deviceId);
    options.SetPassword(deviceId);
    options.SetAutoReconnect(true, kReconnectMinSeconds, kReconnectMaxSeconds);
    // A display's broker is on the local network: a lost connection is noticed in seconds,
    // not after the minutes of the defaults, and requests meanwhile are not taken.
    options.SetKeepAliveInterval(kKeepAliveSeconds);
    options.SetUnacknowledgedTimeout(std::chrono::milliseconds(kUnacknowledgedTimeoutMs));
    // A get response the broker kept would answer at every reconnection, though no display
    // did.
    options.SetDeliverRetained(false);
    m_client->SetConnectOptions(options);
    m_client->SetConnectedCallBack([this] { OnConnectedCallback(); });
    m_client->SetDisConnectedCallBack([this] { OnDisConnectedCallback(); });
    m_client->SetConnectTimeoutCallBack([this] { OnConnectTimeoutCallback(); });
    m_client->SetRecvDataCallBack([this](const std::string& topic, const std::string& content) {
        OnRecvDataCallback(topic, content);
    });
    m_client->SetTlsFailureCallBack([this](const std::string& reason, bool verification) {
        OnTlsFailure(reason, verification);
    });
    if (!m_client->Start(serverAddress, deviceId)) {
        MQTT::ServerAddress address;
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_startFailure = MQTT::ParseServerAddress(serverAddress, address)
                             ? "the MQTT session could not start"
                             : "not a broker address the SDK takes";
    }
}

bool MQTTWolClient::SetWakeOnLanState(bool on, std::unique_ptr<MQTT::PendingPublication>* tracked,
                                      Request* outcome) {
    Request ignored;
    Request& result = outcome ? *outcome : ignored;
    if (!m_connected) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT connection not ready";
        result = Request::kNotConnected;
        return false;
    }
    const std::string payload = BuildSetWolRequest(GenerateTraceId(), m_version, on);
    std::unique_ptr<MQTT::PendingPublication> sent =
        m_client->PublishTracked(m_setRequestTopic, payload, kPublishQos, false);
    result = sent ? Request::kSent : Request::kRefused;
    if (!sent) {
        return false;
    }
    if (tracked) {
        *tracked = std::move(sent);
    }
    // The log callback may end this object: nothing of it is touched after a line.
    ORVANE_LOG(LogLevel::Info) << "Send set wol request: " << Shown(payload);
    return true;
}

bool MQTTWolClient::GetWakeOnLanState(const std::function<void(const int&)>& callback,
                                      Request* outcome) {
    Request ignored;
    Request& result = outcome ? *outcome : ignored;
    if (!m_connected) {
        ORVANE_LOG(LogLevel::Warning) << "MQTT connection not ready";
        result = Request::kNotConnected;
        return false;
    }
    // Stored before the request goes: the answer may come before the publication returns.
    std::function<void(const int&)> replaced = callback;
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        std::swap(m_getStateCallback, replaced);
        generation = ++m_getStateGeneration;
    }
    const std::string payload = BuildGetWolRequest(GenerateTraceId(), m_version);
    if (!m_client->PublishMessage(m_getRequestTopic, payload, kPublishQos, false)) {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        if (m_getStateGeneration == generation) {
            m_getStateCallback = std::move(replaced);
        }
        result = Request::kRefused;
        return false;
    }
    result = Request::kSent;
    ORVANE_LOG(LogLevel::Info) << "Send get wol request: " << Shown(payload);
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
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_attemptFailed = false;
        m_tlsReason.clear();
    }
    // Subscribed before the session counts as connected: a request accepted in between would
    // reach the broker ahead of the subscriptions, and its answer could be lost. And the log
    // callback may end this object (closing its session from there is allowed): nothing of it
    // is touched after the lines.
    m_client->SubscribeTopicFilter(m_setResponseTopic, kSubscribeQos);
    m_client->SubscribeTopicFilter(m_getResponseTopic, kSubscribeQos);
    SetConnected(true, std::string());
    ORVANE_LOG(LogLevel::Info) << "Connected";
    ORVANE_LOG(LogLevel::Info) << "Subscribe topic";
}

void MQTTWolClient::OnDisConnectedCallback() {
    SetConnected(false, Failure());
    ORVANE_LOG(LogLevel::Info) << "DisConnected";
}

void MQTTWolClient::OnConnectTimeoutCallback() {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_attemptFailed = true;
    }
    SetConnected(false, Failure());
    ORVANE_LOG(LogLevel::Info) << "Connect timeout";
}

void MQTTWolClient::OnTlsFailure(const std::string& reason, bool verification) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_tlsReason = reason;
    }
    // A handshake the network broke off may work next time; a refused certificate will not
    // until the broker's is put right, and a waiting caller need not wait for that.
    if (verification) {
        SetConnected(false, "certificate refused: " + reason);
    }
}

void MQTTWolClient::OnRecvDataCallback(const std::string& topic, const std::string& content) {
    if (topic == m_setResponseTopic) {
        ORVANE_LOG(LogLevel::Info) << "Recv set wol response: " << Shown(content);
        return;
    }
    if (topic == m_getResponseTopic) {
        // Taken before the line, which may end this object.
        std::function<void(const int&)> callback;
        {
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            callback = m_getStateCallback;
        }
        ORVANE_LOG(LogLevel::Info) << "Recv get wol response: " << Shown(content);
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
