/*
 * Wraps the real queue and keeps its own records of timers and tasks in two maps behind one mutex.
 * A posted task stays in a map while only its id travels in a thread message; the target thread's
 * DispatchMessage looks the id up and runs it. SetTimer and KillTimer keep the timer records that
 * WaitForArmed polls, and under Windows GetMessage swallows timer messages that come before the
 * recorded due time. Tasks and timer procedures are called with the mutex released, so they may
 * use the queue themselves.
 */
#include "support/WatchedMessageQueue.h"

#include "support/PollUntil.h"

namespace testing_support {

namespace {
// The thread message that carries a task; the system's own messages stay below it.
constexpr uint32_t kRunTask = os::kWmApp + 0x3F00;
}  // namespace

#ifdef _WIN32

namespace {
// How often the real timer looks at the clock; only the latency of noticing depends on it.
constexpr uint32_t kLookMs = 10;
}  // namespace

bool WatchedMessageQueue::GetMessage(os::Message& out) {
    for (;;) {
        const bool more = m_real->GetMessage(out);
        if (out.message != os::kWmTimer) {
            return more;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timers.find(KeyOf(out.timerId));
        if (it == m_timers.end()) {
            return more;
        }
        const os::Clock::TimePoint now = os::Get<os::Clock>()->Now();
        if (now >= it->second.due) {
            // The next due time counts from now, so a clock that jumps over several periods gives
            // one message, not a burst: with a period of 1000 ms, due at 1000 and the clock moved
            // to 5000, one message passes and the next is due at 6000.
            it->second.due = now + it->second.period;
            return more;
        }
    }
}

void WatchedMessageQueue::DispatchMessage(const os::Message& message) {
    if (RunTask(message)) {
        return;
    }
    if (message.message == os::kWmTimer) {
        os::TimerProc proc = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_timers.find(KeyOf(message.timerId));
            if (it != m_timers.end()) {
                proc = it->second.proc;
            }
        }
        // Called after the lock is released, because a procedure that sets or kills a timer takes
        // the same non-recursive mutex.
        if (proc != nullptr) {
            proc(message.timerId);
            return;
        }
    }
    // Other messages, and timers that are not (or no longer) ours: the real queue's own.
    m_real->DispatchMessage(message);
}

os::TimerId WatchedMessageQueue::SetTimer(uint32_t elapseMs, os::TimerProc proc) {
    // The real timer gets no procedure, so its messages mean something only through the record
    // made below, where DispatchMessage finds proc.
    const os::TimerId id = m_real->SetTimer(kLookMs, nullptr);
    if (id == 0) {
        return 0;
    }
    Timer timer;
    timer.proc = proc;
    timer.period = std::chrono::milliseconds(elapseMs);
    timer.due = os::Get<os::Clock>()->Now() + timer.period;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers[KeyOf(id)] = timer;
    return id;
}

#else

bool WatchedMessageQueue::GetMessage(os::Message& out) {
    return m_real->GetMessage(out);
}

void WatchedMessageQueue::DispatchMessage(const os::Message& message) {
    if (!RunTask(message)) {
        m_real->DispatchMessage(message);
    }
}

os::TimerId WatchedMessageQueue::SetTimer(uint32_t elapseMs, os::TimerProc proc) {
    const os::TimerId id = m_real->SetTimer(elapseMs, proc);
    if (id != 0) {
        // Recorded for WaitForArmed alone; due keeps its default, as the real queue does the
        // timing here.
        Timer timer;
        timer.proc = proc;
        timer.period = std::chrono::milliseconds(elapseMs);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers[KeyOf(id)] = timer;
    }
    return id;
}

#endif

bool WatchedMessageQueue::PostTask(os::ThreadId thread, std::function<void()> task) {
    intptr_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextTask++;
        // Stored before the message is posted, since the target thread may take the message before
        // PostThreadMessage returns.
        m_tasks[id] = std::move(task);
    }
    if (m_real->PostThreadMessage(thread, kRunTask, 0, id)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.erase(id);
    return false;
}

bool WatchedMessageQueue::RunTask(const os::Message& message) {
    // A message with a target belongs to a window, which may use the same number for something
    // else.
    if (message.message != kRunTask || message.target != 0) {
        return false;
    }
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_tasks.find(message.lParam);
        if (it != m_tasks.end()) {
            // Taken out of the map before it runs, so a task runs at most once.
            task = std::move(it->second);
            m_tasks.erase(it);
        }
    }
    if (task) {
        task();
    }
    return true;
}

bool WatchedMessageQueue::KillTimer(os::TimerId timer) {
    if (!m_real->KillTimer(timer)) {
        return false;
    }
    // KeyOf uses the calling thread's id, so a timer has to be killed on the thread that set it
    // for its record to be found.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers.erase(KeyOf(timer));
    return true;
}

bool WatchedMessageQueue::WaitForArmed(std::chrono::milliseconds period) {
    return PollUntil([this, period] {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looks at the timers of all threads; one armed before the call counts too.
        for (const auto& entry : m_timers) {
            if (entry.second.period == period) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace testing_support
