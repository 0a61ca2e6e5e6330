/*
 * Passes marks from any thread to the report callback on one worker thread through flags under one
 * mutex. Run clears the mark before it calls out with the mutex released, so a mark made during
 * the report leads to another one. The destructor sets the stop flag, wakes the worker and joins
 * it.
 */
#include "os/ChangeCoalescer.h"

#include <utility>

#include "os/Clock.h"
#include "os/NetworkChanges.h"

namespace os {

ChangeCoalescer::ChangeCoalescer(std::function<void()> report) : m_report(std::move(report)) {
    m_thread = std::thread(&ChangeCoalescer::Run, this);
}

ChangeCoalescer::~ChangeCoalescer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void ChangeCoalescer::Mark() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_marked = true;
    // Needs no notify otherwise: Run tests m_marked under this mutex before it sleeps idle again.
    if (m_idle) {
        m_cv.notify_one();
    }
}

void ChangeCoalescer::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_idle = true;
        m_cv.wait(lock, [this] { return m_marked || m_stopping; });
        m_idle = false;
        // Stopping wins over a pending mark, which is dropped unreported.
        if (m_stopping) {
            return;
        }
        m_marked = false;
        lock.unlock();
        m_report();
        lock.lock();
        // What is marked meanwhile is reported once when the hold-off ends.
        if (Get<Clock>()->WaitFor(lock, m_cv, kReportHoldOff, [this] { return m_stopping; })) {
            return;
        }
    }
}

}  // namespace os
