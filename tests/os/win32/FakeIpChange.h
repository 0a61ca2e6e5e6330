// Stands in for the IP Helper's change notifications behind the Win32 watch. Registrations keep
// their callback, and the test calls them back on threads of the fake's own, as the system does
// on its threads, also before a registration has returned its handle. Cancelling follows the
// documented rules: it waits for a callback in progress and none starts after it; called on a
// callback's own thread it would deadlock, so the fake counts that and refuses instead; a NULL
// handle is refused with ERROR_INVALID_PARAMETER.
#ifndef ORVANE_TESTS_OS_WIN32_FAKEIPCHANGE_H
#define ORVANE_TESTS_OS_WIN32_FAKEIPCHANGE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "os/win32/Win32NetworkChanges.h"

namespace win32_test {

class FakeIpChange {
public:
    struct Registration {
        NETIO_STATUS result = NO_ERROR;
        bool handle = true;  // false: success without a handle, as Wine's stubs answer
        // Called back with these, one after the other on a thread of the fake's, before the
        // registration returns.
        std::vector<MIB_NOTIFICATION_TYPE> callbacks;
    };
    struct Counts {
        int registrations = 0;
        int callbacks = 0;
        int cancels = 0;
        int cancelsThatWaited = 0;  // for a callback in progress
        int cancelsOfNull = 0;
        int cancelsOfUnknown = 0;  // a handle never returned, or cancelled before
        int cancelsFromCallback = 0;
        int cancelsTimedOut = 0;  // what the system would deadlock on
    };

    // The functions of Api() reach the fake made last, until it is destroyed.
    FakeIpChange();
    ~FakeIpChange();
    FakeIpChange(const FakeIpChange&) = delete;
    FakeIpChange& operator=(const FakeIpChange&) = delete;

    static os::win32_backend::IpChangeApi Api();

    void Script(const Registration& interfaces, const Registration& addresses);
    // Calls every live registration back once, each on a thread of its own, and returns when
    // all have returned.
    void Fire(MIB_NOTIFICATION_TYPE type);
    // Starts a callback of every live registration, each on a thread of its own, that is in
    // progress for the system at once but calls back only at Release().
    void Hold(MIB_NOTIFICATION_TYPE type);
    void Release();
    // Real time, bounded: until a cancel waits for a held callback.
    bool WaitForWaitingCancel(std::chrono::milliseconds limit = std::chrono::seconds(10));

    Counts Taken() const;
    size_t LiveCount() const;

private:
    struct Live {
        bool address = false;
        void* callback = nullptr;
        PVOID context = nullptr;
        int inProgress = 0;
    };

    static NETIO_STATUS NETIOAPI_API_ NotifyInterface(ADDRESS_FAMILY, PIPINTERFACE_CHANGE_CALLBACK,
                                                      PVOID, BOOLEAN, HANDLE*);
    static NETIO_STATUS NETIOAPI_API_ NotifyAddress(ADDRESS_FAMILY,
                                                    PUNICAST_IPADDRESS_CHANGE_CALLBACK, PVOID,
                                                    BOOLEAN, HANDLE*);
    static NETIO_STATUS NETIOAPI_API_ Cancel(HANDLE handle);

    NETIO_STATUS Register(bool address, void* callback, PVOID context, HANDLE* handle);
    // On the calling thread, counted as in progress from before the call.
    void CallBack(HANDLE handle, const Live& live, MIB_NOTIFICATION_TYPE type);
    void Ended(HANDLE handle);
    NETIO_STATUS CancelOne(HANDLE handle);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Registration m_scripts[2];
    std::map<HANDLE, Live> m_live;
    uintptr_t m_nextHandle = 0x1000;
    Counts m_counts;
    bool m_released = false;
    int m_waitingCancels = 0;
    std::vector<std::thread> m_held;
};

}  // namespace win32_test

#endif  // ORVANE_TESTS_OS_WIN32_FAKEIPCHANGE_H
