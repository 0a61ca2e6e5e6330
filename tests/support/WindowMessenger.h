// Delivers to a hidden window what the platform delivers: HID interface arrivals and removals,
// and the request to close. Windows sends them (WM_DEVICECHANGE with a device-interface
// broadcast, WM_CLOSE) from a thread of the messenger's own, in order, because the window's
// procedure may block (on the manual clock) and a send waits for it. On Linux they are posted
// into the window's queue, device changes by the hidraw watch's own step.
#ifndef ORVANE_TESTS_WINDOWMESSENGER_H
#define ORVANE_TESTS_WINDOWMESSENGER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "os/DeviceNotifications.h"

namespace testing_support {

class WindowMessenger {
public:
    WindowMessenger();
    // Waits until every change was handed over.
    ~WindowMessenger();
    WindowMessenger(const WindowMessenger&) = delete;
    WindowMessenger& operator=(const WindowMessenger&) = delete;

    // The first window of a class, or 0.
    static os::WindowHandle FindWindowOfClass(const wchar_t* className);

    // kDbtDeviceArrival or kDbtDeviceRemoveComplete for the interface path.
    void Send(os::WindowHandle window, uintptr_t event, const std::string& path);
    // A device change that carries no broadcast (as "device nodes changed", 7), posted to the
    // window's queue. Windows refuses to post arrivals and removals (0x8000 and up), which
    // carry pointers: those are only ever sent.
    void PostWithoutData(os::WindowHandle window, uintptr_t event);
    void SendClose(os::WindowHandle window);

private:
    void Enqueue(std::function<void()> job);
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_WINDOWMESSENGER_H
