// The Wake-on-LAN requests a v machine publishes: their trace identifiers and JSON texts.
#ifndef ORVANE_MQTT_WOLMESSAGES_H
#define ORVANE_MQTT_WOLMESSAGES_H

#include <string>

// 36 characters from a new GUID; the third group is lower-case hexadecimal, the rest upper.
std::string GenerateTraceId();
// The styled JSON text of a set request carrying "on" or "off".
std::string BuildSetWolRequest(const std::string& traceId, const std::string& version, bool on);
// The styled JSON text of a get request for "wake_on_lan".
std::string BuildGetWolRequest(const std::string& traceId, const std::string& version);

#endif  // ORVANE_MQTT_WOLMESSAGES_H
