/*
 * Parses one kernel uevent, a run of zero-terminated strings: a header first, then KEY=value items
 * in any order. The fields come from the items, and the header serves as a cross-check on them
 * before the caller's object is written.
 */
#include "os/linux/Uevent.h"

#include <cstring>

namespace os {

bool ParseUevent(const char* data, size_t size, Uevent& out) {
    Uevent event;
    const char* const end = data + size;
    const char* p = data;
    bool first = true;
    std::string header;
    while (p < end) {
        const char* stop = static_cast<const char*>(std::memchr(p, '\0', end - p));
        // The last item may lack its zero byte; it then runs to the end of the data.
        const std::string item(p, stop == nullptr ? end : stop);
        p = stop == nullptr ? end : stop + 1;
        if (first) {
            // "action@devpath"; the udev daemon's messages begin with "libudev" instead.
            if (item.find('@') == std::string::npos) {
                return false;
            }
            header = item;
            first = false;
            continue;
        }
        // Splitting at the first equals sign keeps later ones in the value.
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        if (key == "ACTION") {
            event.action = value;
        } else if (key == "DEVPATH") {
            event.devpath = value;
        } else if (key == "SUBSYSTEM") {
            event.subsystem = value;
        } else if (key == "DEVNAME") {
            event.devname = value;
        }
    }
    // Empty input also ends here, having set no action. The header "add@/devices/x" requires
    // ACTION=add and DEVPATH=/devices/x; DEVNAME may be missing.
    if (event.action.empty() || event.devpath.empty() || event.subsystem.empty() ||
        header != event.action + "@" + event.devpath) {
        return false;
    }
    out = event;
    return true;
}

}  // namespace os
