#include "utils/Thread.h"

namespace OrvaneUtils {

Thread::Thread() : m_running(false) {}

Thread::~Thread() {
    Stop();
}

void Thread::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) {
        return;
    }
    m_running = true;
    if (m_thread) {
        // The previous body returned by itself; its thread still has to be joined.
        m_thread->join();
        m_thread.reset();
    }
    m_thread = std::make_unique<std::thread>(&Thread::ThreadEntry, this);
}

void Thread::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    if (m_thread) {
        NotifyStop();
        if (OnOwnThread()) {
            // Only the exit cleanup stops a loop from the loop's own thread (exit() called in a
            // callback): that thread never comes back to its loop, and cannot join itself.
            m_thread->detach();
        } else {
            m_thread->join();
        }
        m_thread.reset();
    }
}

void Thread::ThreadEntry() {
    m_threadId = std::this_thread::get_id();
    WorkingFunc();
    m_threadId = std::thread::id();
    m_running = false;
}

}  // namespace OrvaneUtils
