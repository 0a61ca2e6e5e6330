// The monitor's pacing rules, on time points alone.
#include "sdk/MonitorPacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using std::chrono::milliseconds;
using TimePoint = MonitorPacing::TimePoint;
using Duration = MonitorPacing::Duration;

// The values the system promises, not the code's constants: a changed constant fails here.
constexpr Duration kPoll = milliseconds(1500);
constexpr Duration kGap = milliseconds(100);
const TimePoint kT0{std::chrono::hours(1)};

struct Cycle {
    TimePoint start;
    bool paced;
};

struct Simulated {
    std::vector<Cycle> cycles;
    int wakes = 0;  // waits of the monitor that ended (for a change or a deadline)
};

// Runs the pacing as the monitor does, each cycle taking `length`, each wait resuming
// `latency` after it ended and each cycle beginning a tenth of that after its wait, against
// notifications at the given times (ascending): the monitor hears one only while it listens; what
// came by a cycle's start is in its read.
Simulated Simulate(const std::vector<TimePoint>& notifications, TimePoint until,
                   Duration length = milliseconds(1), Duration latency = Duration::zero()) {
    MonitorPacing pacing;
    Simulated run;
    auto next = notifications.begin();
    TimePoint now = kT0;
    for (;;) {
        for (TimePoint due = pacing.NextCycle(); due > now; due = pacing.NextCycle()) {
            const TimePoint listenFrom = pacing.ListenFrom();
            if (listenFrom <= now && next != notifications.end() && *next <= now) {
                pacing.Notify(now);  // came while it did not listen: found at once
                ++next;
                continue;
            }
            ++run.wakes;
            if (listenFrom > now) {
                now = std::min(due, listenFrom) + latency;
            } else if (next != notifications.end() && *next < due) {
                now = *next + latency;
                pacing.Notify(now);
                ++next;
            } else {
                now = due + latency;
            }
        }
        if (now > until) {
            return run;
        }
        while (next != notifications.end() && *next <= now) {
            ++next;
        }
        // The cycle begins a moment after the wait that made it due.
        now += latency / 10;
        run.cycles.push_back({now, pacing.BeginCycle(now)});
        now += length;
        pacing.EndCycle(now);
    }
}

std::vector<TimePoint> Storm(TimePoint from, Duration every, TimePoint until) {
    std::vector<TimePoint> times;
    for (TimePoint t = from; t < until; t += every) {
        times.push_back(t);
    }
    return times;
}

TEST(MonitorPacing, WithoutNotificationsItOnlyPolls) {
    const auto cycles = Simulate({}, kT0 + std::chrono::seconds(30), milliseconds(3)).cycles;
    ASSERT_EQ(cycles.size(), 20u);
    EXPECT_EQ(cycles.front().start, kT0) << "the first cycle at once";
    for (size_t i = 0; i < cycles.size(); ++i) {
        EXPECT_TRUE(cycles[i].paced) << i;
        if (i > 0) {
            EXPECT_EQ(cycles[i].start - cycles[i - 1].start, kPoll + milliseconds(3)) << i;
        }
    }
}

TEST(MonitorPacing, APollingCycleThatStartsLateIsFollowedByAWholePause) {
    MonitorPacing pacing;
    pacing.BeginCycle(kT0);
    pacing.EndCycle(kT0 + milliseconds(1));
    const TimePoint late = pacing.NextCycle() + milliseconds(30);  // woken late
    EXPECT_TRUE(pacing.BeginCycle(late));
    pacing.EndCycle(late + milliseconds(2));
    EXPECT_EQ(pacing.NextCycle(), late + milliseconds(2) + kPoll);
}

