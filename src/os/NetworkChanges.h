// The operating system's own notification of IPv4 address, link and default-route changes. The
// monitor waits on it between cycles, so a change starts a cycle on the thread that waits,
// without a hand-over; where the system offers none, Watch returns null and the monitor simply
// polls.
#ifndef ORVANE_OS_NETWORKCHANGES_H
#define ORVANE_OS_NETWORKCHANGES_H

#include <memory>

#include "os/Clock.h"
#include "os/Platform.h"

namespace os {

class NetworkChangeWatch {
public:
    virtual ~NetworkChangeWatch() = default;

    // Waits on the calling thread until the deadline (on the seam's clock) or Interrupt(); with
    // listen, also until the system reports a change. True when it returns for a change.
    // Changes that come while nobody listens wake nobody: the next listening wait returns for
    // them at once, unless a read said it took them in. Where the backend keeps its own picture
    // of the adapters from the notifications (Linux), the adapter reads of the waiting thread
    // come from that picture: wait on a thread of the network namespace the watch was made in.
    virtual bool WaitUntil(Clock::TimePoint deadline, bool listen) = 0;
    // The waiting thread is about to read the adapters: the changes reported so far are in
    // what it reads.
    virtual void BeforeRead() = 0;
    // Ends the wait in progress, and every later one, at once. Any thread.
    virtual void Interrupt() = 0;
};

class NetworkChanges {
public:
    virtual ~NetworkChanges() = default;
    // Null when notifications are unavailable.
    virtual std::unique_ptr<NetworkChangeWatch> Watch() = 0;
};

template <>
std::shared_ptr<NetworkChanges> CreateDefault<NetworkChanges>();

}  // namespace os

#endif  // ORVANE_OS_NETWORKCHANGES_H
