// Preloaded into an SDK client (LD_PRELOAD) to count the process's heap allocations: malloc,
// calloc, realloc and aligned allocations, which operator new reaches too. The client reads the
// count through orvane_bench_allocations.
#include <atomic>
#include <cstddef>

extern "C" {
// glibc's own entry points: forwarding to them reaches the real allocator without calling the
// wrappers below again, which would recurse, and without a dlsym lookup.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
// Constant-initialised, so allocations made before any constructor runs are counted too.
std::atomic<long> g_allocations{0};
}

extern "C" {
// Unmangled and exported because SdkClient finds it by name with dlsym. Relaxed order is enough:
// the count guards no other data.
__attribute__((visibility("default"))) long orvane_bench_allocations() {
    return g_allocations.load(std::memory_order_relaxed);
}
__attribute__((visibility("default"))) void* malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
// Counts each call, even one that resizes in place; frees are not subtracted. A malloc, a realloc
// and a free add 2.
__attribute__((visibility("default"))) void* realloc(void* pointer, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment,
                                                          size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    // Failure is told through the return value: null gives 12, a block 0.
    return *out != nullptr ? 0 : 12;  // ENOMEM
}
__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
}
