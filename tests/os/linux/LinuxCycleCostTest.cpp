// What a polling cycle costs on the change watch's thread where nothing changed: no read of the
// adapters at all, so no allocation, however many interfaces there are; and a change is read.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "os/AdapterTable.h"
#include "os/linux/LinkMirror.h"
#include "support/NetNamespace.h"

namespace {

// Counts the allocations of the thread that asks for it.
thread_local bool t_counting = false;
// Shared by all threads, but only those with t_counting set add to it. Relaxed order is enough, as
// the count is read by the thread that made it.
std::atomic<long> g_allocations{0};

// Common base of all the operator new forms below. An alignment of 0 means plain malloc. Returns
// null on failure and leaves it to the caller whether to throw.
void* Allocate(std::size_t size, std::size_t alignment = 0) {
    if (t_counting) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    // operator new must give a non-null pointer even for zero bytes, whereas malloc(0) may return
    // null, which would look like a failure.
    size = size == 0 ? 1 : size;
    // The size is rounded up to a multiple of the alignment, as aligned_alloc requires: 70 bytes
    // at alignment 64 become (70 + 63) / 64 * 64 = 128.
    void* p = alignment == 0
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return p;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment = 0) {
    if (void* p = Allocate(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

// Every form, so that each allocation and its release meet the same allocator.
void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
// The nothrow forms go straight to Allocate, so a failure reaches the caller as null and not as an
// exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
// Called for types aligned more strictly than plain new guarantees. Without these forms their
// allocations would not be counted.
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
// free takes memory from malloc and aligned_alloc alike, so every release form can be the same
// call and may ignore size and alignment.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using os::linux_backend::LinkMirror;
using testing_support::Shell;

// Runs the body on the calling thread and returns how many allocations that thread made meanwhile.
// Calls must not be nested: an inner one would reset the count and switch counting off for the
// rest of the outer body.
template <typename Body>
long AllocationsOf(Body body) {
    g_allocations = 0;
    t_counting = true;
    body();
    t_counting = false;
    return g_allocations.load();
}

// The pointer leads into the snapshot and is valid only while that lives and its adapters are not
// changed. Null if no adapter has the name.
const os::AdapterEntry* Find(const os::AdapterSnapshot& snapshot, const std::string& name) {
    for (const os::AdapterEntry& entry : snapshot.adapters) {
        if (entry.adapterName == name) {
            return &entry;
        }
    }
    return nullptr;
}

TEST(LinuxCycleCost, AnUnchangedCycleAllocatesNothingAtAnyNumberOfInterfaces) {
    // A cost that grew with the number of interfaces could go unnoticed at one of them, hence up
    // to 100.
    for (const int count : {1, 10, 100}) {
        SCOPED_TRACE(std::to_string(count) + " interfaces");
        const std::string failure = testing_support::InNewNetworkNamespace([count] {
            std::string batch;
            for (int i = 0; i < count; ++i) {
                const std::string name = "ocd" + std::to_string(i);
                batch += "link add " + name + " type veth peer name " + name + "p\nlink set " +
                         name + " up\n" + "addr add 10.90." + std::to_string(i / 200) + "." +
                         std::to_string(i % 200 + 1) + "/16 dev " + name + "\n";
            }
            // One ip process takes the whole batch from its input, so 100 pairs don't need
            // hundreds of processes.
            ASSERT_TRUE(Shell("printf '" + batch + "' | ip -batch -"));
            const std::shared_ptr<LinkMirror> mirror = LinkMirror::Open();
            ASSERT_TRUE(mirror);
            // The binding belongs to the thread, so the table has to be created and read on this
            // one to be measured with the mirror.
            os::linux_backend::BindToThisThread(mirror);
            const auto table = os::CreateDefault<os::AdapterTable>();
            // Carries what this reader has already seen from call to call. It must be the same
            // object throughout, or each cycle would count as a first one.
            os::ReadMark mark;
            os::AdapterSnapshot snapshot;
            ASSERT_TRUE(table->ReadIfChanged(mark, snapshot));
            ASSERT_TRUE(snapshot.adaptersRead);
            ASSERT_NE(Find(snapshot, "ocd0"), nullptr);
            for (int cycle = 0; cycle < 3; ++cycle) {
                // Both variables are set up outside the measured body, so only the call itself is
                // counted. Starting from true means that a false afterwards came from the call.
                os::AdapterSnapshot again;
                bool read = true;
                EXPECT_EQ(AllocationsOf([&] { read = table->ReadIfChanged(mark, again); }), 0);
                EXPECT_FALSE(read) << "cycle " << cycle;
            }
            // A change is read in the next cycle, and then nothing again.
            ASSERT_TRUE(
                Shell("ip addr add 10.91.0.1/24 dev ocd0 && "
                      "ip route add default via 10.91.0.254 dev ocd0"));
            os::AdapterSnapshot changed;
            ASSERT_TRUE(table->ReadIfChanged(mark, changed));
            const os::AdapterEntry* entry = Find(changed, "ocd0");
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->ipAddresses.size(), 2u);
            EXPECT_EQ(entry->gateways, (std::vector<std::string>{"10.91.0.254"}));
            os::AdapterSnapshot after;
            EXPECT_FALSE(table->ReadIfChanged(mark, after));
            // A mark from no read (another reader's first cycle) always reads.
            os::ReadMark fresh;
            EXPECT_TRUE(table->ReadIfChanged(fresh, after));
            // Undoes the binding made above, so the thread does not keep this namespace's mirror.
            os::linux_backend::BindToThisThread(nullptr);
        });
        if (!failure.empty()) {
            // A non-empty text means that the namespace could not be used, and ends the test as
            // skipped, without trying the larger counts.
            GTEST_SKIP() << failure;
        }
    }
}

}  // namespace
