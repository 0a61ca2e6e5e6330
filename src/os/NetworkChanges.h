// The operating system's own notification of IPv4 address and link changes. The monitor uses
// it only to cut its pause short; where the system offers none, Watch returns null and the
// monitor simply polls.
#ifndef ORVANE_OS_NETWORKCHANGES_H
#define ORVANE_OS_NETWORKCHANGES_H

#include <functional>
#include <memory>

#include "os/Platform.h"

namespace os {

class NetworkChangeWatch {
public:
    // Returns only when no call of the watch's callback is running or will start.
    virtual ~NetworkChangeWatch() = default;
};

class NetworkChanges {
public:
    virtual ~NetworkChanges() = default;
    // onChange runs on a thread of the backend after one or more changes (a burst may be
    // reported once). Null when notifications are unavailable.
    virtual std::unique_ptr<NetworkChangeWatch> Watch(std::function<void()> onChange) = 0;
};

template <>
std::shared_ptr<NetworkChanges> CreateDefault<NetworkChanges>();

}  // namespace os

#endif  // ORVANE_OS_NETWORKCHANGES_H
