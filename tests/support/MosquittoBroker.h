// A real mosquitto broker on a free loopback port, admitting only the given users, each with
// its own name as password, and no anonymous client. The test starts, stops and restarts it (on the
// same port); the destructor kills it and removes its files. Under Wine the native broker is
// started from the Windows test program, so both targets talk to the same kind of broker.
#ifndef ORVANE_TESTS_MOSQUITTOBROKER_H
#define ORVANE_TESTS_MOSQUITTOBROKER_H

#include <string>
#include <vector>

namespace testing_support {

class MosquittoBroker {
public:
    explicit MosquittoBroker(const std::vector<std::string>& users);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Each waits (bounded, in real time) until the broker accepts or refuses connections.
    bool Start();
    bool Stop();

    int Port() const { return m_port; }
    // "127.0.0.1:PORT"
    std::string Address() const;

private:
    bool Run(const std::string& arguments);

    std::vector<std::string> m_users;
    int m_port = 0;
};

// A loopback port that completes TCP connections but never says a word: a broker that does
// not answer.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return m_port; }

private:
    long long m_socket;
    int m_port = 0;
};

// A loopback port nothing listens on right now.
int FreeLoopbackPort();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool LoopbackAccepts(int port);

}  // namespace testing_support

#endif  // ORVANE_TESTS_MOSQUITTOBROKER_H
