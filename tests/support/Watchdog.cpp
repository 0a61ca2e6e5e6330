/*
 * Aborts the whole test program when Pet has not been called for the given limit. A thread started
 * by the constructor sleeps until the last pet plus the limit; the destructor sets m_done, wakes
 * the thread and joins it.
 */
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

Watchdog::Watchdog(std::string what, std::chrono::milliseconds limit)
    : m_what(std::move(what)), m_limit(limit), m_lastPet(std::chrono::steady_clock::now()) {
    m_thread = std::thread(&Watchdog::Run, this);
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the wake-up cannot slip in between the thread's check and its
        // wait.
        m_done = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void Watchdog::Pet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastPet = std::chrono::steady_clock::now();
}

void Watchdog::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_done) {
        const auto deadline = m_lastPet + m_limit;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << m_what << " made no progress for " << m_limit.count() << " ms";
            std::fprintf(stderr, "watchdog: %s hung\n", m_what.c_str());
            std::fflush(stderr);
            std::abort();
        }
        // Pet wakes nobody; the deadline is worked out afresh after each sleep. With a limit of
        // 1000 ms and a pet at 400, the thread wakes at 1000, finds 1400 and sleeps on.
        m_cv.wait_until(lock, deadline);
    }
}

}  // namespace testing_support
