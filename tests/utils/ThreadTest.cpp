/*
 * Exercises the start, stop and join contract of the Thread base class with small bodies run on
 * real threads. Some bodies loop on m_running until Stop ends them; others block on a condition
 * variable until they are released or woken. The tests rely on Stop returning after the body has,
 * so they read plain counters without a lock once it has returned. Each subclass calls Stop in its
 * own destructor, since its body uses members that the base class outlives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "utils/Thread.h"

namespace {

// A loop that polls m_running, counting its runs and the threads it ran on.
class PollingLoop : public OrvaneUtils::Thread {
public:
    // The members below are destroyed right after this destructor body, before the base class, so
    // the thread using them has to be joined here.
    ~PollingLoop() { Stop(); }
    void WorkingFunc() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++runs;
            threads.insert(std::this_thread::get_id());
        }
        while (m_running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::mutex mutex;
    int runs = 0;
    std::set<std::thread::id> threads;
};

// A body that returns by itself once released.
class OneShot : public OrvaneUtils::Thread {
public:
    ~OneShot() { Stop(); }
    void WorkingFunc() override {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
        // Taking the release back makes the next Start wait for a Release of its own. A Release
        // that comes before the body reaches the wait is not lost, because the predicate sees the
        // flag.
        release = false;
        ++runs;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Atomic because the tests read it after polling IsRunning, with no Stop in between.
    std::atomic<int> runs{0};
};

// Gives up after 5000 sleeps of 1 ms, so at least five seconds, and reports nothing; callers check
// the outcome themselves.
void WaitUntilStopped(const OrvaneUtils::Thread& t) {
    for (int i = 0; i < 5000 && t.IsRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TEST(Thread, StopWithoutStartReturnsAtOnce) {
    PollingLoop loop;
    loop.Stop();
    loop.Stop();
    EXPECT_FALSE(loop.IsRunning());
    EXPECT_EQ(loop.runs, 0);
}

TEST(Thread, SecondStartWhileRunningIsIgnored) {
    PollingLoop loop;
    loop.Start();
    loop.Start();
    EXPECT_TRUE(loop.IsRunning());
    loop.Stop();
    EXPECT_FALSE(loop.IsRunning());
    EXPECT_EQ(loop.runs, 1);
}

TEST(Thread, BodyReturningByItselfCanBeStartedAgainOnANewThread) {
    OneShot shot;
    shot.Start();
    shot.Release();
    WaitUntilStopped(shot);
    EXPECT_FALSE(shot.IsRunning());
    EXPECT_EQ(shot.runs.load(), 1);

    shot.Start();
    // Not a race: the new run cannot return before the Release below.
    EXPECT_TRUE(shot.IsRunning());
    shot.Release();
    WaitUntilStopped(shot);
    EXPECT_EQ(shot.runs.load(), 2);
    shot.Stop();
}

TEST(Thread, StartStopCyclesUseFreshThreads) {
    PollingLoop loop;
    for (int i = 0; i < 5; ++i) {
        loop.Start();
        loop.Stop();
    }
    // Stop may come before the body is entered; the body must still run once per cycle, its loop
    // then ending at once.
    EXPECT_EQ(loop.runs, 5);
    // The system may reuse the id of a joined thread, so five distinct ids cannot be demanded.
    EXPECT_GE(loop.threads.size(), 1u);
    EXPECT_FALSE(loop.IsRunning());
}

TEST(Thread, StopWaitsForTheBodyToReturn) {
    class SlowToFinish : public OrvaneUtils::Thread {
    public:
        ~SlowToFinish() { Stop(); }
        void WorkingFunc() override {
            entered = true;
            while (m_running) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Work after the stop request must be finished before Stop returns.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        }
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
    } loop;
    loop.Start();
    // Makes sure Stop meets a body already under way, so the 20 ms of late work is what it has to
    // wait for.
    while (!loop.entered) {
        std::this_thread::yield();
    }
    loop.Stop();
    EXPECT_TRUE(loop.finished.load());
}

TEST(Thread, DestroyingARunningLoopJoinsIt) {
    std::atomic<bool> bodyDone{false};
    class Flagging : public OrvaneUtils::Thread {
    public:
        explicit Flagging(std::atomic<bool>& done) : m_done(done) {}
        ~Flagging() { Stop(); }
        void WorkingFunc() override {
            while (m_running) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            m_done = true;
        }
        std::atomic<bool>& m_done;
    };
    {
        Flagging loop(bodyDone);
        loop.Start();
    }
    EXPECT_TRUE(bodyDone.load());
}

TEST(Thread, NotifyStopRunsBeforeTheJoin) {
    class Blocked : public OrvaneUtils::Thread {
    public:
        ~Blocked() { Stop(); }
        // The body never looks at m_running, so a join before this call would wait forever.
        // Setting woken under the mutex also covers a body that has not begun to wait.
        void NotifyStop() override {
            std::lock_guard<std::mutex> lock(mutex);
            woken = true;
            cv.notify_all();
        }
        void WorkingFunc() override {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return woken; });
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    } loop;
    loop.Start();
    loop.Stop();
    EXPECT_TRUE(loop.woken);
}
