#include "mqtt/MQTTServerAddress.h"

namespace MQTT {
namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

}  // namespace

bool ParseServerAddress(const std::string& text, ServerAddress& address) {
    std::string rest = text;
    ServerAddress parsed;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        const std::string name = rest.substr(0, scheme);
        parsed.tls = name == "ssl" || name == "mqtts";
        if (name != "tcp" && name != "mqtt" && !parsed.tls) {
            return false;
        }
        rest.erase(0, scheme + 3);
    }
    if (parsed.tls) {
        parsed.port = kDefaultMqttTlsPort;
    }
    const size_t colon = rest.find(':');
    parsed.host = rest.substr(0, colon);
    if (colon != std::string::npos && !ParsePort(rest.substr(colon + 1), parsed.port)) {
        return false;
    }
    if (parsed.host.empty()) {
        return false;
    }
    for (char c : parsed.host) {
        if (!IsHostChar(c)) {
            return false;
        }
    }
    address = parsed;
    return true;
}

}  // namespace MQTT
