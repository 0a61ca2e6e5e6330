/*
 * Wraps the real device notifications so that a test can count watches, stall or refuse their
 * creation and send made-up device changes. WatchHidInterfaces passes the gate set by the test,
 * makes the real watch and enters it in the Book with its thread and Ear. Arrive, Remove and Close
 * go through Tell, which posts a task to the thread of the newest open watch. The Book's mutex
 * guards the state shared between the test and the watching threads.
 */
#include "support/RecordingDeviceNotifications.h"

#include <atomic>
#include <map>

#include "support/PollUntil.h"

namespace testing_support {

namespace {

// The observer of one watch, cleared when the watch ends, so that a change told late reaches
// no one.
struct Ear {
    explicit Ear(os::DeviceObserver* o) : observer(o) {}
    std::atomic<os::DeviceObserver*> observer;
};

}  // namespace

// Held by shared pointer from the notifications and from each watch, so a watch that outlives the
// notifications can still strike itself off.
struct RecordingDeviceNotifications::Book {
    struct Open {
        os::ThreadId thread = 0;
        std::shared_ptr<Ear> ear;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    // True while a thread waits in WatchHidInterfaces for the release; hold is the test's request,
    // held the thread's answer.
    bool held = false;
    bool refuse = false;
    size_t made = 0;
    int next = 1;
    // Keyed by a rising number, so the last entry is the newest watch still open: with 1, 2 and 3
    // open, ending 3 makes 2 the newest.
    std::map<int, Open> open;
};

namespace {

class RecordedWatch : public os::DeviceWatch {
public:
    RecordedWatch(std::unique_ptr<os::DeviceWatch> real, std::shared_ptr<Ear> ear,
                  std::shared_ptr<RecordingDeviceNotifications::Book> book, int id)
        : m_real(std::move(real)), m_ear(std::move(ear)), m_book(std::move(book)), m_id(id) {}
    ~RecordedWatch() override {
        // The observer goes first, so tasks still queued find nobody to tell. The real watch ends
        // next, outside the lock, and the entry is erased last, so Open() drops only once the real
        // watch is gone.
        m_ear->observer = nullptr;
        m_real.reset();
        std::lock_guard<std::mutex> lock(m_book->mutex);
        m_book->open.erase(m_id);
    }

private:
    std::unique_ptr<os::DeviceWatch> m_real;
    std::shared_ptr<Ear> m_ear;
    std::shared_ptr<RecordingDeviceNotifications::Book> m_book;
    int m_id;
};

}  // namespace

RecordingDeviceNotifications::RecordingDeviceNotifications(
    std::shared_ptr<WatchedMessageQueue> queue)
    : m_real(os::CreateDefault<os::DeviceNotifications>()),
      m_queue(std::move(queue)),
      m_book(std::make_shared<Book>()) {}

std::unique_ptr<os::DeviceWatch> RecordingDeviceNotifications::WatchHidInterfaces(
    os::DeviceObserver& observer) {
    {
        std::unique_lock<std::mutex> lock(m_book->mutex);
        // Wakes WaitForHeldCreation, then waits; the wait gives up the mutex, so ReleaseCreation
        // can get in. Refusal is looked at after the wait, so a creation already held can still be
        // refused before its release.
        m_book->held = m_book->hold;
        m_book->changed.notify_all();
        m_book->changed.wait(lock, [this] { return !m_book->hold; });
        m_book->held = false;
        if (m_book->refuse) {
            return nullptr;
        }
    }
    // Made without the lock, so the test can go on asking the Book meanwhile. A failure is passed
    // on and leaves no record.
    std::unique_ptr<os::DeviceWatch> real = m_real->WatchHidInterfaces(observer);
    if (!real) {
        return nullptr;
    }
    auto ear = std::make_shared<Ear>(&observer);
    Book::Open entry;
    // The watch belongs to the calling thread, and Tell posts to that one.
    entry.thread = os::Get<os::MessageQueue>()->CurrentThreadId();
    entry.ear = ear;
    std::lock_guard<std::mutex> lock(m_book->mutex);
    const int id = m_book->next++;
    m_book->open[id] = entry;
    ++m_book->made;
    return std::make_unique<RecordedWatch>(std::move(real), std::move(ear), m_book, id);
}

void RecordingDeviceNotifications::HoldCreation() {
    std::lock_guard<std::mutex> lock(m_book->mutex);
    m_book->hold = true;
}

void RecordingDeviceNotifications::ReleaseCreation() {
    std::lock_guard<std::mutex> lock(m_book->mutex);
    m_book->hold = false;
    m_book->changed.notify_all();
}

bool RecordingDeviceNotifications::WaitForHeldCreation(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_book->mutex);
    return m_book->changed.wait_for(lock, limit, [this] { return m_book->held; });
}

void RecordingDeviceNotifications::RefuseCreation() {
    std::lock_guard<std::mutex> lock(m_book->mutex);
    // Nothing takes this back: creations from now on return null.
    m_book->refuse = true;
}

size_t RecordingDeviceNotifications::Open() const {
    std::lock_guard<std::mutex> lock(m_book->mutex);
    return m_book->open.size();
}

size_t RecordingDeviceNotifications::Made() const {
    std::lock_guard<std::mutex> lock(m_book->mutex);
    return m_book->made;
}

bool RecordingDeviceNotifications::Arrive(const std::string& path) {
    return Tell([path](os::DeviceObserver& o) { o.OnHidInterfaceArrived(path); });
}

bool RecordingDeviceNotifications::Remove(const std::string& path) {
    return Tell([path](os::DeviceObserver& o) { o.OnHidInterfaceRemoved(path); });
}

bool RecordingDeviceNotifications::Close() {
    // Only tells the observer; the watch counts as open until its owner destroys it.
    return Tell([](os::DeviceObserver& o) { o.OnWatchClosed(); });
}

// True means the task was posted, not that it has run or that an observer was still there to hear
// it.
bool RecordingDeviceNotifications::Tell(const std::function<void(os::DeviceObserver&)>& what) {
    if (!m_queue) {
        return false;
    }
    Book::Open newest;
    const bool found = PollUntil([&] {
        std::lock_guard<std::mutex> lock(m_book->mutex);
        if (m_book->open.empty()) {
            return false;
        }
        // Copied under the lock, since the watch may end and its entry vanish right after.
        newest = m_book->open.rbegin()->second;
        return true;
    });
    if (!found) {
        return false;
    }
    std::shared_ptr<Ear> ear = newest.ear;
    // The task shares the Ear, which therefore outlives the watch if need be.
    return m_queue->PostTask(newest.thread, [ear, what] {
        // Read once, so the pointer tested is the pointer used.
        if (os::DeviceObserver* observer = ear->observer) {
            what(*observer);
        }
    });
}

}  // namespace testing_support
