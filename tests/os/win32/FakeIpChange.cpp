/*
 * Imitates the Windows IP change notifications, with callbacks on real threads, so that code using
 * them can be tested against overlapping callbacks and cancels. The functions handed out by Api
 * reach the object through g_current, so it must outlive their use, and one object can serve at a
 * time. Registering runs the scripted callbacks before it returns; Fire and Hold call back the
 * registrations live at that moment. One mutex guards the scripts, counts and live registrations
 * and is not held while a callback runs. One condition variable wakes both cancels waiting for
 * callbacks and callbacks waiting for release.
 */
#include "FakeIpChange.h"

#include <atomic>

namespace win32_test {
namespace {

using namespace std::chrono_literals;

// The API's functions are static and their context belongs to the caller, so this is their way to
// the object.
std::atomic<FakeIpChange*> g_current{nullptr};
// The registration whose callback runs on this thread, if any.
thread_local HANDLE t_inCallback = nullptr;

}  // namespace

FakeIpChange::FakeIpChange() {
    g_current = this;
}

FakeIpChange::~FakeIpChange() {
    // Released before the joins, or held threads would sit out their 10 seconds. g_current is
    // cleared last, because a held callback may still call the API.
    Release();
    for (std::thread& t : m_held) {
        t.join();
    }
    g_current = nullptr;
}

os::win32_backend::IpChangeApi FakeIpChange::Api() {
    os::win32_backend::IpChangeApi api;
    api.notifyInterface = &FakeIpChange::NotifyInterface;
    api.notifyAddress = &FakeIpChange::NotifyAddress;
    api.cancel = &FakeIpChange::Cancel;
    return api;
}

// Slot 0 is for interface registrations and slot 1 for address ones. Register copies its slot, so
// a new script affects later registrations alone.
void FakeIpChange::Script(const Registration& interfaces, const Registration& addresses) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[0] = interfaces;
    m_scripts[1] = addresses;
}

NETIO_STATUS NETIOAPI_API_ FakeIpChange::NotifyInterface(ADDRESS_FAMILY family,
                                                         PIPINTERFACE_CHANGE_CALLBACK callback,
                                                         PVOID context, BOOLEAN, HANDLE* handle) {
    if (family != AF_INET || callback == nullptr || handle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // The two callback types differ, so the pointer is stored untyped; the flag tells CallBack
    // which type to cast it back to.
    return g_current.load()->Register(false, reinterpret_cast<void*>(callback), context, handle);
}

NETIO_STATUS NETIOAPI_API_ FakeIpChange::NotifyAddress(ADDRESS_FAMILY family,
                                                       PUNICAST_IPADDRESS_CHANGE_CALLBACK callback,
                                                       PVOID context, BOOLEAN, HANDLE* handle) {
    if (family != AF_INET || callback == nullptr || handle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return g_current.load()->Register(true, reinterpret_cast<void*>(callback), context, handle);
}

NETIO_STATUS NETIOAPI_API_ FakeIpChange::Cancel(HANDLE handle) {
    return g_current.load()->CancelOne(handle);
}

NETIO_STATUS FakeIpChange::Register(bool address, void* callback, PVOID context, HANDLE* handle) {
    Registration script;
    HANDLE made = nullptr;
    Live live;
    live.address = address;
    live.callback = callback;
    live.context = context;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts.registrations;
        script = m_scripts[address ? 1 : 0];
        // The number goes up with each registration, so a handle cancelled earlier is recognised
        // as unknown and not mistaken for a newer one.
        made = reinterpret_cast<HANDLE>(m_nextHandle++);
        m_live[made] = live;
    }
    // Live from the start: the system may call back before the caller has the handle.
    for (MIB_NOTIFICATION_TYPE type : script.callbacks) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Raised before the thread starts, so a cancel arriving in between already waits for
            // this callback.
            ++m_live[made].inProgress;
        }
        // The join makes the callback finish before the registration returns, on a thread other
        // than the caller's. It also keeps the locals captured by reference alive.
        std::thread([&] { CallBack(made, live, type); }).join();
    }
    // A script can fail, or succeed without giving a handle. The callbacks have run by then in
    // either case, and the entry goes so that Fire and Hold pass it by.
    if (script.result != NO_ERROR || !script.handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.erase(made);
        // What a failed registration leaves in the handle is no handle to cancel.
        *handle = script.result != NO_ERROR ? reinterpret_cast<HANDLE>(0xBAD) : nullptr;
        return script.result;
    }
    *handle = made;
    return NO_ERROR;
}

