// orvane.hpp after the system headers that define common words as macros (X11's None on
// Linux, windows.h's on Windows), and as much a drop-in for OrvaneSDK.h as the build can tell:
// compiled with the build, never run.
#if defined(_WIN32)
#include <windows.h>
#else
#include <X11/Xlib.h>
#endif

#include "orvane.hpp"

// The system's macros are as they were.
#if defined(_WIN32)
static_assert(ERROR == 0, "windows.h's ERROR survives orvane.hpp");
#else
static_assert(None == 0L, "X11's None survives orvane.hpp");
#endif

static_assert(orvane::Wired == ORVANE_NETWORK_WIRED && orvane::Board == ORVANE_NETWORK_BOARD,
              "the network types keep their values");

// Lines OrvaneSDK.h's clients write.
void OrvaneHppTakesOrvaneSdkHsLines() {
    orvane::OrvaneSDK sdk = false;
    orvane::OrvaneSDK withService;
    orvane::NetworkInfo info;
    info.type = orvane::NetworkType::Wired;
    (void)sdk;
    (void)withService;
}
