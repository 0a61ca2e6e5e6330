// The display's side of the get request, answering each one at once with "on". It counts the
// requests it received, so a test can tell that none was sent that should not have been.
#ifndef ORVANE_TESTS_INSTANTRESPONDER_H
#define ORVANE_TESTS_INSTANTRESPONDER_H

#include <atomic>
#include <string>

#include "support/DisplaySession.h"

namespace testing_support {

class InstantResponder {
public:
    InstantResponder(const std::string& address, const std::string& deviceId);

    // Connected at least connections times and subscribed (its own probe came back).
    bool Ready(int connections) { return m_session.Ready(connections); }
    int Requests() const { return m_requests.load(); }

private:
    const std::string m_requestTopic;
    const std::string m_responseTopic;
    std::atomic<int> m_requests{0};
    // Last: its handler uses the members above.
    DisplaySession m_session;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_INSTANTRESPONDER_H
