/*
 * Plays the display's end of the Wake-on-LAN exchange for tests. A set request carrying a string
 * state updates an atomic flag and a counter, and a get request publishes that flag on the
 * response topic. A set request is not answered here, so its effect shows in a later get or in the
 * accessors.
 */
#include "capi/RememberingDisplay.h"

#include <json/json.h>

namespace testing_support {

RememberingDisplay::RememberingDisplay(const std::string& address, const std::string& deviceId,
                                       bool on)
    : m_setTopic("/iwb/request/" + deviceId + "/SetWol"),
      m_getTopic("/iwb/request/" + deviceId + "/GetWol"),
      m_getResponseTopic("/iwb/response/" + deviceId + "/GetWol"),
      m_on(on),
      m_session(address, deviceId, "remembering-" + deviceId, {m_setTopic, m_getTopic},
                [this](const std::string& topic, const std::string& content) {
                    OnMessage(topic, content);
                }) {}

void RememberingDisplay::OnMessage(const std::string& topic, const std::string& content) {
    if (topic == m_setTopic) {
        Json::Value request;
        Json::Reader reader;
        if (reader.parse(content, request) && request["params"]["wake_on_lan"].isString()) {
            // Only the exact text "on" switches it on; another string, such as "ON", counts as a
            // request and leaves it off.
            m_on = request["params"]["wake_on_lan"].asString() == "on";
            ++m_setRequests;
        }
    } else if (topic == m_getTopic) {
        m_session.Publish(m_getResponseTopic, WolGetResponse(m_on ? "on" : "off"));
    }
}

}  // namespace testing_support
