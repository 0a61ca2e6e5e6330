// Work a thread cannot do for itself, done on a thread of its own: a thread cannot join itself,
// so an object whose own thread (or a thread its teardown joins) ends it hands the rest of its
// teardown here. One worker, started when work comes and ending when there is none; it is
// joined by the next start and at process exit.
#ifndef ORVANE_UTILS_REAPER_H
#define ORVANE_UTILS_REAPER_H

#include <functional>

namespace OrvaneUtils {
namespace Reaper {

// Runs work soon on the reaper's thread, in the order handed in. Any thread, the reaper's too.
void Defer(std::function<void()> work);
// Returns once all work handed in so far is done and the worker is joined. Not on the reaper's
// thread.
void Drain();
// True on the reaper's own thread.
bool OnReaperThread();

}  // namespace Reaper
}  // namespace OrvaneUtils

#endif  // ORVANE_UTILS_REAPER_H
