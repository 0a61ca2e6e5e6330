// The C interface over the SDK's classes: conversions only, every behaviour is the core's.
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneSDK.h"
#include "capi/Boundary.h"
#include "capi/NetworkList.h"
#include "network/AddressHelpers.h"
#include "orvane.h"
#include "os/Text.h"
#include "sdk/OrvaneSDKImpl.h"
#include "utils/Log.h"

#ifndef ORVANE_VERSION_TEXT
#error "the build defines ORVANE_VERSION_TEXT"
#endif

// Gives the handle type its content. The SDK object is a member by value, so creating or deleting
// the handle creates or destroys the SDK with it.
struct orvane_sdk {
    explicit orvane_sdk(bool startService) : sdk(startService) {}
    OrvaneSDK sdk;
};

namespace capi {

void LogFailure(const char* function, const std::exception& failure) {
    // A failure the caller survives, told by the status; not inconsistent board data.
    ORVANE_LOG(LogLevel::Warning) << function << " failed: " << failure.what();
}

void WriteRoute(const WolRoute& route, orvane_wol_route& out) {
    // Built whole in a zeroed local of this library's own layout, then handed over in one step by
    // SizedOut. The callers have already checked out.size.
    orvane_wol_route full{};
    full.state = static_cast<int32_t>(route.state);
    full.v_machine = route.vMachine ? 1 : 0;
    // Cut before a continuation byte would split a character.
    size_t length = std::min(route.reason.size(), sizeof(full.reason) - 1);
    // A reason that fits enters with length equal to its size and is not shortened. If the field
    // held 8 bytes, length would start at 7; with a three-byte character E2 82 AC at 5 to 7, the
    // loop steps back over AC and 82 and stops at E2, leaving 5 whole bytes.
    while (length > 0 && length < route.reason.size() &&
           (static_cast<unsigned char>(route.reason[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::memcpy(full.reason, route.reason.data(), length);
    full.reason[length] = '\0';
    SizedOut(full, out);
}

}  // namespace capi

namespace {

// An absent device is an empty pointer, as the core's callers give it.
bool ToDeviceInfo(const orvane_device* device, std::shared_ptr<DeviceInfo>& info) {
    // Null counts as success and leaves info as it was, so a caller that goes on to use info must
    // rule out a null device itself, as orvane_device_print does.
    if (!device) {
        return true;
    }
    orvane_device full;
    // A refused record also leaves info untouched; the callers turn this false into
    // ORVANE_ERROR_INVALID_ARGUMENT.
    if (!capi::SizedIn(device, full)) {
        return false;
    }
    info = std::make_shared<DeviceInfo>();
    info->desc = os::Utf8ToWide(capi::Text(full.desc));
    info->hid = os::Utf8ToWide(capi::Text(full.hid));
    info->friendlyName = os::Utf8ToWide(capi::Text(full.friendly_name));
    info->parentHid = os::Utf8ToWide(capi::Text(full.parent_hid));
    return true;
}

// A null array gives an empty result whatever count says. The strings are copies, so the caller's
// array need not outlive the call.
std::vector<std::string> Texts(const char* const* texts, size_t count) {
    std::vector<std::string> result;
    for (size_t i = 0; texts && i < count; ++i) {
        result.push_back(capi::Text(texts[i]));
    }
    return result;
}

// Keeps a refusal by the core, which comes as false and not as an exception, apart from a bad
// argument.
orvane_status Accepted(bool accepted) {
    return accepted ? ORVANE_OK : ORVANE_ERROR_NOT_ACCEPTED;
}

std::function<void(const std::list<NetworkInfo>&)> NetworkNotify(orvane_networks_fn callback,
                                                                 void* user) {
    // An empty function, not a lambda around a null pointer, so that whoever holds it can test it
    // before calling.
    if (!callback) {
        return nullptr;
    }
    return [callback, user](const std::list<NetworkInfo>& networks) {
        // The list lives on this stack frame. The callback must copy what it wants to keep, since
        // every pointer read from the list dies when it returns, and it must not free the list.
        // The user pointer is captured as it is and has to stay valid as long as this function may
        // be called.
        const orvane_network_list list(networks);
        callback(user, &list);
    };
}

}  // namespace

extern "C" {

const char* orvane_version(void) {
    return ORVANE_VERSION_TEXT;
}

uint32_t orvane_capi_version(void) {
    return ORVANE_CAPI_VERSION;
}

void orvane_set_log_callback(orvane_log_fn callback, void* user) {
    // The lines reach it in UTF-8: the C++ callback's wide pieces are in the ANSI code page.
    OrvaneUtils::Utf8LogCallback target;
    // With a null callback target stays empty, and that empty function is what gets installed
    // below.
    if (callback) {
        target = [callback, user](const char* file, int line, const char* function, int level,
                                  const char* message) {
            callback(user, file, line, function, level, message);
        };
    }
    // This function has no status to return, so a failure is dealt with here and not through
    // capi::Guarded.
    try {
        OrvaneUtils::SetUtf8LogCallback(std::move(target));
    } catch (const std::exception&) {
        // Out of memory for the new one: the library stays silent rather than call the old one.
        OrvaneUtils::SetUtf8LogCallback(nullptr);
    }
}

size_t orvane_network_list_count(const orvane_network_list* list) {
    return list ? list->Count() : 0;
}

// Also the border between the groups: indices below it are wired records, those from it up to the
// count are wireless ones.
size_t orvane_network_list_wired_count(const orvane_network_list* list) {
    return list ? list->WiredCount() : 0;
}

orvane_status orvane_network_list_get(const orvane_network_list* list, size_t i,
                                      orvane_network* record) {
    // The caller fills record->size before the call; a value below sizeof(size_t) is refused
    // before anything is written.
    if (!list || i >= list->Count() || !record || record->size < sizeof(size_t)) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    orvane_network full{};
    // The texts and arrays in the record point into the list. They hold until a record is added to
    // the list or the list is freed.
    list->Read(i, full);
    capi::SizedOut(full, *record);
    return ORVANE_OK;
}

orvane_status orvane_network_list_create(orvane_network_list** list) {
    if (!list) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    // On success the caller owns the new list and releases it with orvane_network_list_free. If
    // the allocation throws, *list keeps its old value.
    return capi::Guarded(__func__, [&] {
        *list = new orvane_network_list();
        return ORVANE_OK;
    });
}

orvane_status orvane_network_list_add(orvane_network_list* list, int32_t wireless,
                                      const orvane_network* record) {
    orvane_network full;
    if (!list || !capi::SizedIn(record, full)) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    // The texts are copied into the new record, so the caller's buffers need to last only for this
    // call.
    return capi::Guarded(__func__, [&] {
        NetworkInfo info;
        info.index = full.index;
        info.connected = full.connected != 0;
        info.isOuterNetcard = full.is_outer_netcard != 0;
        info.type = full.type;
        info.mac = capi::Text(full.mac);
        info.ip = capi::Text(full.ip);
        info.localIp = capi::Text(full.local_ip);
        info.adapterName = capi::Text(full.adapter_name);
        info.ssid = capi::Text(full.ssid);
        info.gateways = Texts(full.gateways, full.gateway_count);
        info.dhcpServers = Texts(full.dhcp_servers, full.dhcp_server_count);
        // The wireless argument, not full.type, decides which group the record joins. Adding
        // rebuilds the pointer arrays, so records read from this list earlier must be read again.
        list->Add(wireless != 0, std::move(info));
        return ORVANE_OK;
    });
}

// Null is fine, as delete ignores it. Only for lists the caller was given to own, not for the one
// passed to a networks callback.
void orvane_network_list_free(orvane_network_list* list) {
    delete list;
}

int32_t orvane_is_valid_ip_addr(const char* ip) {
    return ip && NetworkUtils::IsValidIpAddr(ip) ? 1 : 0;
}

orvane_status orvane_get_networks(const orvane_device* inner, const orvane_device* outer,
                                  orvane_network_list** list) {
    if (!list) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        std::shared_ptr<DeviceInfo> innerInfo;
        std::shared_ptr<DeviceInfo> outerInfo;
        // Either device may be null and then reaches the core as an empty pointer; only a record
        // that SizedIn refuses ends the call here.
        if (!ToDeviceInfo(inner, innerInfo) || !ToDeviceInfo(outer, outerInfo)) {
            return ORVANE_ERROR_INVALID_ARGUMENT;
        }
        NetworkInfoList networks;
        NetworkUtils::GetNetworks(networks, innerInfo, outerInfo);
        *list = new orvane_network_list(networks);
        return ORVANE_OK;
    });
}

orvane_status orvane_read_networks(orvane_network_list** list) {
    if (!list) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    // Needs no orvane_sdk object, because the read goes through a static function.
    return capi::Guarded(__func__, [&] {
        *list = new orvane_network_list(OrvaneSDK::Impl::ReadNetworkInfosOnce());
        return ORVANE_OK;
    });
}

orvane_status orvane_get_network_info(const orvane_network_list* list, uint32_t mode,
                                      size_t* index) {
    if (!list || !index) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        // A chosen record is connected; the untouched default is not, so it matches nothing
        // the core could have chosen.
        NetworkInfo chosen;
        // The core fills in a record, not a position, so the index has to be found again by
        // comparing values. With two identical records the first one's index is returned.
        NetworkUtils::GetNetworkInfo(list->ToNetworkInfoList(), mode, chosen);
        const size_t at = chosen.connected ? list->Find(chosen) : list->Count();
        // Count() stands both for nothing chosen and for no match. *index is left alone in either
        // case.
        if (at == list->Count()) {
            return ORVANE_ERROR_NOT_FOUND;
        }
        *index = at;
        return ORVANE_OK;
    });
}

orvane_status orvane_device_print(const orvane_device* device, const char* tag) {
    // Has to be checked here: ToDeviceInfo accepts null and would leave info empty for the Print
    // call below.
    if (!device) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        std::shared_ptr<DeviceInfo> info;
        if (!ToDeviceInfo(device, info)) {
            return ORVANE_ERROR_INVALID_ARGUMENT;
        }
        info->Print(capi::Text(tag));
        return ORVANE_OK;
    });
}

