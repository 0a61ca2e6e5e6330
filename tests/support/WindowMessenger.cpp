/*
 * Runs jobs one at a time on a worker thread, in the order they were queued. The public calls only
 * queue a closure and return, so a caller is not held up by a window procedure that blocks. The
 * destructor lets the worker finish the queue before joining it; under Windows the window's thread
 * must therefore still be handling messages, or a pending send keeps the join waiting.
 */
#include "support/WindowMessenger.h"

#ifdef _WIN32
#include <windows.h>

#include <dbt.h>

#include <cstring>
#include <vector>
#else
#include "os/linux/LinuxWindows.h"
#endif

namespace testing_support {

// Run uses the mutex, the condition and the deque at once, so m_thread has to stay the last member
// declared.
WindowMessenger::WindowMessenger() : m_thread(&WindowMessenger::Run, this) {}

WindowMessenger::~WindowMessenger() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that the worker cannot miss the notification between testing its
        // condition and going to sleep.
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WindowMessenger::Enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void WindowMessenger::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
        // Stopping counts only once the queue is empty: with two jobs left and m_stop set, both
        // run and the third pass returns.
        if (m_jobs.empty()) {
            return;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Released while the job runs, or Enqueue would block behind a send that is waiting for
        // its window.
        lock.unlock();
        job();
        lock.lock();
    }
}

#ifdef _WIN32

// This process's own: test programs run side by side under one Wine server, each with windows
// of the same class.
os::WindowHandle WindowMessenger::FindWindowOfClass(const wchar_t* className) {
    for (HWND window = FindWindowExW(nullptr, nullptr, className, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, className, nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) {
            return reinterpret_cast<os::WindowHandle>(window);
        }
    }
    return 0;
}

void WindowMessenger::Send(os::WindowHandle window, uintptr_t event, const std::string& path) {
    Enqueue([window, event, path] {
        // The broadcast ends with the zero-terminated path, as the system lays it out.
        std::vector<unsigned char> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                          path.size() * sizeof(wchar_t));
        auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
        // The structure already holds one character of the name, which leaves room for the
        // terminator: a path of 3 bytes adds 3 characters, and index 3 is still inside the buffer.
        broadcast->dbcc_size = static_cast<DWORD>(buffer.size());
        broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        for (size_t i = 0; i < path.size(); ++i) {
            // Going through unsigned char avoids sign extension: byte 0xE9 becomes 0x00E9, not
            // 0xFFE9.
            broadcast->dbcc_name[i] = static_cast<wchar_t>(static_cast<unsigned char>(path[i]));
        }
        broadcast->dbcc_name[path.size()] = L'\0';
        // Returns after the window has handled the message, so the local buffer outlives its use.
        SendMessageW(reinterpret_cast<HWND>(window), WM_DEVICECHANGE, event,
                     reinterpret_cast<LPARAM>(broadcast));
    });
}

void WindowMessenger::PostWithoutData(os::WindowHandle window, uintptr_t event) {
    Enqueue([window, event] {
        // Posting would not block, but going through the worker keeps this behind the sends queued
        // earlier.
        PostMessageW(reinterpret_cast<HWND>(window), WM_DEVICECHANGE, event, 0);
    });
}

void WindowMessenger::SendClose(os::WindowHandle window) {
    Enqueue([window] { SendMessageW(reinterpret_cast<HWND>(window), WM_CLOSE, 0, 0); });
}

#else

os::WindowHandle WindowMessenger::FindWindowOfClass(const wchar_t* className) {
    return os::linux_backend::FindWindowOfClass(className);
}

void WindowMessenger::Send(os::WindowHandle window, uintptr_t event, const std::string& path) {
    Enqueue([window, event, path] {
        os::linux_backend::PostDeviceChange(window, event, std::wstring(path.begin(), path.end()));
    });
}

void WindowMessenger::PostWithoutData(os::WindowHandle window, uintptr_t event) {
    Enqueue([window, event] {
        os::linux_backend::PostWindowMessage(window, os::kWmDeviceChange, event, 0);
    });
}

void WindowMessenger::SendClose(os::WindowHandle window) {
    Enqueue([window] { os::linux_backend::PostWindowMessage(window, os::kWmClose, 0, 0); });
}

#endif

}  // namespace testing_support