TEST(MonitorPacing, TheFirstNotificationAfterQuietStartsACycleAtOnce) {
    const struct {
        const char* when;
        Duration afterFirstCycle;
    } cases[] = {{"just after a polling cycle", milliseconds(2)},
                 {"mid-pause", milliseconds(700)},
                 {"just before the pause ends", kPoll - milliseconds(1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        MonitorPacing pacing;
        ASSERT_TRUE(pacing.BeginCycle(kT0));
        pacing.EndCycle(kT0 + milliseconds(1));
        const TimePoint at = kT0 + c.afterFirstCycle;
        EXPECT_TRUE(pacing.Notify(at)) << "a waiting monitor must look again";
        EXPECT_EQ(pacing.NextCycle(), at);
        EXPECT_FALSE(pacing.Notify(at + milliseconds(1))) << "absorbed";
        EXPECT_FALSE(pacing.BeginCycle(at)) << "not a polling cycle";
        pacing.EndCycle(at + milliseconds(1));
        EXPECT_EQ(pacing.NextCycle(), std::max(kT0 + milliseconds(1) + kPoll, at + kGap))
            << "the polling beat holds, within the rate bound";
    }
}

TEST(MonitorPacing, ANotificationDuringACycleBringsTheNextOneForward) {
    MonitorPacing pacing;
    pacing.BeginCycle(kT0);
    pacing.Notify(kT0 + milliseconds(1));
    pacing.EndCycle(kT0 + milliseconds(2));
    EXPECT_LE(pacing.NextCycle(), kT0 + milliseconds(2)) << "after quiet: at once";

    pacing.BeginCycle(kT0 + milliseconds(2));
    pacing.Notify(kT0 + milliseconds(3));
    pacing.EndCycle(kT0 + milliseconds(4));
    EXPECT_EQ(pacing.NextCycle(), kT0 + 2 * kGap) << "no quiet: the rate bound";
}

// Storms of every rate: at most ten cycles in any second, the last change read within 100 ms,
// and the device test's beat kept.
TEST(MonitorPacing, AStormIsBoundedAndItsLastChangeIsRead) {
    for (const int perSecond : {3, 5, 10, 90, 100, 1000}) {
        SCOPED_TRACE(std::to_string(perSecond) + " changes a second");
        // Right after the first polling cycle, the hardest case for the rate bound.
        const TimePoint stormStart = kT0 + milliseconds(1);
        const TimePoint stormEnd = stormStart + std::chrono::seconds(20);
        const auto notifications =
            Storm(stormStart, std::chrono::microseconds(1000000 / perSecond), stormEnd);
        const auto cycles = Simulate(notifications, stormEnd + std::chrono::seconds(5)).cycles;

        for (size_t i = 0; i < cycles.size(); ++i) {
            const auto inASecond = std::count_if(cycles.begin() + i, cycles.end(), [&](auto& c) {
                return c.start < cycles[i].start + std::chrono::seconds(1);
            });
            ASSERT_LE(inASecond, 10) << "from cycle " << i;
        }
        const TimePoint last = notifications.back();
        const auto trailing = std::find_if(cycles.begin(), cycles.end(),
                                           [&](const Cycle& c) { return c.start >= last; });
        ASSERT_NE(trailing, cycles.end());
        EXPECT_LE(trailing->start - last, kGap) << "the last change is read";

        // Polling cycles no further from a period apart than the rate bound can move one: the
        // device test neither starves nor speeds up.
        std::vector<TimePoint> paced;
        for (const Cycle& c : cycles) {
            if (c.paced && c.start <= last) {
                paced.push_back(c.start);
            }
        }
        ASSERT_GE(paced.size(), 13u);
        for (size_t i = 1; i < paced.size(); ++i) {
            EXPECT_LE(paced[i] - paced[i - 1], kPoll + 2 * kGap) << i;
            EXPECT_GE(paced[i] - paced[i - 1], kPoll - 2 * kGap) << i;
        }
        // Four of them (one device test) within four polling periods, with no drift.
        for (size_t i = 4; i < paced.size(); ++i) {
            EXPECT_LE(paced[i] - paced[i - 4], 4 * (kPoll + milliseconds(1)) + 2 * kGap) << i;
        }
    }
}

// The monitor listens only when a notification could start a cycle at once: at any storm rate
// it wakes about once per cycle, even at ten changes a second, where every change needs its own
// cycle and each start is a little late (a listening monitor would wake once for the change and
// once more for the rate bound, which the late start moved).
TEST(MonitorPacing, AStormWakesTheMonitorAboutOncePerCycle) {
    for (const int perSecond : {10, 100, 1000}) {
        SCOPED_TRACE(std::to_string(perSecond) + " changes a second");
        const TimePoint stormStart = kT0 + milliseconds(700);
        const TimePoint stormEnd = stormStart + std::chrono::seconds(20);
        const Simulated run =
            Simulate(Storm(stormStart, std::chrono::microseconds(1000000 / perSecond), stormEnd),
                     stormEnd, milliseconds(1), std::chrono::microseconds(200));
        ASSERT_GE(run.cycles.size(), 190u);
        EXPECT_LE(run.wakes, static_cast<int>(run.cycles.size() * 11 / 10));
    }
}

TEST(MonitorPacing, AfterAStormThePollingPaceReturns) {
    const auto notifications =
        Storm(kT0 + milliseconds(10), milliseconds(1), kT0 + milliseconds(2010));
    const auto cycles = Simulate(notifications, kT0 + std::chrono::seconds(10)).cycles;
    const TimePoint last = notifications.back();
    std::vector<TimePoint> after;
    for (const Cycle& c : cycles) {
        if (c.start > last + kGap) {
            after.push_back(c.start);
            EXPECT_TRUE(c.paced);
        }
    }
    ASSERT_GE(after.size(), 2u);
    for (size_t i = 1; i < after.size(); ++i) {
        EXPECT_EQ(after[i] - after[i - 1], kPoll + milliseconds(1));
    }
}

}  // namespace
