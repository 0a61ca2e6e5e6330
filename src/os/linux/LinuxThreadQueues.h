// What the Linux thread queues offer the other Linux backends: the pseudo-windows of the device
// notifications post into a thread's queue and are reached from its DispatchMessage.
#ifndef ORVANE_OS_LINUX_LINUXTHREADQUEUES_H
#define ORVANE_OS_LINUX_LINUXTHREADQUEUES_H

#include "os/MessageQueue.h"

namespace os {
namespace linux_backend {

// Our id of the calling thread, handed out on first use; never 0.
ThreadId CurrentThreadId();
// Makes sure the calling thread has a queue.
void EnsureOwnQueue();
// Appends a message (its window field included) to a thread's queue; false when that thread
// has no queue (never made one, or has ended).
bool PostToThread(ThreadId thread, const Message& message);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_LINUXTHREADQUEUES_H
