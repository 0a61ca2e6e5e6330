// The thread message queue of the build's backend: our own queue on Linux (timers on the manual
// clock), the real Windows queue under Wine (timers on real time, kept short).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "mcu/McuTestSupport.h"
#include "os/MessageQueue.h"
#include "support/ManualClock.h"

using namespace std::chrono_literals;
using mcu_test::WaitUntil;

namespace {

// Lies in the application's range, so the loops below cannot take it for kWmTimer or kWmQuit.
constexpr uint32_t kPing = os::kWmApp + 7;

std::shared_ptr<os::MessageQueue> Queue() {
    return os::Get<os::MessageQueue>();
}

// Lets time pass for timers armed on another thread. The Linux queue's timers run on the seam's
// clock, which the test moves; the real queue's timers run on real time and are kept short.
class TimerTime {
public:
    // The queue thread is (about to be) blocked in GetMessage.
    void PassWhileWaiting(std::chrono::milliseconds step) {
#ifdef _WIN32
        (void)step;
#else
        // The timer has to be armed and its thread waiting before time moves: an advance made
        // before SetTimer would not count towards the period, and GetMessage would go on waiting.
        ASSERT_TRUE(m_clock->WaitForWaiters(1));
        m_clock->Advance(step);
#endif
    }
    // The queue thread is busy elsewhere; the time must have passed when this returns.
    void Pass(std::chrono::milliseconds step) {
#ifdef _WIN32
        // The sleep itself makes the time pass, so it is over when this returns, as on the manual
        // clock.
        std::this_thread::sleep_for(step);
#else
        m_clock->Advance(step);
#endif
    }

private:
#ifndef _WIN32
    testing_support::ScopedManualClock m_clock;
#endif
};

// A thread with its own queue that runs one body; the test learns its id before anything is
// posted to it.
class QueueThread {
public:
    // Returns once the thread has its queue and its id is known. EnsureQueue runs before the id is
    // handed out because a post to a thread without a queue fails. The promise is a local taken by
    // reference; waiting for its future keeps it in scope until the id has been set.
    explicit QueueThread(std::function<void()> body) {
        std::promise<os::ThreadId> id;
        std::future<os::ThreadId> known = id.get_future();
        m_thread = std::thread([this, &id, body = std::move(body)] {
            Queue()->EnsureQueue();
            id.set_value(Queue()->CurrentThreadId());
            body();
        });
        m_id = known.get();
    }
    // The bodies write to locals of the test, so the thread has to end before those go out of
    // scope. Declare a QueueThread after the locals its body uses, and see that the body can end,
    // or this join hangs.
    ~QueueThread() { Join(); }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    os::ThreadId Id() const { return m_id; }

private:
    std::thread m_thread;
    os::ThreadId m_id = 0;
};

// Timer procedures are plain functions: they record into this log.
struct FiredLog {
    std::mutex mutex;
    std::vector<std::pair<os::TimerId, std::thread::id>> fired;
};
// Global because a timer procedure gets nothing but the timer's id. It outlives a single test, so
// a test that counts entries empties it first.
FiredLog g_fired;

void RecordFired(os::TimerId id) {
    std::lock_guard<std::mutex> lock(g_fired.mutex);
    g_fired.fired.emplace_back(id, std::this_thread::get_id());
}

// Hands over the entries and leaves the log empty in one step under the lock, so an entry recorded
// meanwhile lands either in this result or in the next one.
std::vector<std::pair<os::TimerId, std::thread::id>> TakeFired() {
    std::lock_guard<std::mutex> lock(g_fired.mutex);
    return std::exchange(g_fired.fired, {});
}

}  // namespace

TEST(MessageQueue, PostedMessagesArriveInOrderUntilQuit) {
    std::vector<os::Message> got;
    bool lastResult = true;
    QueueThread receiver([&] {
        os::Message msg;
        while (Queue()->GetMessage(msg)) {
            got.push_back(msg);
        }
        lastResult = false;
        // GetMessage returns false for the quit message but still fills it in, so the message is
        // recorded here as the third, with its wParam of 3.
        got.push_back(msg);
    });
    ASSERT_NE(receiver.Id(), 0u);
    EXPECT_TRUE(Queue()->PostThreadMessage(receiver.Id(), kPing, 1, -1));
    // The -1 before and this wide value show that lParam keeps its sign and its upper bytes on the
    // way.
    EXPECT_TRUE(Queue()->PostThreadMessage(receiver.Id(), kPing + 1, 2, 0x12345678));
    EXPECT_TRUE(Queue()->PostThreadMessage(receiver.Id(), os::kWmQuit, 3, 4));
    receiver.Join();

    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, kPing);
    EXPECT_EQ(got[0].wParam, 1u);
    EXPECT_EQ(got[0].lParam, -1);
    EXPECT_EQ(got[1].message, kPing + 1);
    EXPECT_EQ(got[1].lParam, 0x12345678);
    EXPECT_EQ(got[2].message, os::kWmQuit);
    EXPECT_EQ(got[2].wParam, 3u);
    EXPECT_EQ(got[2].target, 0u);
    EXPECT_FALSE(lastResult);
}

