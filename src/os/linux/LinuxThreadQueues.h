// What the Linux thread queues offer the other Linux backends: the device notifications post
// their changes into the watching thread's queue, to be run by its DispatchMessage.
#ifndef ORVANE_OS_LINUX_LINUXTHREADQUEUES_H
#define ORVANE_OS_LINUX_LINUXTHREADQUEUES_H

#include <functional>

#include "os/MessageQueue.h"

namespace os {
namespace linux_backend {

// Our id of the calling thread, handed out on first use; never 0.
ThreadId CurrentThreadId();
// Makes sure the calling thread has a queue.
void EnsureOwnQueue();
// Appends a message to a thread's queue; false when that thread has no queue (never made one,
// or has ended).
bool PostToThread(ThreadId thread, const Message& message);
// Queues a task that the thread's DispatchMessage runs, in order with its other messages; false
// as for PostToThread. A task still queued when the thread ends is dropped unrun.
bool PostTask(ThreadId thread, std::function<void()> task);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_LINUXTHREADQUEUES_H
