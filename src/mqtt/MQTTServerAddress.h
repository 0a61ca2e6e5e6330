// The broker address forms the client accepts: "host", "host:port", "tcp://host[:port]" and
// "mqtt://host[:port]"; the port is 1883 when none is given.
#ifndef ORVANE_MQTT_MQTTSERVERADDRESS_H
#define ORVANE_MQTT_MQTTSERVERADDRESS_H

#include <string>

namespace MQTT {

constexpr int kDefaultMqttPort = 1883;

struct ServerAddress {
    std::string host;
    int port = kDefaultMqttPort;
};

// False for anything else: an unknown scheme, an empty host, a path, user information,
// white space, or a port that is not a number from 1 to 65535.
bool ParseServerAddress(const std::string& text, ServerAddress& address);

}  // namespace MQTT

#endif  // ORVANE_MQTT_MQTTSERVERADDRESS_H