TEST(MessageQueue, GetMessageWaitsForAPostFromAnotherThread) {
    std::atomic<bool> received{false};
    QueueThread receiver([&] {
        os::Message msg;
        Queue()->GetMessage(msg);
        received = msg.message == kPing;
    });
    std::this_thread::sleep_for(20ms);
    // A GetMessage that returned without a message would have ended the thread's body by now;
    // received stays false until the posted message has been read.
    EXPECT_FALSE(received.load());
    ASSERT_TRUE(Queue()->PostThreadMessage(receiver.Id(), kPing, 0, 0));
    receiver.Join();
    EXPECT_TRUE(received.load());
}

TEST(MessageQueue, PostFailsForThreadsWithoutAQueue) {
    EXPECT_FALSE(Queue()->PostThreadMessage(0, kPing, 0, 0));

    os::ThreadId neverQueued = 0;
    // Asks for its id without EnsureQueue: having an id does not mean having a queue.
    std::thread bare([&] { neverQueued = Queue()->CurrentThreadId(); });
    bare.join();
    ASSERT_NE(neverQueued, 0u);
    EXPECT_FALSE(Queue()->PostThreadMessage(neverQueued, kPing, 0, 0));

    os::ThreadId ended = 0;
    {
        QueueThread finished([] {});
        // The end of this scope joins the thread, so the id then belongs to a thread whose queue
        // has ended with it.
        ended = finished.Id();
    }
    EXPECT_FALSE(Queue()->PostThreadMessage(ended, kPing, 0, 0));
}

TEST(MessageQueue, PostQuitMessageComesAfterWhatWasAlreadyPosted) {
    std::vector<uint32_t> got;
    uintptr_t exitCode = 0;
    QueueThread receiver([&] {
        const os::ThreadId self = Queue()->CurrentThreadId();
        Queue()->PostThreadMessage(self, kPing, 0, 0);
        Queue()->PostQuitMessage(7);
        // Posted after the quit, yet delivered before it: PostQuitMessage takes effect once the
        // posted messages have run out. A kWmQuit sent with PostThreadMessage keeps its place in
        // the order instead.
        Queue()->PostThreadMessage(self, kPing + 1, 0, 0);
        os::Message msg;
        while (Queue()->GetMessage(msg)) {
            got.push_back(msg.message);
        }
        exitCode = msg.wParam;
    });
    receiver.Join();
    EXPECT_EQ(got, (std::vector<uint32_t>{kPing, kPing + 1}));
    EXPECT_EQ(exitCode, 7u);
}

TEST(MessageQueue, TimerFiresEveryPeriodOnItsThreadUntilKilled) {
    TimerTime time;
    TakeFired();
    os::TimerId armed = 0;
    std::thread::id loopThread;
    std::atomic<int> timerMessages{0};
    QueueThread loop([&] {
        loopThread = std::this_thread::get_id();
        // armed and loopThread are plain variables written on the loop's thread; the test reads
        // them after Join, which orders the accesses.
        armed = Queue()->SetTimer(30, RecordFired);
        os::Message msg;
        while (Queue()->GetMessage(msg)) {
            if (msg.message == os::kWmTimer) {
                EXPECT_EQ(msg.timerId, armed);
                ++timerMessages;
                Queue()->DispatchMessage(msg);
                if (timerMessages == 2) {
                    // The first kill finds the timer and the second does not, so the result tells
                    // whether there was still a timer to end.
                    EXPECT_TRUE(Queue()->KillTimer(armed));
                    EXPECT_FALSE(Queue()->KillTimer(armed));
                    // Dispatching a message of the killed timer must not run its procedure.
                    Queue()->DispatchMessage(msg);
                    Queue()->PostThreadMessage(Queue()->CurrentThreadId(), os::kWmQuit, 0, 0);
                }
            }
        }
    });
    time.PassWhileWaiting(30ms);
    // The first message has to be counted before time moves again. Otherwise the thread might
    // still be in its first wait, both periods would pass as one step, and the two firings could
    // merge into a single message.
    ASSERT_TRUE(WaitUntil([&] { return timerMessages.load() == 1; }));
    time.PassWhileWaiting(30ms);
    loop.Join();

    EXPECT_NE(armed, 0u);
    EXPECT_EQ(timerMessages, 2);
    const auto fired = TakeFired();
    // Two periods give two entries; a procedure run by the dispatch after the kill would have made
    // a third.
    ASSERT_EQ(fired.size(), 2u);
    for (const auto& f : fired) {
        EXPECT_EQ(f.first, armed);
        EXPECT_EQ(f.second, loopThread);
    }
}

