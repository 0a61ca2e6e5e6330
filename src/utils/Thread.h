// The base of every long-lived background loop: at most one worker thread at a time, a second
// Start while running is harmless, and a started loop is joined before the object goes away.
#ifndef ORVANE_UTILS_THREAD_H
#define ORVANE_UTILS_THREAD_H

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace OrvaneUtils {

// Objects are always destroyed through their most-derived type, hence no virtual destructor.
class Thread {
public:
    Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void Start();
    virtual void Stop();
    virtual void NotifyStop() {}
    virtual void WorkingFunc() = 0;

    bool IsRunning() const { return m_running.load(); }
    // True on the worker thread itself, which can never join itself.
    bool OnOwnThread() const { return m_threadId.load() == std::this_thread::get_id(); }

protected:
    ~Thread();

    std::atomic<bool> m_running;

private:
    void ThreadEntry();

    std::mutex m_mutex;
    std::unique_ptr<std::thread> m_thread;
    std::atomic<std::thread::id> m_threadId{};
};

}  // namespace OrvaneUtils

#endif  // ORVANE_UTILS_THREAD_H
