/*
 * Builds the JSON texts of the set and get requests and the identifiers they carry. Both builders
 * start from one base object with version, trace id and method, add their own params and return
 * the styled text.
 */
#include "mqtt/WolMessages.h"

#include <json/json.h>

#include "network/AddressHelpers.h"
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
    std::string text = GuidToString(os::Get<os::System>()->NewGuid());
    // The third group, characters 14 to 17, is lower case.
    for (size_t i = 14; i < 18; ++i) {
        // Digits already suit both cases, so only 'A' to 'F' move: "11CE" becomes "11ce".
        if (text[i] >= 'A' && text[i] <= 'F') {
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
        }
    }
    return text;
}

std::string BuildSetWolRequest(const std::string& traceId, const std::string& version, bool on) {
    Json::Value root = RequestBase(traceId, version, "thing.property.set");
    // Indexing a missing member creates it, so params becomes an object here.
    root["params"]["wake_on_lan"] = on ? "on" : "off";
    return root.toStyledString();
}

std::string BuildGetWolRequest(const std::string& traceId, const std::string& version) {
    Json::Value root = RequestBase(traceId, version, "thing.property.get");
    // Appending to the still null member makes it an array: "attrs" holds one string.
    root["params"]["attrs"].append("wake_on_lan");
    return root.toStyledString();
}
