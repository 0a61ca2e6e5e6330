#include "mqtt/WolMessages.h"

#include <json/json.h>

#include <cstdio>

#include "os/System.h"

namespace {

Json::Value RequestBase(const std::string& traceId, const std::string& version,
                        const char* method) {
    Json::Value root;
    root["version"] = version;
    root["traceId"] = traceId;
    root["method"] = method;
    return root;
}

}  // namespace

std::string GenerateTraceId() {
    const os::Guid g = os::Get<os::System>()->NewGuid();
    char text[37];
    std::snprintf(text, sizeof(text), "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::string BuildSetWolRequest(const std::string& traceId, const std::string& version, bool on) {
    Json::Value root = RequestBase(traceId, version, "thing.property.set");
    root["params"]["wake_on_lan"] = on ? "on" : "off";
    return root.toStyledString();
}

std::string BuildGetWolRequest(const std::string& traceId, const std::string& version) {
    Json::Value root = RequestBase(traceId, version, "thing.property.get");
    root["params"]["attrs"].append("wake_on_lan");
    return root.toStyledString();
}
