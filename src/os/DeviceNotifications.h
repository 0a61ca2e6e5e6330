// Hidden windows and HID device-interface notifications, in the shape of a Windows window and
// RegisterDeviceNotificationW: a window belongs to the thread that created it, its procedure sees
// kWmCreate inside CreateHiddenWindow, and HID interface arrivals and removals reach it as
// kWmDeviceChange on that thread, from its message loop (os::MessageQueue GetMessage and
// DispatchMessage). Win32: a real window, GUID_DEVINTERFACE_HID, WM_DEVICECHANGE. Linux: a window
// of our own queue, fed by a netlink uevent socket for the hidraw subsystem.
#ifndef ORVANE_OS_DEVICENOTIFICATIONS_H
#define ORVANE_OS_DEVICENOTIFICATIONS_H

#include <cstdint>

#include "os/Platform.h"

namespace os {

using WindowHandle = uintptr_t;        // 0 is never a window
using DeviceNotifyHandle = uintptr_t;  // 0 is never a registration

constexpr uint32_t kWmCreate = 0x0001;
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmDeviceChange = 0x0219;
// wParam of kWmDeviceChange.
constexpr uintptr_t kDbtDeviceArrival = 0x8000;
constexpr uintptr_t kDbtDeviceRemoveComplete = 0x8004;
// DeviceBroadcast::deviceType of a device interface.
constexpr uint32_t kDbtDevTypDeviceInterface = 5;

// What the lParam of kWmDeviceChange points to; lParam is 0 when the system sent no data.
struct DeviceBroadcast {
    uint32_t deviceType = 0;
    // The interface path, zero-terminated; set for device interfaces only.
    const wchar_t* name = nullptr;
};

// A window procedure. The system's default handling of the message follows it.
using WindowProc = void (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                            intptr_t lParam);

class DeviceNotifications {
public:
    virtual ~DeviceNotifications() = default;

    // Registers a window class whose windows' messages go to proc; registering a name again
    // points it at the new proc. False when the class cannot be used.
    virtual bool RegisterWindowClass(const wchar_t* className, WindowProc proc) = 0;
    // Creates a hidden window of a registered class on the calling thread, which gets a message
    // queue if it had none; 0 on failure.
    virtual WindowHandle CreateHiddenWindow(const wchar_t* className) = 0;
    // Destroys a window of the calling thread; its procedure sees kWmDestroy inside this call.
    virtual bool DestroyWindow(WindowHandle window) = 0;
    // From now on HID device-interface arrivals and removals reach the window; 0 on failure.
    virtual DeviceNotifyHandle RegisterHidNotifications(WindowHandle window) = 0;
    virtual bool UnregisterNotifications(DeviceNotifyHandle registration) = 0;
};

template <>
std::shared_ptr<DeviceNotifications> CreateDefault<DeviceNotifications>();

}  // namespace os

#endif  // ORVANE_OS_DEVICENOTIFICATIONS_H
