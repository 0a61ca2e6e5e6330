// Change notifications the test raises itself. Watch hands out a watch (or null while the
// system is to offer none); Fire calls every live watch's callback on the caller's thread.
#ifndef ORVANE_TESTS_FAKENETWORKCHANGES_H
#define ORVANE_TESTS_FAKENETWORKCHANGES_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "os/NetworkChanges.h"

namespace testing_support {

class FakeNetworkChanges : public os::NetworkChanges,
                           public std::enable_shared_from_this<FakeNetworkChanges> {
public:
    std::unique_ptr<os::NetworkChangeWatch> Watch(std::function<void()> onChange) override;

    void SetAvailable(bool available);
    // Calls each live watch's callback once; returns how many there were.
    int Fire();
    int LiveWatches() const;
    int WatchesMade() const;

private:
    class FakeWatch;
    void Remove(int id);

    mutable std::recursive_mutex m_mutex;  // held while a callback runs, like a backend's stop
    bool m_available = true;
    int m_nextId = 0;
    int m_made = 0;
    std::map<int, std::function<void()>> m_watches;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_FAKENETWORKCHANGES_H
