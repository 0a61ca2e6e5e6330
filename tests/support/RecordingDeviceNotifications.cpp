#include "support/RecordingDeviceNotifications.h"

namespace testing_support {

os::WindowHandle RecordingDeviceNotifications::CreateHiddenWindow(const wchar_t* className) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = m_hold;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        m_held = false;
        if (m_refuse) {
            return 0;
        }
    }
    return m_real->CreateHiddenWindow(className);
}

os::DeviceNotifyHandle RecordingDeviceNotifications::RegisterHidNotifications(
    os::WindowHandle window) {
    const os::DeviceNotifyHandle registration = m_real->RegisterHidNotifications(window);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (registration != 0) {
        m_open.insert(registration);
        ++m_made;
    }
    return registration;
}

bool RecordingDeviceNotifications::UnregisterNotifications(os::DeviceNotifyHandle registration) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(registration);
    }
    return m_real->UnregisterNotifications(registration);
}

void RecordingDeviceNotifications::HoldCreation() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = true;
}

void RecordingDeviceNotifications::ReleaseCreation() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = false;
    m_changed.notify_all();
}

bool RecordingDeviceNotifications::WaitForHeldCreation(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_held; });
}

void RecordingDeviceNotifications::RefuseCreation() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuse = true;
}

size_t RecordingDeviceNotifications::Open() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open.size();
}

size_t RecordingDeviceNotifications::Made() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made;
}

}  // namespace testing_support
