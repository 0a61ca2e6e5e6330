// The operating system's own notification of IPv4 address and link changes. The monitor uses
// it to bring its cycles forward; where the system offers none, Watch returns null and the
// monitor simply polls.
#ifndef ORVANE_OS_NETWORKCHANGES_H
#define ORVANE_OS_NETWORKCHANGES_H

#include <chrono>
#include <functional>
#include <memory>

#include "os/Platform.h"

namespace os {

class NetworkChangeWatch {
public:
    // Returns only when no call of the watch's callback is running or will start.
    virtual ~NetworkChangeWatch() = default;
};

// A backend reports the first change after a quiet spell at once, then at most once per
// hold-off while changes go on (on the seam's clock): the changes of a hold-off are reported
// once at its end, so a storm costs a few calls a second, whatever its rate.
constexpr std::chrono::milliseconds kReportHoldOff(50);

class NetworkChanges {
public:
    virtual ~NetworkChanges() = default;
    // onChange runs on a thread of the backend after one or more changes, coalesced as above.
    // Null when notifications are unavailable.
    virtual std::unique_ptr<NetworkChangeWatch> Watch(std::function<void()> onChange) = 0;
};

template <>
std::shared_ptr<NetworkChanges> CreateDefault<NetworkChanges>();

}  // namespace os

#endif  // ORVANE_OS_NETWORKCHANGES_H
