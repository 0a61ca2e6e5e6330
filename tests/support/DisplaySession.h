// The display's MQTT session for one device, the part every display stand-in of the tests
// shares: it logs in with the device id as user and password, reconnects by itself, subscribes
// its topic filters and its probe topic on every connection and hands on each message but its
// own probes. Declare it after whatever its message handler uses: it starts at construction.
#ifndef ORVANE_TESTS_DISPLAYSESSION_H
#define ORVANE_TESTS_DISPLAYSESSION_H

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "mqtt/MQTTClient.h"

namespace testing_support {

class DisplaySession {
public:
    using MessageHandler =
        std::function<void(const std::string& topic, const std::string& content)>;

    DisplaySession(const std::string& address, const std::string& deviceId,
                   const std::string& clientId, std::vector<std::string> filters,
                   MessageHandler onMessage);
    ~DisplaySession();
    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;

    // Connected at least connections times and subscribed (its own probe came back).
    bool Ready(int connections);
    void Publish(const std::string& topic, const std::string& content, bool retain = false);

private:
    const std::vector<std::string> m_filters;
    const std::string m_probeTopic;
    const MessageHandler m_onMessage;
    MQTT::MQTTClient m_client;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_probes{0};
};

// The display's answer to a get request, with the given wake-on-LAN state.
std::string WolGetResponse(const char* state);

}  // namespace testing_support

#endif  // ORVANE_TESTS_DISPLAYSESSION_H
