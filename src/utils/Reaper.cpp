#include "utils/Reaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "os/LibraryLifetime.h"
#include "utils/Log.h"

namespace OrvaneUtils {
namespace Reaper {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> work;
    bool working = false;
    std::thread worker;
};

// Never destroyed: work may be handed in while the process's statics go.
State& Shared() {
    static State* state = new State;
    return *state;
}

thread_local bool t_onReaper = false;

void Run() {
    t_onReaper = true;
    State& s = Shared();
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.work.empty()) {
        std::function<void()> next = std::move(s.work.front());
        s.work.pop_front();
        lock.unlock();
        next();
        next = nullptr;
        lock.lock();
    }
    s.working = false;
    s.idle.notify_all();
}

// Joins the worker at exit, while what the work uses is still there (it is made on the first
// Defer, after everything that work reaches).
class ExitDrain {
public:
    ~ExitDrain() {
        // On the reaper itself (exit() called by work it runs) there is nothing to wait for:
        // the work under way never returns.
        if (!os::OtherThreadsAreGone() && !OnReaperThread()) {
            Drain();
        }
    }
};

}  // namespace

void Defer(std::function<void()> work) {
    static ExitDrain drainAtExit;
    os::PinLibrary();
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.work.push_back(std::move(work));
    if (s.working) {
        return;
    }
    // The previous worker has left its loop and touches nothing more.
    if (s.worker.joinable()) {
        s.worker.join();
    }
    s.working = true;
    // Called from destructors, where an escaping failure would end the process: without a
    // thread the work waits for the next Defer's attempt (what it frees stays held meanwhile).
    try {
        s.worker = std::thread(&Run);
    } catch (const std::system_error& failure) {
        s.working = false;
        ORVANE_LOG(LogLevel::Warning) << "Reaper thread not started: " << failure.what();
    }
}

void Drain() {
    State& s = Shared();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.idle.wait(lock, [&] { return !s.working; });
    if (s.worker.joinable()) {
        s.worker.join();
    }
}

bool OnReaperThread() {
    return t_onReaper;
}

}  // namespace Reaper
}  // namespace OrvaneUtils
