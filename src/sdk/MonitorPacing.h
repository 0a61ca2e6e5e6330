// When the monitor runs its next cycle. Pure logic on time points the caller reads from the
// seam's clock, so every rule is tested without threads.
//
// - Polling cycles keep their own beat: each one ends a full pause of 1500 ms after the last
//   one, whatever came between. Without notifications that is all the monitor does, and only
//   polling cycles count towards the device test's pace, so it keeps the polling pace under any
//   notification traffic.
// - The first change notification after a quiet spell starts a cycle at once.
// - Otherwise cycles start at least 100 ms apart, and at least 200 ms after the one before the
//   last, so no second holds more than ten. A notification that comes while a cycle is already
//   due is absorbed; the cycle that answers it (the trailing cycle) reads the last state.
// - Until a notification could start a cycle at once, the monitor does not listen: in a storm
//   it wakes once per cycle, when the rate bound lets the next one start, and finds the changes
//   that came meanwhile waiting.
#ifndef ORVANE_SDK_MONITORPACING_H
#define ORVANE_SDK_MONITORPACING_H

#include <chrono>

#include "os/Clock.h"

class MonitorPacing {
public:
    using Duration = os::Clock::Duration;
    using TimePoint = os::Clock::TimePoint;

    static constexpr Duration kPollPause = std::chrono::milliseconds(1500);
    static constexpr Duration kMinGap = std::chrono::milliseconds(100);

    // A cycle begins at now. True when it is the polling cycle (the one that counts towards the
    // device test's pace).
    bool BeginCycle(TimePoint now);
    // The cycle begun last is over at now.
    void EndCycle(TimePoint now);
    // A change notification at now. True when it makes the next cycle due earlier than it was,
    // i.e. a waiting monitor must look again; false when it is absorbed.
    bool Notify(TimePoint now);
    // When the next cycle is due. At first: at once.
    TimePoint NextCycle() const;
    // From when a notification would start a cycle at once; until then the monitor need not
    // listen (what comes meanwhile is read when it can be answered). Never while a change
    // already waits for its cycle.
    TimePoint ListenFrom() const;

private:
    // The earliest start the rate bound allows.
    TimePoint EarliestStart() const;

    TimePoint m_nextBeat = TimePoint::min();
    bool m_changePending = false;
    TimePoint m_changeAt{};
    TimePoint m_lastStart = TimePoint::min();
    TimePoint m_previousStart = TimePoint::min();
    // Start of the last cycle that answered a notification: quiet is two gaps without one.
    TimePoint m_lastAnswerStart = TimePoint::min();
    bool m_polling = false;      // of the cycle running
    TimePoint m_beatAnswered{};  // of the cycle running, when polling
};

#endif  // ORVANE_SDK_MONITORPACING_H
