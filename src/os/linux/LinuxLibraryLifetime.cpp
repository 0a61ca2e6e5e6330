// Linux: an unloaded library's destructors run while its threads still run, so they join them;
// at exit the other threads run on until the destructors have ended them. A child of fork()
// has none of the threads whose state it inherited: there they count as gone.
#include "os/LibraryLifetime.h"

#include <unistd.h>

#include <atomic>

namespace {

// The process in which threads of ours may run; 0 before the first.
std::atomic<pid_t> g_threadsProcess{0};

}  // namespace

namespace os {

void PinLibrary() {
    pid_t none = 0;
    g_threadsProcess.compare_exchange_strong(none, getpid());
}

bool OtherThreadsAreGone() {
    const pid_t owner = g_threadsProcess.load();
    return owner != 0 && owner != getpid();
}

}  // namespace os
