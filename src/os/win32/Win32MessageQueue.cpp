// Win32: the real thread message queue and thread timers. One timer procedure of ours receives
// every timer and hands it to the procedure the caller armed it with.
#include "os/MessageQueue.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <utility>

// The interface's names, not the ANSI/wide macros of <windows.h>.
#undef GetMessage
#undef PostThreadMessage
#undef DispatchMessage

namespace os {
namespace {

// Thread timer ids are only unique within their thread, so the key carries the thread.
using TimerKey = std::pair<DWORD, UINT_PTR>;

class TimerTable {
public:
    // Leaked on purpose: timers may still fire on other threads while the process exits.
    static TimerTable& Instance() {
        static TimerTable* table = new TimerTable;
        return *table;
    }

    void Set(UINT_PTR id, TimerProc proc) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_procs[TimerKey(GetCurrentThreadId(), id)] = proc;
    }
    void Erase(UINT_PTR id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_procs.erase(TimerKey(GetCurrentThreadId(), id));
    }
    TimerProc Find(UINT_PTR id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_procs.find(TimerKey(GetCurrentThreadId(), id));
        return it == m_procs.end() ? nullptr : it->second;
    }

private:
    std::mutex m_mutex;
    std::map<TimerKey, TimerProc> m_procs;
};

VOID CALLBACK TimerTrampoline(HWND, UINT, UINT_PTR id, DWORD) {
    // A timer killed after its message was fetched finds no procedure and does nothing.
    if (TimerProc proc = TimerTable::Instance().Find(id)) {
        proc(static_cast<TimerId>(id));
    }
}

class Win32MessageQueue : public MessageQueue {
public:
    ThreadId CurrentThreadId() override { return GetCurrentThreadId(); }

    void EnsureQueue() override {
        // The first peek at its queue makes a thread's queue exist.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    }

    bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override {
        // Wine accepts a post to thread 0; the id is never valid, so refuse it everywhere.
        if (thread == 0) {
            return false;
        }
        return PostThreadMessageW(thread, message, wParam, lParam) != FALSE;
    }

    bool GetMessage(Message& out) override {
        MSG msg{};
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        out = Message();
        if (got == -1) {
            // Only an invalid window filter fails; end the caller's loop rather than spin.
            out.message = kWmQuit;
            return false;
        }
        out.message = msg.message;
        out.wParam = msg.wParam;
        out.lParam = msg.lParam;
        out.target = reinterpret_cast<uintptr_t>(msg.hwnd);
        if (msg.message == WM_TIMER) {
            out.timerId = static_cast<TimerId>(msg.wParam);
        }
        return got != 0;
    }

    void DispatchMessage(const Message& message) override {
        MSG msg{};
        msg.hwnd = reinterpret_cast<HWND>(message.target);
        msg.message = message.message;
        msg.wParam = message.wParam;
        msg.lParam = message.lParam;
        DispatchMessageW(&msg);
    }

    TimerId SetTimer(uint32_t elapseMs, TimerProc proc) override {
        // Without a window the id argument is ignored and a new id comes back.
        const UINT_PTR id = ::SetTimer(nullptr, 0, elapseMs, TimerTrampoline);
        if (id != 0) {
            TimerTable::Instance().Set(id, proc);
        }
        return static_cast<TimerId>(id);
    }

    bool KillTimer(TimerId timer) override {
        const UINT_PTR id = static_cast<UINT_PTR>(timer);
        if (static_cast<TimerId>(id) != timer || !::KillTimer(nullptr, id)) {
            return false;
        }
        TimerTable::Instance().Erase(id);
        return true;
    }

    void PostQuitMessage(int exitCode) override { ::PostQuitMessage(exitCode); }
};

}  // namespace

template <>
std::shared_ptr<MessageQueue> CreateDefault<MessageQueue>() {
    return std::make_shared<Win32MessageQueue>();
}

}  // namespace os
