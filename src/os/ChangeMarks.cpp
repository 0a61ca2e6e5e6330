/*
 * Keeps two flags under one mutex: a mark, which a listening wait or BeforeRead clears, and an
 * interruption, which stays set.
 */
#include "os/ChangeMarks.h"

namespace os {

void ChangeMarks::Mark() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_marked = true;
    }
    m_cv.notify_all();
}

bool ChangeMarks::WaitUntil(Clock::TimePoint deadline, bool listen) {
    std::unique_lock<std::mutex> lock(m_mutex);
    Get<Clock>()->WaitUntil(lock, m_cv, deadline,
                            [&] { return m_interrupted || (listen && m_marked); });
    // An interruption wins over a mark. A mark that meets a non-listening wait stays set for the
    // next listening one.
    if (m_interrupted || !listen || !m_marked) {
        return false;
    }
    m_marked = false;
    return true;
}

void ChangeMarks::BeforeRead() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_marked = false;
}

void ChangeMarks::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
    }
    m_cv.notify_all();
}

}  // namespace os
