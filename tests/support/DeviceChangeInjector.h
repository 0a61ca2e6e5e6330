// Delivers HID interface arrivals and removals to a hidden window the way the platform does.
// Windows sends WM_DEVICECHANGE with a device-interface broadcast; it is sent from a thread of
// the injector's own, in order, because the window's procedure may block (on the manual clock)
// and a send waits for it. On Linux the hidraw watch's own step posts into the window's queue.
#ifndef ORVANE_TESTS_DEVICECHANGEINJECTOR_H
#define ORVANE_TESTS_DEVICECHANGEINJECTOR_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "os/DeviceNotifications.h"

namespace testing_support {

class DeviceChangeInjector {
public:
    DeviceChangeInjector();
    // Waits until every change was handed over.
    ~DeviceChangeInjector();
    DeviceChangeInjector(const DeviceChangeInjector&) = delete;
    DeviceChangeInjector& operator=(const DeviceChangeInjector&) = delete;

    // The first window of a class, or 0.
    static os::WindowHandle FindWindowOfClass(const wchar_t* className);

    // kDbtDeviceArrival or kDbtDeviceRemoveComplete for the interface path.
    void Send(os::WindowHandle window, uintptr_t event, const std::string& path);
    // A device change that carries no broadcast.
    void SendWithoutData(os::WindowHandle window, uintptr_t event);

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

#endif  // ORVANE_TESTS_DEVICECHANGEINJECTOR_H
