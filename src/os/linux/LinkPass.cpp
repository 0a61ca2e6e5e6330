/*
 * Keeps one adapter pass per thread in thread-local storage: KeepPass moves a pass in and stamps
 * it with the steady clock, and RecentPass lends a pointer to it until kFresh has gone by.
 */
#include "os/linux/LinkPass.h"

#include <chrono>

namespace os {
namespace linux_backend {
namespace {

constexpr std::chrono::milliseconds kFresh{50};

struct KeptPass {
    LinkPass pass;
    std::chrono::steady_clock::time_point taken;
    bool kept = false;
};

// Per thread: two passes may run at once (in different network namespaces, even).
KeptPass& ThisThreadsPass() {
    thread_local KeptPass kept;
    return kept;
}

}  // namespace

size_t LinkPass::Find(const std::string& name) const {
    for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].name == name) {
            return i;
        }
    }
    return npos;
}

size_t LinkPass::Find(unsigned index) const {
    for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].index == index) {
            return i;
        }
    }
    return npos;
}

void KeepPass(LinkPass pass) {
    KeptPass& kept = ThisThreadsPass();
    kept.pass = std::move(pass);
    kept.taken = std::chrono::steady_clock::now();
    kept.kept = true;
}

// The pointer leads into the thread's own storage, so the next KeepPass on this thread overwrites
// what it shows; use it before then, and on this thread.
const LinkPass* RecentPass() {
    KeptPass& kept = ThisThreadsPass();
    if (!kept.kept || std::chrono::steady_clock::now() - kept.taken > kFresh) {
        return nullptr;
    }
    return &kept.pass;
}

}  // namespace linux_backend
}  // namespace os
