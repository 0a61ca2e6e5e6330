// Kernel uevents as the netlink uevent socket delivers them: "ACTION@DEVPATH" followed by
// KEY=VALUE strings, each zero-terminated.
#ifndef ORVANE_OS_LINUX_UEVENT_H
#define ORVANE_OS_LINUX_UEVENT_H

#include <cstddef>
#include <string>

namespace os {

struct Uevent {
    std::string action;     // "add", "remove", "change", ...
    std::string devpath;    // below /sys, e.g. /devices/.../hidraw/hidraw0
    std::string subsystem;  // "hidraw"
    std::string devname;    // "hidraw0"; empty when the device has no node
};

// False for anything but a complete kernel uevent (the udev daemon's own messages included).
bool ParseUevent(const char* data, size_t size, Uevent& out);

}  // namespace os

#endif  // ORVANE_OS_LINUX_UEVENT_H
