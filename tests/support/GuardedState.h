// The state of a fake, shared between the test thread and the SDK's threads under one mutex.
#ifndef ORVANE_TESTS_GUARDEDSTATE_H
#define ORVANE_TESTS_GUARDEDSTATE_H

#include <functional>
#include <mutex>

namespace testing_support {

template <class State>
class GuardedState {
public:
    void Update(const std::function<void(State&)>& change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_state);
    }
    State Snapshot() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }

protected:
    template <class F>
    auto With(F&& f) -> decltype(f(std::declval<State&>())) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_state);
    }

private:
    mutable std::mutex m_mutex;
    State m_state;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_GUARDEDSTATE_H
