// Change marks that come on any thread, waited for on one: the notification wait of backends
// whose system calls back per change. A mark costs a flag; only a listening wait is woken.
#ifndef ORVANE_OS_CHANGEMARKS_H
#define ORVANE_OS_CHANGEMARKS_H

#include <condition_variable>
#include <mutex>

#include "os/Clock.h"

namespace os {

class ChangeMarks {
public:
    // Any thread.
    void Mark();
    // NetworkChangeWatch::WaitUntil, BeforeRead and Interrupt: a listening wait returns for the
    // marks made since the last read (or the last wait that returned for them).
    bool WaitUntil(Clock::TimePoint deadline, bool listen);
    void BeforeRead();
    void Interrupt();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_marked = false;
    bool m_interrupted = false;
};

}  // namespace os

#endif  // ORVANE_OS_CHANGEMARKS_H
