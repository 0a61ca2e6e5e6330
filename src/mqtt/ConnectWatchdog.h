// Reports an MQTT connection that does not come up in time, on a thread of its own: an attempt
// may hang (a broker or a handshake that never answers), so the session arms this whenever it
// is waiting for a connection and disarms it when one is up. Time is the seam's clock.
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
    // onExpired runs on the watchdog's thread with no lock of the watchdog held, once for each
    // timeout that passes while armed (the watchdog re-arms itself after each).
    explicit ConnectWatchdog(std::function<void()> onExpired);
    ~ConnectWatchdog();

    void SetTimeout(os::Clock::Duration timeout);
    // Counts the timeout from now.
    void Arm();
    void Disarm();

    // Ends the thread's loop without waiting for it; Stop joins it later.
    void Interrupt();

    void NotifyStop() override;
    void WorkingFunc() override;

private:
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
