// Linux: a message queue of our own per thread, in the shape of the Windows thread queue.
// Posted messages come first, then a pending quit, then the earliest due timer; timers run on
// the seam's clock, so tests with a manual clock drive them.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "os/Clock.h"
#include "os/MessageQueue.h"
#include "os/linux/LinuxThreadQueues.h"

namespace os {
namespace linux_backend {
namespace {

// The smallest period the Windows queue grants a timer; kept so both targets behave alike.
constexpr uint32_t kMinimumElapseMs = 10;
// An idle GetMessage looks at the clock this often even with no timer armed: a bound on the
// wait, never a source of results.
constexpr auto kIdleWait = std::chrono::hours(1);

struct Timer {
    TimerId id = 0;
    TimerProc proc = nullptr;
    Clock::Duration period{};
    Clock::TimePoint due{};
};

struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Message> posted;
    std::vector<Timer> timers;
    // Posted tasks, by the target their message carries.
    std::unordered_map<uintptr_t, std::function<void()>> tasks;
    uintptr_t nextTask = 1;
    bool quitPending = false;
    int quitCode = 0;
    bool ended = false;
};

// Leaked on purpose: threads may still post while the process exits.
class Registry {
public:
    static Registry& Instance() {
        static Registry* registry = new Registry;
        return *registry;
    }

    void Add(ThreadId id, std::shared_ptr<ThreadQueue> queue) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queues[id] = std::move(queue);
    }
    void Remove(ThreadId id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queues.erase(id);
    }
    std::shared_ptr<ThreadQueue> Find(ThreadId id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_queues.find(id);
        return it == m_queues.end() ? nullptr : it->second;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<ThreadId, std::shared_ptr<ThreadQueue>> m_queues;
};

std::atomic<ThreadId> g_nextThreadId{1};
std::atomic<TimerId> g_nextTimerId{1};

// The calling thread's id and queue; the queue is withdrawn when the thread ends.
struct ThreadSlot {
    ThreadId id = 0;
    std::shared_ptr<ThreadQueue> queue;

    ~ThreadSlot() {
        if (!queue) {
            return;
        }
        Registry::Instance().Remove(id);
        std::unordered_map<uintptr_t, std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->ended = true;
            queue->posted.clear();
            dropped.swap(queue->tasks);
        }
        // What the tasks hold is released outside the lock.
    }
};

thread_local ThreadSlot t_slot;

ThreadQueue& OwnQueue() {
    if (!t_slot.queue) {
        t_slot.queue = std::make_shared<ThreadQueue>();
        Registry::Instance().Add(CurrentThreadId(), t_slot.queue);
    }
    return *t_slot.queue;
}

std::vector<Timer>::iterator EarliestTimer(std::vector<Timer>& timers) {
    return std::min_element(timers.begin(), timers.end(),
                            [](const Timer& a, const Timer& b) { return a.due < b.due; });
}

class LinuxMessageQueue : public MessageQueue {
public:
    ThreadId CurrentThreadId() override { return linux_backend::CurrentThreadId(); }

    void EnsureQueue() override { EnsureOwnQueue(); }

    bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override {
        Message posted;
        posted.message = message;
        posted.wParam = wParam;
        posted.lParam = lParam;
        return PostToThread(thread, posted);
    }

    bool GetMessage(Message& out) override {
        ThreadQueue& queue = OwnQueue();
        std::unique_lock<std::mutex> lock(queue.mutex);
        for (;;) {
            if (!queue.posted.empty()) {
                out = queue.posted.front();
                queue.posted.pop_front();
                return out.message != kWmQuit;
            }
            if (queue.quitPending) {
                queue.quitPending = false;
                out = Message();
                out.message = kWmQuit;
                out.wParam = static_cast<uintptr_t>(queue.quitCode);
                return false;
            }
            const std::shared_ptr<Clock> clock = Get<Clock>();
            const Clock::TimePoint now = clock->Now();
            Clock::TimePoint deadline = now + kIdleWait;
            auto earliest = EarliestTimer(queue.timers);
            if (earliest != queue.timers.end()) {
                if (earliest->due <= now) {
                    earliest->due = now + earliest->period;
                    out = Message();
                    out.message = kWmTimer;
                    out.wParam = static_cast<uintptr_t>(earliest->id);
                    out.timerId = earliest->id;
                    return true;
                }
                deadline = std::min(deadline, earliest->due);
            }
            clock->WaitUntil(lock, queue.changed, deadline,
                             [&] { return !queue.posted.empty() || queue.quitPending; });
        }
    }

