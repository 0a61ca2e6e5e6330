// The MQTT session's own thread. It makes the first connection attempt, so that a slow name
// lookup never holds up Start, and then reports a connection that does not come up in time:
// the library retries by itself and says nothing about an attempt the network refuses, so the
// client arms this whenever it is waiting for a connection and disarms it when one is up.
// Time is the seam's clock.
#ifndef ORVANE_MQTT_CONNECTWATCHDOG_H
#define ORVANE_MQTT_CONNECTWATCHDOG_H

#include <condition_variable>
#include <functional>
#include <mutex>

#include "os/Clock.h"
#include "utils/Thread.h"

namespace MQTT {

class ConnectWatchdog : public OrvaneUtils::Thread {
public:
    // onStart runs first on the watchdog's thread. onExpired runs there with no lock of the
    // watchdog held, once for each timeout that passes while armed (the watchdog re-arms
    // itself after each).
    ConnectWatchdog(std::function<void()> onStart, std::function<void()> onExpired);
    ~ConnectWatchdog();

    void SetTimeout(os::Clock::Duration timeout);
    // Counts the timeout from now.
    void Arm();
    void Disarm();

    // For onStart: waits on the seam's clock; false once the watchdog is stopping.
    bool Pause(os::Clock::Duration duration);

    void NotifyStop() override;
    void WorkingFunc() override;

private:
    std::function<void()> m_onStart;
    std::function<void()> m_onExpired;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    os::Clock::Duration m_timeout{};
    bool m_armed = false;
    os::Clock::TimePoint m_deadline{};
    // Bumped on every Arm/Disarm so a wait notices a new deadline.
    unsigned m_generation = 0;
};

}  // namespace MQTT

#endif  // ORVANE_MQTT_CONNECTWATCHDOG_H
