// The display's side of the get request, answering each one at once with "on". It counts the
// requests it received, so a test can tell that none was sent that should not have been.
#ifndef ORVANE_TESTS_INSTANTRESPONDER_H
#define ORVANE_TESTS_INSTANTRESPONDER_H

#include <atomic>
#include <string>

#include "mqtt/MQTTClient.h"

namespace testing_support {

class InstantResponder {
public:
    InstantResponder(const std::string& address, const std::string& deviceId);
    ~InstantResponder();

    // Connected at least connections times and subscribed (its own probe came back).
    bool Ready(int connections);
    int Requests() const { return m_requests.load(); }
    int Connections() const { return m_connections.load(); }

    static std::string Response(const char* state);

private:
    const std::string m_requestTopic;
    const std::string m_responseTopic;
    const std::string m_probeTopic;
    MQTT::MQTTClient m_client;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_probes{0};
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_INSTANTRESPONDER_H
