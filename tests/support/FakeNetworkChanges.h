// Change notifications the test raises itself. Watch hands out a watch (or null while the
// system is to offer none); Fire marks a change on every live watch, as a system callback does.
#ifndef ORVANE_TESTS_FAKENETWORKCHANGES_H
#define ORVANE_TESTS_FAKENETWORKCHANGES_H

#include <map>
#include <memory>
#include <mutex>

#include "os/ChangeMarks.h"
#include "os/NetworkChanges.h"

namespace testing_support {

class FakeNetworkChanges : public os::NetworkChanges,
                           public std::enable_shared_from_this<FakeNetworkChanges> {
public:
    std::unique_ptr<os::NetworkChangeWatch> Watch() override;

    void SetAvailable(bool available);
    // Marks a change on each live watch; returns how many there were.
    int Fire();
    int LiveWatches() const;
    int WatchesMade() const;

private:
    class FakeWatch;
    void Remove(int id);

    mutable std::mutex m_mutex;
    bool m_available = true;
    int m_nextId = 0;
    int m_made = 0;
    std::map<int, std::shared_ptr<os::ChangeMarks>> m_watches;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_FAKENETWORKCHANGES_H
