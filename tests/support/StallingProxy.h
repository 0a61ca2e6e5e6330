// A TCP relay on a free loopback port to 127.0.0.1:target that can stop relaying while keeping
// every connection open: to the client, a peer that has gone silent without closing (a cable
// pulled, packets dropped on the way), as far as an unprivileged test can make one on both
// targets.
#ifndef ORVANE_TESTS_STALLINGPROXY_H
#define ORVANE_TESTS_STALLINGPROXY_H

#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

class StallingProxy {
public:
    explicit StallingProxy(int targetPort);
    ~StallingProxy();
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    // 0 when no port could be had.
    int Port() const { return m_port; }
    // "127.0.0.1:PORT"
    std::string Address() const;
    // From now on nothing is relayed and nothing read, on open connections and new ones alike.
    void Stall() { m_stalled = true; }

private:
    void Run();

    const int m_targetPort;
    long long m_listener;
    int m_port = 0;
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_STALLINGPROXY_H
