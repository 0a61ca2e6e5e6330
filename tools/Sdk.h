// The orvane program's view of the SDK: the public C interface, orvane.h, and nothing else, so
// the program is a client like any other and runs on the installed shared library.
#ifndef ORVANE_TOOLS_SDK_H
#define ORVANE_TOOLS_SDK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane.h"

namespace orvane_tool {

// One record of a list, copied out of the library's.
struct Network {
    uint32_t index = 0;
    bool connected = false;
    bool isOuterNetcard = false;
    int32_t type = ORVANE_NETWORK_NONE;
    std::string mac;
    std::string ip;
    std::string localIp;
    std::string adapterName;
    std::string ssid;
    std::vector<std::string> gateways;
    std::vector<std::string> dhcpServers;
};

// The records of list, in its order (wired first, then wireless).
std::vector<Network> ReadNetworks(const orvane_network_list* list);

struct SdkDeleter {
    void operator()(orvane_sdk* sdk) const { orvane_sdk_destroy(sdk); }
};
using Sdk = std::unique_ptr<orvane_sdk, SdkDeleter>;

// An SDK object, or null after naming the failure on standard error.
Sdk CreateSdk(const char* command, bool startService, orvane_networks_fn onChange = nullptr,
              void* user = nullptr);
// The object's current list; false after naming the failure on standard error.
bool CurrentNetworks(const char* command, orvane_sdk* sdk, std::vector<Network>& networks);

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_SDK_H
