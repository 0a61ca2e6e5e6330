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

// The characters of an IPv6 address in text form, with at least two colons; an embedded IPv4
// part keeps its dots. Whether it is a valid address is the resolver's to say.
bool IsIpv6Text(const std::string& text) {
    size_t colons = 0;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (c == ':') {
            ++colons;
        } else if (!hex && c != '.') {
            return false;
        }
    }
    return colons >= 2;
}

}  // namespace

std::string ShownHostPort(const ServerAddress& address) {
    const std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    return host + ":" + std::to_string(address.port);
}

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
    size_t colon = rest.find(':');
    if (!rest.empty() && rest[0] == '[') {
        // An IPv6 address, bracketed as in a URL so that its colons do not hide the port; the
        // host is kept bare, as the library's connect and the certificate's address check take
        // it.
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            return false;
        }
        parsed.host = rest.substr(1, close - 1);
        if (!IsIpv6Text(parsed.host)) {
            return false;
        }
        colon = close + 1;
        if (colon == rest.size()) {
            colon = std::string::npos;
        } else if (rest[colon] != ':') {
            return false;
        }
    } else {
        parsed.host = rest.substr(0, colon);
        if (parsed.host.empty()) {
            return false;
        }
        for (char c : parsed.host) {
            if (!IsHostChar(c)) {
                return false;
            }
        }
    }
    if (colon != std::string::npos && !ParsePort(rest.substr(colon + 1), parsed.port)) {
        return false;
    }
    address = parsed;
    return true;
}

}  // namespace MQTT
