/*
 * Moves reports between the PC's bus calls and the endpoint a test holds. Write records the bytes
 * and runs the endpoint's handler; Read takes what Deliver queued, once it is due on the seam's
 * clock. Each endpoint has one mutex and one condition variable, which its blocked readers and the
 * tests' waits share. Where both locks are needed, the bus mutex is taken before the endpoint's.
 * Read and Write copy the handle's entry first, so they do not block other bus calls while they
 * wait.
 */
#include "support/FakeHidBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testing_support {

FakeHidEndpoint::FakeHidEndpoint(std::string path, uint16_t vendorId, uint16_t productId)
    : m_path(std::move(path)), m_vendorId(vendorId), m_productId(productId) {}

// The delay counts from this call. A report queued at 0 ms with a delay of 50 is due at 50, one
// queued at 20 ms with a delay of 10 is due at 30, so the second is read first. The notification
// lets a reader already waiting for the later one turn to it.
void FakeHidEndpoint::Deliver(std::vector<uint8_t> report, os::Clock::Duration delay) {
    const os::Clock::TimePoint due = os::Get<os::Clock>()->Now() + delay;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept in order of due time; equal times keep the order of delivery.
    const auto at =
        std::upper_bound(m_inbound.begin(), m_inbound.end(), due,
                         [](os::Clock::TimePoint t, const Pending& p) { return t < p.due; });
    m_inbound.insert(at, Pending{std::move(report), due});
    m_changed.notify_all();
}

// Must not be called from within a write handler: it would wait for that handler to return, which
// cannot happen while it waits.
void FakeHidEndpoint::OnWrite(std::function<void(const std::vector<uint8_t>&)> handler) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_writeHandler = std::move(handler);
    // The handler replaced may be running on a writer's thread; its owner may go once it returns.
    m_changed.wait(lock, [this] { return m_handlersRunning == 0; });
}

void FakeHidEndpoint::Unplug() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unplugged = true;
    m_changed.notify_all();
}

bool FakeHidEndpoint::Unplugged() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unplugged;
}

std::vector<FakeWrite> FakeHidEndpoint::Writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

int FakeHidEndpoint::OpenHandles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openHandles;
}

int FakeHidEndpoint::ReadsStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readsStarted;
}

int FakeHidEndpoint::Cancels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancels;
}

// The count is a total since the endpoint was made, not since this call.
bool FakeHidEndpoint::WaitForWrites(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_handledWrites >= count; });
}

bool FakeHidEndpoint::WaitForIdleReader(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Both conditions are needed: just after a Deliver the reader still counts as idle until it
    // wakes, though a report is queued.
    return m_changed.wait_for(lock, limit, [&] { return m_idleReaders > 0 && m_inbound.empty(); });
}

std::shared_ptr<FakeHidEndpoint> FakeHidBus::AddInterface(const std::string& path,
                                                          uint16_t vendorId, uint16_t productId) {
    auto endpoint = std::make_shared<FakeHidEndpoint>(path, vendorId, productId);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interfaces.push_back(endpoint);
    return endpoint;
}

// Ids are padded to four lowercase hex digits: 0x1234 and 0xab give vid_1234&pid_00ab, with the
// tags straight after.
std::string FakeHidBus::PathFor(uint16_t vendorId, uint16_t productId, const std::string& tags) {
    char ids[32];
    std::snprintf(ids, sizeof(ids), "vid_%04x&pid_%04x", vendorId, productId);
    return std::string("\\\\?\\hid#") + ids + tags +
           "#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

int FakeHidBus::Enumerations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enumerations;
}

std::vector<std::string> FakeHidBus::EnumerateInterfaces() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_enumerations;
    std::vector<std::string> paths;
    for (const auto& endpoint : m_interfaces) {
        if (!endpoint->Unplugged()) {
            paths.push_back(endpoint->Path());
        }
    }
    return paths;
}

os::HidHandle FakeHidBus::Open(const std::string& path, os::HidAccess access, uint32_t& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& endpoint : m_interfaces) {
        if (endpoint->Path() != path) {
            continue;
        }
        std::lock_guard<std::mutex> endpointLock(endpoint->m_mutex);
        // The endpoint's lock is held from this check until the handle is counted, so an Unplug
        // cannot fall between them.
        const bool refused = endpoint->m_unplugged ||
                             (access == os::HidAccess::None && endpoint->failProbe) ||
                             (access == os::HidAccess::Read && endpoint->failReadOpen) ||
                             (access == os::HidAccess::Write && endpoint->failWriteOpen);
        if (refused) {
            error = endpoint->m_unplugged ? kFakeNotConnected : kFakeAccessDenied;
            return os::kInvalidHidHandle;
        }
        ++endpoint->m_openHandles;
        const os::HidHandle handle = m_nextHandle++;
        // Copies of this entry share the one cancel flag, which is how CancelRead reaches a read
        // working on its own copy.
        m_handles[handle] = OpenHandle{endpoint, access, std::make_shared<bool>(false)};
        return handle;
    }
    error = 2;  // not found
    return os::kInvalidHidHandle;
}

// Hands out a copy, whose shared pointers keep the endpoint and the cancel flag alive even if the
// handle is closed meanwhile.
bool FakeHidBus::FindHandle(os::HidHandle handle, OpenHandle& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) {
        return false;
    }
    out = it->second;
    return true;
}

