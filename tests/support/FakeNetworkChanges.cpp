/*
 * Lets a test raise change notifications by hand: each watch shares its marks with the owner's
 * map, so Fire reaches a waiting watch through the map while the watch only waits on its marks.
 * The owner must be held by a shared_ptr, because Watch calls shared_from_this. A watch takes
 * itself out of the map when it is destroyed.
 */
#include "support/FakeNetworkChanges.h"

namespace testing_support {

class FakeNetworkChanges::FakeWatch : public os::NetworkChangeWatch {
public:
    FakeWatch(std::shared_ptr<FakeNetworkChanges> owner, int id,
              std::shared_ptr<os::ChangeMarks> marks)
        : m_owner(std::move(owner)), m_id(id), m_marks(std::move(marks)) {}
    ~FakeWatch() override { m_owner->Remove(m_id); }

    bool WaitUntil(os::Clock::TimePoint deadline, bool listen) override {
        return m_marks->WaitUntil(deadline, listen);
    }
    void BeforeRead() override { m_marks->BeforeRead(); }
    void Interrupt() override { m_marks->Interrupt(); }

private:
    // Keeps the owner alive until the destructor has called Remove; the owner holds only the
    // marks, so no ownership cycle forms.
    std::shared_ptr<FakeNetworkChanges> m_owner;
    int m_id;
    std::shared_ptr<os::ChangeMarks> m_marks;
};

std::unique_ptr<os::NetworkChangeWatch> FakeNetworkChanges::Watch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_available) {
        return nullptr;
    }
    // Ids are not reused, so a watch removes only its own entry.
    const int id = m_nextId++;
    ++m_made;
    auto marks = std::make_shared<os::ChangeMarks>();
    m_watches[id] = marks;
    return std::make_unique<FakeWatch>(shared_from_this(), id, std::move(marks));
}

// Affects later Watch calls only; watches already handed out still get changes.
void FakeNetworkChanges::SetAvailable(bool available) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_available = available;
}

int FakeNetworkChanges::Fire() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& watch : m_watches) {
        watch.second->Mark();
    }
    return static_cast<int>(m_watches.size());
}

int FakeNetworkChanges::LiveWatches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_watches.size());
}

int FakeNetworkChanges::WatchesMade() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made;
}

void FakeNetworkChanges::Remove(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watches.erase(id);
}

}  // namespace testing_support
