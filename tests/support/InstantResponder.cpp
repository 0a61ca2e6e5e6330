/*
 * Subscribes to one device's request topic and, for each message there, counts it and publishes
 * the "on" answer from within the session's handler.
 */
#include "support/InstantResponder.h"

namespace testing_support {

InstantResponder::InstantResponder(const std::string& address, const std::string& deviceId)
    : m_requestTopic("/iwb/request/" + deviceId + "/GetWol"),
      m_responseTopic("/iwb/response/" + deviceId + "/GetWol"),
      m_session(address, deviceId, "responder-" + deviceId, {m_requestTopic},
                [this](const std::string& topic, const std::string&) {
                    if (topic == m_requestTopic) {
                        // Counted before the answer goes out, so a test that has seen the answer
                        // also finds it counted.
                        ++m_requests;
                        m_session.Publish(m_responseTopic, WolGetResponse("on"));
                    }
                }) {}

}  // namespace testing_support
