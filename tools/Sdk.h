// The orvane program's view of the SDK: the public C interface, orvane.h, and nothing else, so
// the program is a client like any other and runs on the installed shared library.
#ifndef ORVANE_TOOLS_SDK_H
#define ORVANE_TOOLS_SDK_H

#include <list>
#include <memory>

#include "orvane.h"
#include "orvane.hpp"

namespace orvane_tool {

// The records of a list, in its order (wired first, then wireless), copied out by the C++ layer
// over the C interface.
using Network = orvane::NetworkInfo;
using Networks = std::list<Network>;

struct SdkDeleter {
    void operator()(orvane_sdk* sdk) const { orvane_sdk_destroy(sdk); }
};
using Sdk = std::unique_ptr<orvane_sdk, SdkDeleter>;

// An SDK object, or null after naming the failure on standard error.
Sdk CreateSdk(const char* command, bool startService, orvane_networks_fn onChange = nullptr,
              void* user = nullptr);
// The object's current list; false after naming the failure on standard error.
bool CurrentNetworks(const char* command, orvane_sdk* sdk, Networks& networks);

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_SDK_H