bool FakeHidBus::GetAttributes(os::HidHandle handle, os::HidAttributes& out) {
    OpenHandle open;
    if (!FindHandle(handle, open) || open.endpoint->failAttributes) {
        return false;
    }
    out.vendorId = open.endpoint->VendorId();
    out.productId = open.endpoint->ProductId();
    return true;
}

// Does not end a read that is already waiting. CancelRead has to come first, since it can no
// longer find the handle afterwards.
void FakeHidBus::Close(os::HidHandle handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) {
        return;
    }
    {
        std::lock_guard<std::mutex> endpointLock(it->second.endpoint->m_mutex);
        --it->second.endpoint->m_openHandles;
    }
    m_handles.erase(it);
}

bool FakeHidBus::Read(os::HidHandle handle, uint8_t* buffer, uint32_t size, uint32_t& transferred,
                      uint32_t& error) {
    transferred = 0;
    OpenHandle open;
    if (!FindHandle(handle, open) || open.access != os::HidAccess::Read) {
        error = 6;  // invalid handle
        return false;
    }
    const std::shared_ptr<os::Clock> clock = os::Get<os::Clock>();
    FakeHidEndpoint& endpoint = *open.endpoint;
    std::unique_lock<std::mutex> lock(endpoint.m_mutex);
    ++endpoint.m_readsStarted;
    for (;;) {
        // The flag is not reset, so a cancel that comes before the read starts still takes effect,
        // and later reads on this handle fail too. Cancel and unplug are checked ahead of the
        // queue, so reports still queued are not handed out.
        if (*open.cancelled) {
            error = kFakeCancelled;
            return false;
        }
        if (endpoint.m_unplugged) {
            error = kFakeNotConnected;
            return false;
        }
        if (endpoint.m_inbound.empty()) {
            ++endpoint.m_idleReaders;
            endpoint.m_changed.notify_all();
            // With nothing queued there is no due time to wait for, so this waits on the condition
            // variable alone and not on the clock.
            endpoint.m_changed.wait(lock, [&] {
                return *open.cancelled || endpoint.m_unplugged || !endpoint.m_inbound.empty();
            });
            --endpoint.m_idleReaders;
            continue;
        }
        const os::Clock::TimePoint due = endpoint.m_inbound.front().due;
        if (due > clock->Now()) {
            // Waits on the seam's clock until the first report is due. It also wakes when the
            // front's due time changes, because an earlier report was queued or another reader
            // took this one; the loop then looks at the queue afresh.
            clock->WaitUntil(lock, endpoint.m_changed, due, [&] {
                return *open.cancelled || endpoint.m_unplugged || endpoint.m_inbound.empty() ||
                       endpoint.m_inbound.front().due != due;
            });
            continue;
        }
        const std::vector<uint8_t> report = std::move(endpoint.m_inbound.front().bytes);
        endpoint.m_inbound.pop_front();
        // A report longer than the buffer is cut and the rest is lost: 64 bytes read into 16
        // transfer 16.
        transferred = static_cast<uint32_t>(std::min<size_t>(size, report.size()));
        std::memcpy(buffer, report.data(), transferred);
        endpoint.m_changed.notify_all();
        return true;
    }
}

bool FakeHidBus::Write(os::HidHandle handle, const uint8_t* data, uint32_t size,
                       uint32_t& transferred, uint32_t& error) {
    transferred = 0;
    OpenHandle open;
    if (!FindHandle(handle, open) || open.access != os::HidAccess::Write) {
        error = 6;
        return false;
    }
    FakeHidEndpoint& endpoint = *open.endpoint;
    std::function<void(const std::vector<uint8_t>&)> handler;
    std::vector<uint8_t> bytes(data, data + size);
    {
        std::lock_guard<std::mutex> lock(endpoint.m_mutex);
        if (endpoint.m_unplugged) {
            error = kFakeNotConnected;
            return false;
        }
        endpoint.m_writes.push_back(FakeWrite{bytes, os::Get<os::Clock>()->Now()});
        handler = endpoint.m_writeHandler;
        // Counted under the same lock that copied the handler, so OnWrite cannot see 0 running
        // handlers between the copy and the call.
        endpoint.m_handlersRunning += handler ? 1 : 0;
        endpoint.m_changed.notify_all();
    }
    // Runs with no lock held, because a handler may call Deliver or Unplug, which lock the
    // endpoint's mutex.
    if (handler) {
        handler(bytes);
    }
    {
        std::lock_guard<std::mutex> lock(endpoint.m_mutex);
        // Counted even without a handler, so WaitForWrites works on a bare endpoint too.
        ++endpoint.m_handledWrites;
        endpoint.m_handlersRunning -= handler ? 1 : 0;
        endpoint.m_changed.notify_all();
    }
    transferred = size;
    return true;
}

void FakeHidBus::CancelRead(os::HidHandle handle) {
    OpenHandle open;
    if (!FindHandle(handle, open)) {
        return;
    }
    // The flag is set under the endpoint's lock, so a read cannot check it, miss the change and
    // then sleep through the notification.
    std::lock_guard<std::mutex> lock(open.endpoint->m_mutex);
    *open.cancelled = true;
    ++open.endpoint->m_cancels;
    open.endpoint->m_changed.notify_all();
}

}  // namespace testing_support
