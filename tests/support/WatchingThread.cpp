/*
 * Runs a message loop on its own thread and keeps a mutex-guarded list of what the observer was
 * told. The constructor returns once that thread has a queue and has tried to make the watch. The
 * loop then runs until Stop posts a quit message or OnWatchClosed asks for one.
 */
#include "support/WatchingThread.h"

#include <future>

#include "support/PollUntil.h"

namespace testing_support {

WatchingThread::WatchingThread(MakeWatch make) {
    if (!make) {
        make = [](os::DeviceObserver& observer) {
            return os::Get<os::DeviceNotifications>()->WatchHidInterfaces(observer);
        };
    }
    std::promise<void> ready;
    std::future<void> isReady = ready.get_future();
    m_thread = std::thread([this, make, &ready] {
        const std::shared_ptr<os::MessageQueue> queue = os::Get<os::MessageQueue>();
        queue->EnsureQueue();
        std::unique_ptr<os::DeviceWatch> watch = make(*this);
        // These members are written before set_value, so the constructor's wait makes them visible
        // to its caller without the lock. The same wait keeps the captured reference to ready
        // valid.
        m_watching = watch != nullptr;
        m_id = queue->CurrentThreadId();
        m_threadId = std::this_thread::get_id();
        ready.set_value();
        if (!watch) {
            return;
        }
        os::Message msg;
        while (queue->GetMessage(msg)) {
            queue->DispatchMessage(msg);
        }
        watch.reset();
    });
    isReady.wait();
}

WatchingThread::~WatchingThread() {
    Stop();
}

void WatchingThread::Stop() {
    // A thread that has already left its loop is still joinable, so it is joined here too; a
    // second Stop, such as the destructor's, does nothing.
    if (m_thread.joinable()) {
        os::Get<os::MessageQueue>()->PostThreadMessage(m_id, os::kWmQuit, 0, 0);
        m_thread.join();
    }
}

bool WatchingThread::WaitForTold(size_t count) const {
    return PollUntil([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_told.size() >= count;
    });
}

std::vector<WatchingThread::Told> WatchingThread::ToldSoFar() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_told;
}

void WatchingThread::OnHidInterfaceArrived(const std::string& path) {
    Record(Told::Arrived, path);
}

void WatchingThread::OnHidInterfaceRemoved(const std::string& path) {
    Record(Told::Removed, path);
}

void WatchingThread::OnWatchClosed() {
    Record(Told::Closed, std::string());
    // As the service does: a closed watch ends the loop.
    os::Get<os::MessageQueue>()->PostQuitMessage(0);
}

void WatchingThread::Record(Told::Kind kind, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_told.push_back({kind, path, std::this_thread::get_id() == m_threadId});
}

}  // namespace testing_support
