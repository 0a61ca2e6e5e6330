// Fails a test that stops making progress: when Pet has not been called within the limit (real
// time), it reports what hung and ends the process, since a hung thread cannot be unwound.
#ifndef ORVANE_TESTS_WATCHDOG_H
#define ORVANE_TESTS_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class Watchdog {
public:
    Watchdog(std::string what, std::chrono::milliseconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Pet();

private:
    void Run();

    const std::string m_what;
    const std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::chrono::steady_clock::time_point m_lastPet;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_WATCHDOG_H
