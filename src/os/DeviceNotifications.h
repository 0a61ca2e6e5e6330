// HID device-interface arrivals and removals, told to an observer on the thread that watches.
// The watching thread runs an os::MessageQueue loop (GetMessage, DispatchMessage); the observer is
// called from its DispatchMessage, so a change arrives between the thread's other messages, in
// order. Win32: a hidden window registered for GUID_DEVINTERFACE_HID, its WM_DEVICECHANGE.
// Linux: the kernel's hidraw uevents, read on a thread of the watch and posted into the watching
// thread's queue.
#ifndef ORVANE_OS_DEVICENOTIFICATIONS_H
#define ORVANE_OS_DEVICENOTIFICATIONS_H

#include <memory>
#include <string>

#include "os/Platform.h"

namespace os {

class DeviceObserver {
public:
    virtual ~DeviceObserver() = default;

    // path: the interface path as the HID bus names it (os/HidBus.h), UTF-8, in the system's
    // own case.
    virtual void OnHidInterfaceArrived(const std::string& path) = 0;
    virtual void OnHidInterfaceRemoved(const std::string& path) = 0;
    // The system closed the watch (Win32: the hidden window was asked to close); nothing more
    // is told. Not called when the watch is destroyed by its owner.
    virtual void OnWatchClosed() = 0;
};

// Ends when destroyed, on the thread that made it; the observer is not called after that.
class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
};

class DeviceNotifications {
public:
    virtual ~DeviceNotifications() = default;

    // Starts telling the observer, which must outlive the watch, of HID interface changes on
    // the calling thread; the thread gets a message queue if it had none. Null when the thread
    // cannot watch at all (Win32: no hidden window). A watch whose registration with the
    // system failed is still returned: it tells nothing.
    virtual std::unique_ptr<DeviceWatch> WatchHidInterfaces(DeviceObserver& observer) = 0;
};

template <>
std::shared_ptr<DeviceNotifications> CreateDefault<DeviceNotifications>();

}  // namespace os

#endif  // ORVANE_OS_DEVICENOTIFICATIONS_H
