/*
 * Gives thread message queues windows to deliver to, through one process-wide table of classes and
 * windows. A class is registered first; creating a window of it records the calling thread as
 * owner. Posting looks up that owner and appends to its queue, and dispatching finds the window
 * again and calls its procedure. One mutex guards the table and is released before a procedure
 * runs or a queue is posted to, so procedures may call back into these functions.
 */
#include "os/linux/LinuxWindows.h"

#include <map>
#include <memory>
#include <mutex>

#include "os/WindowClassKey.h"
#include "os/linux/LinuxThreadQueues.h"

namespace os {
namespace linux_backend {
namespace {

// A device change waiting in a queue: its message carries only a key, the data stays here until
// the window's thread dispatches it or ends.
struct PendingChange {
    std::wstring path;
    // Its name points into path above, so the two must stay together at one address; hence the
    // unique_ptr in the window's map.
    DeviceBroadcast broadcast;
};

struct Window {
    std::wstring className;
    // Copied from the class at creation: registering the class again does not change existing
    // windows.
    WindowProc proc = nullptr;
    ThreadId owner = 0;
    std::map<intptr_t, std::unique_ptr<PendingChange>> pending;
};

// Leaked on purpose: other threads may still post while the process exits.
struct WindowTable {
    static WindowTable& Instance() {
        static WindowTable* table = new WindowTable;
        return *table;
    }

    std::mutex mutex;
    std::map<std::wstring, WindowProc> classes;
    std::map<WindowHandle, Window> windows;
    // Starts at 1 because handle 0 means failure or not found.
    WindowHandle nextWindow = 1;
    // Starts at 1 because an lParam of 0 marks a device change without data.
    intptr_t nextChange = 1;
};

}  // namespace

bool RegisterWindowClass(const wchar_t* className, WindowProc proc) {
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex);
    // A second registration under the same key replaces the procedure for windows created later.
    table.classes[WindowClassKey(className)] = proc;
    return true;
}

WindowHandle CreateWindowOfClass(const wchar_t* className) {
    WindowTable& table = WindowTable::Instance();
    // Posting fails for a thread without a queue, so the owner gets one before its window can be
    // found.
    EnsureOwnQueue();
    WindowHandle handle = 0;
    WindowProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto cls = table.classes.find(WindowClassKey(className));
        if (cls == table.classes.end()) {
            return 0;
        }
        proc = cls->second;
        handle = table.nextWindow++;
        Window& window = table.windows[handle];
        // Stores the normalised key, not the caller's text, since FindWindowOfClass compares keys.
        window.className = cls->first;
        window.proc = proc;
        window.owner = CurrentThreadId();
    }
    if (proc != nullptr) {
        // The window is already in the table, so the procedure can post to its own handle while
        // handling creation.
        proc(handle, kWmCreate, 0, 0);
    }
    return handle;
}

WindowHandle FindWindowOfClass(const wchar_t* className) {
    WindowTable& table = WindowTable::Instance();
    const std::wstring key = WindowClassKey(className);
    std::lock_guard<std::mutex> lock(table.mutex);
    // The map is ordered by handle, so among several windows of a class the oldest is returned.
    for (const auto& entry : table.windows) {
        if (entry.second.className == key) {
            return entry.first;
        }
    }
    return 0;
}

bool DestroyOwnWindow(WindowHandle handle) {
    WindowTable& table = WindowTable::Instance();
    WindowProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.windows.find(handle);
        // Only the owning thread can destroy a window; from another thread the call changes
        // nothing.
        if (it == table.windows.end() || it->second.owner != CurrentThreadId()) {
            return false;
        }
        proc = it->second.proc;
    }
    // The window still exists while its procedure handles the destruction.
    if (proc != nullptr) {
        proc(handle, kWmDestroy, 0, 0);
    }
    std::lock_guard<std::mutex> lock(table.mutex);
    // Erased by handle, not by the earlier iterator: the procedure ran unlocked and may have
    // removed the window already. Undelivered changes go with it, and messages still queued find
    // no window.
    table.windows.erase(handle);
    return true;
}

namespace {

// Queues a message for a window, keeping a device change's data with the window until the
// message is dispatched.
bool Post(WindowHandle handle, Message message, std::unique_ptr<PendingChange> change) {
    WindowTable& table = WindowTable::Instance();
    message.window = handle;
    // Noted now because change is null once it has been moved into the table.
    const bool withData = change != nullptr;
    ThreadId owner = 0;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.windows.find(handle);
        if (it == table.windows.end()) {
            return false;
        }
        if (change) {
            // The data must be in place before the message is posted, as the owner may dispatch it
            // at once on another thread.
            message.lParam = table.nextChange++;
            it->second.pending[message.lParam] = std::move(change);
        }
        owner = it->second.owner;
    }
    const bool posted = PostToThread(owner, message);
    // The owner has no queue any more, so no dispatch will collect the data. The window is looked
    // up again because it may have gone while the lock was free.
    if (!posted && withData) {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.windows.find(handle);
        if (it != table.windows.end()) {
            it->second.pending.erase(message.lParam);
        }
    }
    return posted;
}

}  // namespace

bool PostWindowMessage(WindowHandle handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Message posted;
    posted.message = message;
    posted.wParam = wParam;
    // A device change's data can only be our own (PostDeviceChange); any other arrives without.
    posted.lParam = message == kWmDeviceChange ? 0 : lParam;
    return Post(handle, posted, nullptr);
}

bool PostDeviceChange(WindowHandle handle, uintptr_t event, const std::wstring& path) {
    auto change = std::make_unique<PendingChange>();
    change->path = path;
    change->broadcast.deviceType = kDbtDevTypDeviceInterface;
    // Points into the heap object, so it stays valid while ownership moves from here to the table
    // and on to the dispatch.
    change->broadcast.name = change->path.c_str();
    Message message;
    message.message = kWmDeviceChange;
    message.wParam = event;
    return Post(handle, message, std::move(change));
}

// Messages for a window that no longer exists are dropped.
void DispatchToWindow(const Message& message) {
    WindowTable& table = WindowTable::Instance();
    WindowProc proc = nullptr;
    std::unique_ptr<PendingChange> change;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.windows.find(message.window);
        if (it == table.windows.end()) {
            return;
        }
        proc = it->second.proc;
        if (message.message == kWmDeviceChange) {
            auto pending = it->second.pending.find(message.lParam);
            if (pending != it->second.pending.end()) {
                // Taken out of the table, so the data outlives the procedure call even if that
                // destroys the window, and is freed on return; the procedure must not keep the
                // pointer. Dispatching the same message twice delivers the data once, then 0.
                change = std::move(pending->second);
                it->second.pending.erase(pending);
            }
        }
    }
    if (proc == nullptr) {
        return;
    }
    if (message.message == kWmDeviceChange) {
        // Only our own changes carry data; anything else arrives without it.
        const intptr_t data = change ? reinterpret_cast<intptr_t>(&change->broadcast) : 0;
        proc(message.window, message.message, message.wParam, data);
        return;
    }
    proc(message.window, message.message, message.wParam, message.lParam);
}

// Removes the thread's windows with their undelivered changes; their procedures get no kWmDestroy.
void DropThreadWindows(ThreadId thread) {
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto it = table.windows.begin(); it != table.windows.end();) {
        if (it->second.owner == thread) {
            it = table.windows.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace linux_backend
}  // namespace os
