/*
 * Wraps SDK calls that can fail: each checks the status, names the failing command on standard
 * error and leaves the caller a null object or false to test. CreateSdk gives ownership to the
 * caller.
 */
#include "Sdk.h"

#include <cstdio>

namespace orvane_tool {
Sdk CreateSdk(const char* command, bool startService, orvane_networks_fn onChange, void* user) {
    orvane_sdk* sdk = nullptr;
    const orvane_status status = orvane_sdk_create(startService ? 1 : 0, onChange, user, &sdk);
    if (status != ORVANE_OK) {
        std::fprintf(stderr, "orvane %s: the SDK could not start (status %d)\n", command,
                     static_cast<int>(status));
        return Sdk();
    }
    return Sdk(sdk);
}

bool CurrentNetworks(const char* command, orvane_sdk* sdk, Networks& networks) {
    orvane_network_list* list = nullptr;
    const orvane_status status = orvane_sdk_get_networks(sdk, &list);
    if (status != ORVANE_OK) {
        std::fprintf(stderr, "orvane %s: the SDK gave no list (status %d)\n", command,
                     static_cast<int>(status));
        return false;
    }
    // ReadAll has to come before the free, as it reads from the list. On failure networks keeps
    // its old contents.
    networks = orvane::NetworkUtils::ReadAll(list);
    orvane_network_list_free(list);
    return true;
}

}  // namespace orvane_tool
