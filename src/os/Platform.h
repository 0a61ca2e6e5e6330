// The one process-wide view of the operating system. Each facility is a small interface of its
// own header; the build's real backend is created on first use, and tests install fakes with
// ScopedOverride before any SDK object exists.
//
// A facility header declares its interface F and
//     template <> std::shared_ptr<F> os::CreateDefault<F>();
// which the backend of the build defines (src/os/linux or src/os/win32).
#ifndef ORVANE_OS_PLATFORM_H
#define ORVANE_OS_PLATFORM_H

#include <memory>
#include <mutex>
#include <utility>

namespace os {

template <class F>
std::shared_ptr<F> CreateDefault();

namespace detail {

template <class F>
struct Slot {
    std::mutex mutex;
    std::shared_ptr<F> current;
};

// Never destroyed: threads of the MCU link may still reach the system while the process exits.
template <class F>
Slot<F>& GetSlot() {
    static Slot<F>* const slot = new Slot<F>;
    return *slot;
}

}  // namespace detail

// The facility in force. The shared pointer keeps it alive for the caller even if a test
// swaps it meanwhile.
template <class F>
std::shared_ptr<F> Get() {
    detail::Slot<F>& slot = detail::GetSlot<F>();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.current) {
        slot.current = CreateDefault<F>();
    }
    return slot.current;
}

// Replaces a facility for the scope's lifetime and restores the previous one after.
template <class F>
class ScopedOverride {
public:
    explicit ScopedOverride(std::shared_ptr<F> replacement) {
        detail::Slot<F>& slot = detail::GetSlot<F>();
        std::lock_guard<std::mutex> lock(slot.mutex);
        m_previous = std::exchange(slot.current, std::move(replacement));
    }
    ~ScopedOverride() {
        detail::Slot<F>& slot = detail::GetSlot<F>();
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.current = std::move(m_previous);
    }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    std::shared_ptr<F> m_previous;
};

}  // namespace os

#endif  // ORVANE_OS_PLATFORM_H