TEST(MessageQueue, TimerDoesNotFireBeforeItsDeadline) {
    TimerTime time;
    std::vector<uint32_t> got;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration timerAfter{};
    QueueThread loop([&] {
        // Without a procedure the timer still delivers its message, which is all this test looks
        // at.
        Queue()->SetTimer(60, nullptr);
        os::Message msg;
        while (Queue()->GetMessage(msg)) {
            got.push_back(msg.message);
            if (msg.message == os::kWmTimer) {
                timerAfter = std::chrono::steady_clock::now() - start;
                break;
            }
        }
    });
    // At 59 of 60 ms the timer is not due, so the ping posted next has to be the first message.
    time.PassWhileWaiting(59ms);
    // Still waiting: a post is taken before any timer message.
    ASSERT_TRUE(Queue()->PostThreadMessage(loop.Id(), kPing, 0, 0));
    // Moves time without waiting for a waiter, since the thread may be busy with the ping. The
    // deadline is a fixed point, so the last millisecond counts either way.
    time.Pass(1ms);
    loop.Join();
    ASSERT_EQ(got, (std::vector<uint32_t>{kPing, os::kWmTimer}));
#ifdef _WIN32
    // Real time: allow for the system timer's granularity.
    EXPECT_GE(timerAfter, 40ms);
#else
    (void)timerAfter;
#endif
}

TEST(MessageQueue, NearestOfSeveralTimersComesFirstAndPostsBeatDueTimers) {
    TimerTime time;
    os::TimerId late = 0;
    os::TimerId early = 0;
    std::atomic<os::TimerId> first{0};
    os::TimerId second = 0;
    std::promise<void> dueNow;
    std::future<void> bothDue = dueNow.get_future();
    uint32_t firstAfterDue = 0;
    QueueThread loop([&] {
        late = Queue()->SetTimer(400, nullptr);
        early = Queue()->SetTimer(20, nullptr);
        os::Message msg;
        Queue()->GetMessage(msg);
        // Atomic because the test polls it; a nonzero id tells the test that the first timer
        // message is through.
        first = msg.timerId;
        // Both timers are due once the test has moved time on; a post still comes first.
        bothDue.wait();
        Queue()->PostThreadMessage(Queue()->CurrentThreadId(), kPing, 0, 0);
        Queue()->GetMessage(msg);
        firstAfterDue = msg.message;
        Queue()->GetMessage(msg);
        second = msg.timerId;
        Queue()->KillTimer(late);
        Queue()->KillTimer(early);
    });
    time.PassWhileWaiting(20ms);
    ASSERT_TRUE(WaitUntil([&] { return first.load() != 0; }));
    // Brings the time to 470 ms: the late timer is past its 400 ms and the early one past its next
    // period at 40 ms. The loop is held at bothDue meanwhile, so it finds both due together.
    time.Pass(450ms);
    dueNow.set_value();
    loop.Join();
    EXPECT_NE(early, late);
    EXPECT_EQ(first.load(), early);
    EXPECT_EQ(firstAfterDue, kPing);
    // Which of two due timers comes first is left open; the test requires just that it is one of
    // them.
    EXPECT_TRUE(second == early || second == late);
}

TEST(MessageQueue, OnlyTheArmingThreadCanKillATimer) {
    std::promise<os::TimerId> armedOnLoop;
    std::future<os::TimerId> armed = armedOnLoop.get_future();
    std::promise<void> triedElsewhere;
    std::future<void> tried = triedElsewhere.get_future();
    bool killedByOwner = false;
    QueueThread loop([&] {
        // The long period keeps the timer from firing while the two threads take turns.
        const os::TimerId id = Queue()->SetTimer(60000, nullptr);
        armedOnLoop.set_value(id);
        // Keeps the arming thread alive with its timer until the other thread has tried, so the
        // refusal there is not due to the timer being gone.
        tried.wait();
        killedByOwner = Queue()->KillTimer(id);
    });
    const os::TimerId id = armed.get();
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(Queue()->KillTimer(id));
    EXPECT_FALSE(Queue()->KillTimer(0));
    triedElsewhere.set_value();
    loop.Join();
    // Success here also shows that the refused attempts left the timer armed.
    EXPECT_TRUE(killedByOwner);
}