    void DispatchMessage(const Message& message) override {
        if (!t_slot.queue) {
            return;
        }
        if (message.target != 0) {
            RunTask(*t_slot.queue, message.target);
            return;
        }
        if (message.message != kWmTimer || message.timerId == 0) {
            return;
        }
        TimerProc proc = nullptr;
        {
            ThreadQueue& queue = *t_slot.queue;
            std::lock_guard<std::mutex> lock(queue.mutex);
            for (const Timer& timer : queue.timers) {
                if (timer.id == message.timerId) {
                    proc = timer.proc;
                }
            }
        }
        // Outside the lock: the procedure may arm or kill timers itself.
        if (proc != nullptr) {
            proc(message.timerId);
        }
    }

    TimerId SetTimer(uint32_t elapseMs, TimerProc proc) override {
        ThreadQueue& queue = OwnQueue();
        Timer timer;
        timer.id = g_nextTimerId++;
        timer.proc = proc;
        timer.period = std::chrono::milliseconds(std::max(elapseMs, kMinimumElapseMs));
        timer.due = Get<Clock>()->Now() + timer.period;
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.timers.push_back(timer);
        return timer.id;
    }

    bool KillTimer(TimerId timer) override {
        // Like the Windows thread timers: only the thread that armed a timer can kill it.
        if (!t_slot.queue) {
            return false;
        }
        ThreadQueue& queue = *t_slot.queue;
        std::lock_guard<std::mutex> lock(queue.mutex);
        auto it = std::find_if(queue.timers.begin(), queue.timers.end(),
                               [timer](const Timer& t) { return t.id == timer; });
        if (it == queue.timers.end()) {
            return false;
        }
        queue.timers.erase(it);
        return true;
    }

    // A task runs once: the message of a task already run, or copied and dispatched twice, finds
    // nothing.
    static void RunTask(ThreadQueue& queue, uintptr_t target) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            auto it = queue.tasks.find(target);
            if (it == queue.tasks.end()) {
                return;
            }
            task = std::move(it->second);
            queue.tasks.erase(it);
        }
        task();
    }

    void PostQuitMessage(int exitCode) override {
        ThreadQueue& queue = OwnQueue();
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.quitPending = true;
        queue.quitCode = exitCode;
        queue.changed.notify_all();
    }
};

}  // namespace

void EnsureOwnQueue() {
    OwnQueue();
}

ThreadId CurrentThreadId() {
    if (t_slot.id == 0) {
        t_slot.id = g_nextThreadId++;
    }
    return t_slot.id;
}

namespace {

// Appends a message, and with it a task when there is one, to a thread's queue.
bool Post(ThreadId thread, Message message, std::function<void()>* task) {
    const std::shared_ptr<ThreadQueue> queue =
        thread == 0 ? nullptr : Registry::Instance().Find(thread);
    if (!queue) {
        return false;
    }
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->ended) {
        return false;
    }
    if (task != nullptr) {
        message.target = queue->nextTask++;
        queue->tasks[message.target] = std::move(*task);
    }
    queue->posted.push_back(message);
    queue->changed.notify_all();
    return true;
}

}  // namespace

bool PostToThread(ThreadId thread, const Message& message) {
    Message plain = message;
    // Only a task of our own carries a target.
    plain.target = 0;
    return Post(thread, plain, nullptr);
}

bool PostTask(ThreadId thread, std::function<void()> task) {
    return Post(thread, Message(), &task);
}

}  // namespace linux_backend

template <>
std::shared_ptr<MessageQueue> CreateDefault<MessageQueue>() {
    return std::make_shared<linux_backend::LinuxMessageQueue>();
}

}  // namespace os
