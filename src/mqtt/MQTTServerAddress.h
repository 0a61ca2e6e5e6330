// The broker address forms the client accepts. Plain: "host", "host:port", "tcp://host[:port]"
// and "mqtt://host[:port]", port 1883 when none is given. TLS: "ssl://host[:port]" and
// "mqtts://host[:port]", port 8883 when none is given. The host is a name, an IPv4 address or
// an IPv6 address in brackets ("[::1]:1883", "mqtts://[2001:db8::5]").
#ifndef ORVANE_MQTT_MQTTSERVERADDRESS_H
#define ORVANE_MQTT_MQTTSERVERADDRESS_H

#include <string>

namespace MQTT {

constexpr int kDefaultMqttPort = 1883;
constexpr int kDefaultMqttTlsPort = 8883;

struct ServerAddress {
    std::string host;  // an IPv6 address without its brackets
    int port = kDefaultMqttPort;
    bool tls = false;
};

// False for anything else: an unknown scheme, an empty host, a path, user information,
// white space, or a port that is not a number from 1 to 65535.
bool ParseServerAddress(const std::string& text, ServerAddress& address);

// "host:port" for log lines, "[host]:port" for an IPv6 host.
std::string ShownHostPort(const ServerAddress& address);

}  // namespace MQTT

#endif  // ORVANE_MQTT_MQTTSERVERADDRESS_H