orvane_status orvane_sdk_create(int32_t start_service, orvane_networks_fn on_change, void* user,
                                orvane_sdk** sdk) {
    if (!sdk) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        // Held by a unique_ptr until the callback is registered: if that throws, the new SDK
        // object is destroyed and *sdk stays untouched. Only release() passes ownership to the
        // caller.
        auto created = std::make_unique<orvane_sdk>(start_service != 0);
        // As the notifying constructor does: installed after the initial picture.
        created->sdk.RegisterNetworkNotify(NetworkNotify(on_change, user));
        *sdk = created.release();
        return ORVANE_OK;
    });
}

void orvane_sdk_destroy(orvane_sdk* sdk) {
    delete sdk;
}

orvane_status orvane_sdk_set_network_callback(orvane_sdk* sdk, orvane_networks_fn on_change,
                                              void* user) {
    if (!sdk) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        // A null on_change is not an error; it registers an empty function.
        sdk->sdk.RegisterNetworkNotify(NetworkNotify(on_change, user));
        return ORVANE_OK;
    });
}

orvane_status orvane_sdk_get_networks(orvane_sdk* sdk, orvane_network_list** list) {
    if (!sdk || !list) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    // A snapshot the caller owns and frees. Its records are held by value, so later changes in the
    // SDK do not show in it.
    return capi::Guarded(__func__, [&] {
        *list = new orvane_network_list(sdk->sdk.GetNetworkInfos());
        return ORVANE_OK;
    });
}