void FakeIpChange::CallBack(HANDLE handle, const Live& live, MIB_NOTIFICATION_TYPE type) {
    t_inCallback = handle;
    if (live.address) {
        MIB_UNICASTIPADDRESS_ROW row{};
        row.Address.si_family = AF_INET;
        reinterpret_cast<PUNICAST_IPADDRESS_CHANGE_CALLBACK>(live.callback)(live.context, &row,
                                                                            type);
    } else {
        MIB_IPINTERFACE_ROW row{};
        row.Family = AF_INET;
        reinterpret_cast<PIPINTERFACE_CHANGE_CALLBACK>(live.callback)(live.context, &row, type);
    }
    t_inCallback = nullptr;
    Ended(handle);
}

void FakeIpChange::Ended(HANDLE handle) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts.callbacks;
        --m_live[handle].inProgress;
    }
    m_changed.notify_all();
}

void FakeIpChange::Fire(MIB_NOTIFICATION_TYPE type) {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_live) {
            ++entry.second.inProgress;
            const HANDLE handle = entry.first;
            const Live live = entry.second;
            threads.emplace_back([this, handle, live, type] { CallBack(handle, live, type); });
        }
    }
    // Joined without the mutex, which each thread needs in Ended; joining under it would deadlock.
    for (std::thread& t : threads) {
        t.join();
    }
}

void FakeIpChange::Hold(MIB_NOTIFICATION_TYPE type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = false;
    for (auto& entry : m_live) {
        // Counted as in progress from here, so a cancel blocks although the callback has not
        // begun.
        ++entry.second.inProgress;
        const HANDLE handle = entry.first;
        const Live live = entry.second;
        m_held.emplace_back([this, handle, live, type] {
            {
                std::unique_lock<std::mutex> wait(m_mutex);
                // Gives up after 10 seconds and calls back anyway, so a test that never releases
                // does not hang. The inner scope frees the mutex before CallBack.
                m_changed.wait_for(wait, 10s, [&] { return m_released; });
            }
            CallBack(handle, live, type);
        });
    }
}

void FakeIpChange::Release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

// Lets a test call Release once a cancel is really blocked, without guessing at a delay. False
// means none was within the limit.
bool FakeIpChange::WaitForWaitingCancel(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_waitingCancels > 0; });
}

NETIO_STATUS FakeIpChange::CancelOne(HANDLE handle) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (handle == nullptr) {
        ++m_counts.cancelsOfNull;
        return ERROR_INVALID_PARAMETER;
    }
    auto found = m_live.find(handle);
    if (found == m_live.end()) {
        ++m_counts.cancelsOfUnknown;
        return ERROR_INVALID_PARAMETER;
    }
    // Waiting here would be waiting for itself, as the callback cannot end before this returns. It
    // is counted and refused, and the registration stays live.
    if (t_inCallback == handle) {
        ++m_counts.cancelsFromCallback;
        return ERROR_INVALID_PARAMETER;
    }
    if (found->second.inProgress > 0) {
        ++m_counts.cancelsThatWaited;
        ++m_waitingCancels;
        // Wakes WaitForWaitingCancel, which shares this condition variable.
        m_changed.notify_all();
        // The wait gives up the mutex, which lets Ended lower the count and wake it.
        if (!m_changed.wait_for(lock, 10s, [&] { return m_live[handle].inProgress == 0; })) {
            ++m_counts.cancelsTimedOut;
        }
        --m_waitingCancels;
    }
    m_live.erase(handle);
    ++m_counts.cancels;
    return NO_ERROR;
}

FakeIpChange::Counts FakeIpChange::Taken() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

size_t FakeIpChange::LiveCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.size();
}

}  // namespace win32_test
