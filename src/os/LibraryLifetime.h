// The library's own life within its process: threads of ours must be ended and joined before our
// code and data go away, and must not be waited for once the system has stopped them.
#ifndef ORVANE_OS_LIBRARYLIFETIME_H
#define ORVANE_OS_LIBRARYLIFETIME_H

namespace os {

// Keeps the library loaded until the process ends. A Windows DLL cannot join threads while it is
// being unloaded (that runs under the loader lock, which an ending thread needs), so once threads
// of ours may run, it stays. Elsewhere the unload joins them. Called before the first thread of
// ours starts. Any thread, any number of times.
void PinLibrary();

// True while the process ends after the system has already stopped every other thread (a
// Windows DLL hears of the process's end only then), and in a child of fork() whose parent had
// threads of ours (the child has their state but not the threads): nothing may wait for those
// threads, or for locks they held.
bool OtherThreadsAreGone();

}  // namespace os

#endif  // ORVANE_OS_LIBRARYLIFETIME_H