orvane_status orvane_sdk_set_mqtt_param(orvane_sdk* sdk, const char* device_id, const char* version,
                                        const char* server_address) {
    if (!sdk) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        // Nothing is read back from this call, so ORVANE_OK tells only that it returned without an
        // exception.
        sdk->sdk.SetMQTTParam(capi::Text(device_id), capi::Text(version),
                              capi::Text(server_address));
        return ORVANE_OK;
    });
}

orvane_status orvane_sdk_set_wol_state(orvane_sdk* sdk, int32_t on) {
    if (!sdk) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    // Any non-zero value means on. ORVANE_OK says that the core took the request, not that the
    // state has already changed.
    return capi::Guarded(__func__, [&] { return Accepted(sdk->sdk.SetWakeOnLanState(on != 0)); });
}

orvane_status orvane_sdk_get_wol_state(orvane_sdk* sdk, orvane_wol_state_fn callback, void* user) {
    if (!sdk || !callback) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        // The status covers only the request; the state itself comes through the callback. The
        // user pointer must stay valid for as long as the core may still make that call.
        return Accepted(sdk->sdk.GetWakeOnLanState(
            [callback, user](const int& state) { callback(user, state); }));
    });
}

orvane_status orvane_sdk_get_wol_mac(orvane_sdk* sdk, orvane_wol_mac_fn callback, void* user) {
    if (!sdk) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        // Checked inside the guarded part, unlike in orvane_sdk_get_wol_state, because the core is
        // still called with the null callback before the error is returned.
        if (!callback) {
            // The core says so in the log.
            sdk->sdk.GetWakeOnLanMac(nullptr);
            return ORVANE_ERROR_INVALID_ARGUMENT;
        }
        // The text belongs to the core's string, so the callback must copy it if it is needed
        // after returning.
        return Accepted(sdk->sdk.GetWakeOnLanMac(
            [callback, user](const std::string& mac) { callback(user, mac.c_str()); }));
    });
}

orvane_status orvane_sdk_get_wol_route(orvane_sdk* sdk, orvane_wol_route* route) {
    // WriteRoute does not check the size itself and relies on this test.
    if (!sdk || !route || route->size < sizeof(size_t)) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        capi::WriteRoute(OrvaneSDK::Impl::RouteOf(sdk->sdk), *route);
        return ORVANE_OK;
    });
}

}  // extern "C"
