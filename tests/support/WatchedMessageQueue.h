// The build's own message queue, whose armed timers a test can see. Under Windows the timers
// also follow the seam's clock: each is a real timer of a short period whose messages pass only
// once the clock has reached the timer's time, since the real queue's timers run on real time.
// On Linux the queue's timers run on the seam's clock already and are passed on as they are.
// A test can also have a task run on a thread from its loop, as a device change would come.
#ifndef ORVANE_TESTS_WATCHEDMESSAGEQUEUE_H
#define ORVANE_TESTS_WATCHEDMESSAGEQUEUE_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "os/Clock.h"
#include "os/MessageQueue.h"

namespace testing_support {

class WatchedMessageQueue : public os::MessageQueue {
public:
    WatchedMessageQueue() : m_real(os::CreateDefault<os::MessageQueue>()) {}

    os::ThreadId CurrentThreadId() override { return m_real->CurrentThreadId(); }
    void EnsureQueue() override { m_real->EnsureQueue(); }
    bool PostThreadMessage(os::ThreadId thread, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override {
        return m_real->PostThreadMessage(thread, message, wParam, lParam);
    }
    bool GetMessage(os::Message& out) override;
    void DispatchMessage(const os::Message& message) override;
    os::TimerId SetTimer(uint32_t elapseMs, os::TimerProc proc) override;
    bool KillTimer(os::TimerId timer) override;
    void PostQuitMessage(int exitCode) override { m_real->PostQuitMessage(exitCode); }

    // Blocks (in real time, bounded) until a timer of this period is armed.
    bool WaitForArmed(std::chrono::milliseconds period);
    // Runs the task on the thread, from its DispatchMessage, in order with what else is posted
    // to it; false when the thread has no queue.
    bool PostTask(os::ThreadId thread, std::function<void()> task);

private:
    struct Timer {
        os::TimerProc proc = nullptr;
        os::Clock::Duration period{};
        os::Clock::TimePoint due{};
    };
    // Timer ids are unique only within their thread.
    using Key = std::pair<os::ThreadId, os::TimerId>;
    Key KeyOf(os::TimerId timer) { return Key(m_real->CurrentThreadId(), timer); }
    // Runs the task a message carries; false when it carries none.
    bool RunTask(const os::Message& message);

    std::shared_ptr<os::MessageQueue> m_real;
    std::mutex m_mutex;
    std::map<Key, Timer> m_timers;
    std::map<intptr_t, std::function<void()>> m_tasks;
    intptr_t m_nextTask = 1;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_WATCHEDMESSAGEQUEUE_H
