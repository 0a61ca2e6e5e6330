// Win32: the DLL learns from DllMain whether the process is ending (the system has then stopped
// every other thread already) or the DLL alone is unloaded, which pinning prevents.
#include "os/LibraryLifetime.h"

#include <windows.h>

#include <atomic>

#include "os/TlsContext.h"

namespace {

std::atomic<bool> g_otherThreadsGone{false};

}  // namespace

// In the test programs, which link the same objects, this is an ordinary function nobody calls.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A non-null reserved argument on detach means the process is ending.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        g_otherThreadsGone = true;
    }
    if (reason == DLL_THREAD_DETACH) {
        os::ReleaseThreadTlsState();
    }
    return TRUE;
}

namespace os {

void PinLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinLibrary), &self);
}

bool OtherThreadsAreGone() {
    return g_otherThreadsGone.load();
}

}  // namespace os
