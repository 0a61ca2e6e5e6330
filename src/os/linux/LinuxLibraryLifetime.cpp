// Linux: an unloaded library's destructors run while its threads still run, so they join them;
// at exit the other threads run on until the destructors have ended them.
#include "os/LibraryLifetime.h"

namespace os {

void PinLibrary() {}

bool OtherThreadsAreGone() {
    return false;
}

}  // namespace os
