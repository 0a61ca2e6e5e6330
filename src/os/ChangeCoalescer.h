// Coalesces change marks that come on any thread into reports on a thread of its own: the first
// mark after a quiet spell is reported at once, then at most one report per hold-off
// (kReportHoldOff, on the seam's clock) while marks go on. For backends whose system calls
// back per change.
#ifndef ORVANE_OS_CHANGECOALESCER_H
#define ORVANE_OS_CHANGECOALESCER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace os {

class ChangeCoalescer {
public:
    explicit ChangeCoalescer(std::function<void()> report);
    // Returns only when no report runs or will start.
    ~ChangeCoalescer();
    ChangeCoalescer(const ChangeCoalescer&) = delete;
    ChangeCoalescer& operator=(const ChangeCoalescer&) = delete;

    // Cheap and safe on any thread: during a hold-off it wakes nobody.
    void Mark();

private:
    void Run();

    std::function<void()> m_report;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_marked = false;
    bool m_idle = false;  // the thread waits for a mark, not out a hold-off
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace os

#endif  // ORVANE_OS_CHANGECOALESCER_H
