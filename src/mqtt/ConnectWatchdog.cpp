/*
 * Runs a thread that sleeps until a deadline and calls a function when it passes. Arm and Disarm
 * change the shared state under the mutex and wake the thread, which goes round its loop with the
 * new values. A new timeout leaves a deadline already running as it is.
 */
#include "mqtt/ConnectWatchdog.h"

#include <utility>

namespace MQTT {

ConnectWatchdog::ConnectWatchdog(std::function<void()> onExpired)
    : m_onExpired(std::move(onExpired)) {}

ConnectWatchdog::~ConnectWatchdog() {
    Stop();
}

void ConnectWatchdog::SetTimeout(os::Clock::Duration timeout) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeout = timeout;
}

void ConnectWatchdog::Arm() {
    const os::Clock::TimePoint now = os::Get<os::Clock>()->Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = true;
    m_deadline = now + m_timeout;
    ++m_generation;
    m_changed.notify_all();
}

void ConnectWatchdog::Disarm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = false;
    ++m_generation;
    m_changed.notify_all();
}

void ConnectWatchdog::Interrupt() {
    m_running = false;
    NotifyStop();
}

void ConnectWatchdog::NotifyStop() {
    // The lock keeps the wake-up from falling between the thread's check of m_running and its
    // wait.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void ConnectWatchdog::WorkingFunc() {
    const std::shared_ptr<os::Clock> clock = os::Get<os::Clock>();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running) {
        if (!m_armed) {
            // Nothing to time: an untimed wait, so a manual clock sees no waiter here.
            m_changed.wait(lock, [&] { return !m_running || m_armed; });
            continue;
        }
        const unsigned generation = m_generation;
        const bool changed = clock->WaitUntil(
            lock, m_changed, m_deadline, [&] { return !m_running || m_generation != generation; });
        if (changed) {
            continue;
        }
        // Set before the callback runs, so an Arm or Disarm made inside it has the last word.
        m_deadline = clock->Now() + m_timeout;
        lock.unlock();
        m_onExpired();
        lock.lock();
    }
}

}  // namespace MQTT
