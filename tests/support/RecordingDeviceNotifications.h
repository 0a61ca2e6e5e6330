// Passes everything on to the build's own device notifications and records the registrations
// made and released. Window creation can be held, to catch a thread before it has its window,
// or refused.
#ifndef ORVANE_TESTS_RECORDINGDEVICENOTIFICATIONS_H
#define ORVANE_TESTS_RECORDINGDEVICENOTIFICATIONS_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "os/DeviceNotifications.h"

namespace testing_support {

class RecordingDeviceNotifications : public os::DeviceNotifications {
public:
    RecordingDeviceNotifications() : m_real(os::CreateDefault<os::DeviceNotifications>()) {}

    bool RegisterWindowClass(const wchar_t* className, os::WindowProc proc) override {
        return m_real->RegisterWindowClass(className, proc);
    }
    os::WindowHandle CreateHiddenWindow(const wchar_t* className) override;
    bool DestroyWindow(os::WindowHandle window) override { return m_real->DestroyWindow(window); }
    os::DeviceNotifyHandle RegisterHidNotifications(os::WindowHandle window) override;
    bool UnregisterNotifications(os::DeviceNotifyHandle registration) override;

    // Window creation waits until released, or fails.
    void HoldCreation();
    void ReleaseCreation();
    bool WaitForHeldCreation(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void RefuseCreation();

    // Registrations made and not yet released.
    size_t Open() const;
    size_t Made() const;

private:
    std::shared_ptr<os::DeviceNotifications> m_real;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_held = false;
    bool m_refuse = false;
    std::set<os::DeviceNotifyHandle> m_open;
    size_t m_made = 0;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_RECORDINGDEVICENOTIFICATIONS_H
