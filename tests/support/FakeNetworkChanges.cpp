#include "support/FakeNetworkChanges.h"

namespace testing_support {

class FakeNetworkChanges::FakeWatch : public os::NetworkChangeWatch {
public:
    FakeWatch(std::shared_ptr<FakeNetworkChanges> owner, int id)
        : m_owner(std::move(owner)), m_id(id) {}
    ~FakeWatch() override { m_owner->Remove(m_id); }

private:
    std::shared_ptr<FakeNetworkChanges> m_owner;
    int m_id;
};

std::unique_ptr<os::NetworkChangeWatch> FakeNetworkChanges::Watch(std::function<void()> onChange) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_available) {
        return nullptr;
    }
    const int id = m_nextId++;
    ++m_made;
    m_watches[id] = std::move(onChange);
    return std::make_unique<FakeWatch>(shared_from_this(), id);
}

void FakeNetworkChanges::SetAvailable(bool available) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_available = available;
}

int FakeNetworkChanges::Fire() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& watch : m_watches) {
        watch.second();
    }
    return static_cast<int>(m_watches.size());
}

int FakeNetworkChanges::LiveWatches() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return static_cast<int>(m_watches.size());
}

int FakeNetworkChanges::WatchesMade() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_made;
}

void FakeNetworkChanges::Remove(int id) {
    // Waits for a Fire in progress on another thread, so no callback outlives its watch.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_watches.erase(id);
}

}  // namespace testing_support
