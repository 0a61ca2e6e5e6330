/*
 * Holds a signal as a flag under the mutex, so a Set before the wait is not lost, and several Sets
 * before one wait merge into one.
 */
#include "utils/AutoResetEvent.h"

#include "os/Clock.h"

namespace OrvaneUtils {

void AutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_cv.notify_one();
}

bool AutoResetEvent::WaitFor(std::chrono::milliseconds timeout) {
    const auto clock = os::Get<os::Clock>();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!clock->WaitFor(lock, m_cv, timeout, [this] { return m_signalled; })) {
        return false;
    }
    m_signalled = false;
    return true;
}

}  // namespace OrvaneUtils
