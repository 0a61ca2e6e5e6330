// A display on the broker that remembers its Wake-on-LAN state: a set request switches it, a
// get request is answered with it. It counts the set requests, so a test can tell that a switch
// really went out.
#ifndef ORVANE_TESTS_CAPI_REMEMBERINGDISPLAY_H
#define ORVANE_TESTS_CAPI_REMEMBERINGDISPLAY_H

#include <atomic>
#include <string>

#include "support/DisplaySession.h"

namespace testing_support {

class RememberingDisplay {
public:
    RememberingDisplay(const std::string& address, const std::string& deviceId, bool on);

    bool Ready(int connections) { return m_session.Ready(connections); }
    bool On() const { return m_on.load(); }
    int SetRequests() const { return m_setRequests.load(); }

private:
    void OnMessage(const std::string& topic, const std::string& content);

    const std::string m_setTopic;
    const std::string m_getTopic;
    const std::string m_getResponseTopic;
    std::atomic<bool> m_on;
    std::atomic<int> m_setRequests{0};
    // Last: its handler uses the members above.
    DisplaySession m_session;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_CAPI_REMEMBERINGDISPLAY_H
