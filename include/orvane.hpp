/// @file
/// The classes of OrvaneSDK.h, header-only over the C interface (orvane.h), in namespace orvane:
/// for clients built with any compiler or standard library. Only plain C crosses into the
/// library; records are value types, callbacks std::function. Nothing here throws: an object the
/// library could not create answers every call with false or an empty result.
///
/// Threads and lifetimes are those of orvane.h: a callback may destroy the object it came from,
/// and once the destructor has returned no callback of that object runs any more.
#ifndef ORVANE_HPP
#define ORVANE_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvane.h"

// System headers included before this one may define names OrvaneSDK.h gives its clients as
// macros (X11's None): set aside while this header declares and uses them, they are back as
// they were after it.
#pragma push_macro("None")
#undef None
#pragma push_macro("Info")
#undef Info
#pragma push_macro("Warning")
#undef Warning
#pragma push_macro("Error")
#undef Error
#pragma push_macro("Wired")
#undef Wired
#pragma push_macro("Wireless")
#undef Wireless
#pragma push_macro("Board")
#undef Board

/// The C++ layer over the C interface: the classes of OrvaneSDK.h and the Wake-on-LAN session.
namespace orvane {

/// Log delivery: file (no directories), line, qualified function name, level (LogLevel),
/// message. The strings are valid only during the call; the callback may run on several threads
/// at once.
typedef void (*LogCallback)(const char* file, int line, const char* function, int level,
                            const char* message);

/// The level of a log line.
enum LogLevel {
    Info = ORVANE_LOG_INFO,        ///< an event in the normal course
    Warning = ORVANE_LOG_WARNING,  ///< something failed that may come right
    Error = ORVANE_LOG_ERROR       ///< something failed that will not come right by itself
};

/// The type of a network record (NetworkInfo::type).
enum NetworkType : int32_t {
    Wired = ORVANE_NETWORK_WIRED,        ///< a wired adapter of the PC
    Wireless = ORVANE_NETWORK_WIRELESS,  ///< a wireless adapter of the PC
    None = ORVANE_NETWORK_NONE,          ///< only in a default record
    Board = ORVANE_NETWORK_BOARD         ///< the display board's own network
};

namespace detail {

inline void ORVANE_CALL DeliverLog(void* user, const char* file, int32_t line, const char* function,
                                   int32_t level, const char* message) {
    reinterpret_cast<LogCallback>(user)(file, line, function, level, message);
}

inline std::string Utf8(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // UTF-16 (Windows): a surrogate pair is one character.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Frees a list the caller owns when it goes out of scope.
struct ListOwner {
    orvane_network_list* list = nullptr;
    ListOwner() = default;
    ListOwner(const ListOwner&) = delete;
    ListOwner& operator=(const ListOwner&) = delete;
    ~ListOwner() { orvane_network_list_free(list); }
};

}  // namespace detail

/// Installs (or, with null, removes) the process-wide log callback. Any thread, any time.
inline void SetOrvaneSDKLogCallback(LogCallback callback) {
    orvane_set_log_callback(callback ? &detail::DeliverLog : nullptr,
                            reinterpret_cast<void*>(callback));
}

/// One adapter of the PC, or the display board's own network (type NetworkType::Board), as
/// orvane_network reads it.
class NetworkInfo {
public:
    uint32_t index = 0;                ///< the interface index
    bool connected = false;            ///< the adapter is up (board: it has a usable address)
    bool isOuterNetcard = false;       ///< the v machine's outer network card (wired only)
    int32_t type = NetworkType::None;  ///< a NetworkType; None only in a default record
    std::string mac;                   ///< "00:e0:4c:68:01:02" (lower case)
    std::string ip;                    ///< the first IPv4 address (board: the board's)
    std::string localIp;               ///< the PC adapter's own address
    /// Windows: the interface GUID in braces; Linux: the interface name.
    std::string adapterName;
    /// Wireless: the connected network's SSID; wired: the DNS suffix, else the adapter's
    /// friendly name (UTF-8); board: the board's network name.
    std::string ssid;
    std::vector<std::string> gateways;     ///< usable IPv4 addresses, in the system's order
    std::vector<std::string> dhcpServers;  ///< usable IPv4 addresses, in the system's order

    /// Compares index, type, mac, ip, adapterName and ssid only, as the SDK does.
    bool operator==(const NetworkInfo& other) const {
        return index == other.index && type == other.type && mac == other.mac && ip == other.ip &&
               adapterName == other.adapterName && ssid == other.ssid;
    }
    /// The opposite of operator==.
    bool operator!=(const NetworkInfo& other) const { return !(*this == other); }
};

/// The adapters in two parts, as NetworkUtils::GetNetworks fills them.
class NetworkInfoList {
public:
    std::list<NetworkInfo> wired;     ///< the wired records (and the board's), first
    std::list<NetworkInfo> wireless;  ///< the wireless records
};

/// A hardware device: the inner or outer netcard NetworkUtils::GetNetworks takes.
class DeviceInfo {
public:
    std::wstring desc;          ///< the device's description
    std::wstring hid;           ///< its hardware id
    std::wstring friendlyName;  ///< its friendly name
    std::wstring parentHid;     ///< the hardware id of the device it hangs off

    /// Logs the record once per process: only the very first call writes, whatever its tag.
    void Print(const std::string& tag) const {
        const Texts texts(*this);
        orvane_device_print(&texts.device, tag.c_str());
    }

private:
    friend class NetworkUtils;
    // The record as the C interface reads it; lives as long as the texts.
    struct Texts {
        explicit Texts(const DeviceInfo& info)
            : desc(detail::Utf8(info.desc)),
              hid(detail::Utf8(info.hid)),
              friendlyName(detail::Utf8(info.friendlyName)),
              parentHid(detail::Utf8(info.parentHid)) {
            device.size = sizeof(device);
            device.desc = desc.c_str();
            device.hid = hid.c_str();
            device.friendly_name = friendlyName.c_str();
            device.parent_hid = parentHid.c_str();
        }
        std::string desc, hid, friendlyName, parentHid;
        orvane_device device;
    };
};

/// The adapter helpers, all static.
class NetworkUtils {
public:
    /// Appends the PC's usable physical adapters to list.wired and list.wireless: innerNetcard
    /// (may be null) is left out, outerNetcard (may be null) flagged isOuterNetcard.
    static void GetNetworks(NetworkInfoList& list, const std::shared_ptr<DeviceInfo>& innerNetcard,
                            const std::shared_ptr<DeviceInfo>& outerNetcard) {
        std::unique_ptr<DeviceInfo::Texts> inner, outer;
        if (innerNetcard) {
            inner.reset(new DeviceInfo::Texts(*innerNetcard));
        }
        if (outerNetcard) {
            outer.reset(new DeviceInfo::Texts(*outerNetcard));
        }
        detail::ListOwner found;
        if (orvane_get_networks(inner ? &inner->device : nullptr, outer ? &outer->device : nullptr,
                                &found.list) != ORVANE_OK) {
            return;
        }
        const size_t wired = orvane_network_list_wired_count(found.list);
        const size_t count = orvane_network_list_count(found.list);
        for (size_t i = 0; i < count; ++i) {
            (i < wired ? list.wired : list.wireless).push_back(Read(found.list, i));
        }
    }

    /// What OrvaneSDK(false).GetNetworkInfos() gives at once, read once on the calling thread:
    /// no object, no monitor thread (orvane_read_networks).
    static std::list<NetworkInfo> ReadNetworkInfosOnce() {
        detail::ListOwner found;
        if (orvane_read_networks(&found.list) != ORVANE_OK) {
            return std::list<NetworkInfo>();
        }
        return ReadAll(found.list);
    }

    /// False only for 0.0.0.0, 127.0.0.1 and 169.254.0.0/16 (in any form inet_addr accepts).
    static bool IsValidIpAddr(const char* ip) { return orvane_is_valid_ip_addr(ip) != 0; }

    /// Copies the current network into info: modes 0 and 1 the first connected wired record,
    /// else the last connected wireless one; any other mode only the first connected wired one.
    /// Leaves info as it was when nothing is connected.
    static void GetNetworkInfo(const NetworkInfoList& list, unsigned int mode, NetworkInfo& info) {
        detail::ListOwner c;
        if (orvane_network_list_create(&c.list) != ORVANE_OK) {
            return;
        }
        std::vector<const NetworkInfo*> order;
        for (const NetworkInfo& record : list.wired) {
            order.push_back(&record);
            if (!Add(c.list, false, record)) {
                return;
            }
        }
        for (const NetworkInfo& record : list.wireless) {
            order.push_back(&record);
            if (!Add(c.list, true, record)) {
                return;
            }
        }
        size_t at = 0;
        if (orvane_get_network_info(c.list, mode, &at) == ORVANE_OK && at < order.size()) {
            info = *order[at];
        }
    }

    /// Reads record i of a C list.
    static NetworkInfo Read(const orvane_network_list* list, size_t i) {
        orvane_network c = {};
        c.size = sizeof(c);
        NetworkInfo info;
        if (orvane_network_list_get(list, i, &c) != ORVANE_OK) {
            return info;
        }
        info.index = c.index;
        info.connected = c.connected != 0;
        info.isOuterNetcard = c.is_outer_netcard != 0;
        info.type = c.type;
        info.mac = c.mac;
        info.ip = c.ip;
        info.localIp = c.local_ip;
        info.adapterName = c.adapter_name;
        info.ssid = c.ssid;
        info.gateways.assign(c.gateways, c.gateways + c.gateway_count);
        info.dhcpServers.assign(c.dhcp_servers, c.dhcp_servers + c.dhcp_server_count);
        return info;
    }

    /// Reads every record of a C list, in its order.
    static std::list<NetworkInfo> ReadAll(const orvane_network_list* list) {
        std::list<NetworkInfo> records;
        const size_t count = orvane_network_list_count(list);
        for (size_t i = 0; i < count; ++i) {
            records.push_back(Read(list, i));
        }
        return records;
    }

private:
    static bool Add(orvane_network_list* list, bool wireless, const NetworkInfo& info) {
        std::vector<const char*> gateways, dhcpServers;
        for (const std::string& text : info.gateways) {
            gateways.push_back(text.c_str());
        }
        for (const std::string& text : info.dhcpServers) {
            dhcpServers.push_back(text.c_str());
        }
        orvane_network c = {};
        c.size = sizeof(c);
        c.index = info.index;
        c.connected = info.connected ? 1 : 0;
        c.is_outer_netcard = info.isOuterNetcard ? 1 : 0;
        c.type = info.type;
        c.mac = info.mac.c_str();
        c.ip = info.ip.c_str();
        c.local_ip = info.localIp.c_str();
        c.adapter_name = info.adapterName.c_str();
        c.ssid = info.ssid.c_str();
        c.gateways = gateways.data();
        c.gateway_count = gateways.size();
        c.dhcp_servers = dhcpServers.data();
        c.dhcp_server_count = dhcpServers.size();
        return orvane_network_list_add(list, wireless ? 1 : 0, &c) == ORVANE_OK;
    }
};

/// The route a Wake-on-LAN request takes and its state: why a request was not taken
/// (orvane_wol_route).
struct WolRoute {
    /// The route and its state, as the ORVANE_WOL_ROUTE_ values of orvane.h.
    enum State : int32_t {
        NoRoute = ORVANE_WOL_ROUTE_NONE,                  ///< not a v machine, no board service
        BoardStarting = ORVANE_WOL_ROUTE_BOARD_STARTING,  ///< the board MCU's link is starting
        BoardReady = ORVANE_WOL_ROUTE_BOARD_READY,        ///< the board MCU's link is up
        /// It failed to start; it starts again when an MCU is plugged in.
        BoardFailed = ORVANE_WOL_ROUTE_BOARD_FAILED,
        BrokerUnset = ORVANE_WOL_ROUTE_BROKER_UNSET,  ///< a v machine before SetMQTTParam
        /// Connecting to the broker, or again after a loss.
        BrokerConnecting = ORVANE_WOL_ROUTE_BROKER_CONNECTING,
        BrokerConnected = ORVANE_WOL_ROUTE_BROKER_CONNECTED,  ///< connected: requests are taken
        /// The last attempt failed (a later one may still connect), or none can be made.
        BrokerRefused = ORVANE_WOL_ROUTE_BROKER_REFUSED
    };
    State state = NoRoute;  ///< the route and its state
    bool vMachine = false;  ///< this PC is a v machine (the broker route)
    std::string reason;     ///< with BrokerRefused, why, where known; else ""

    /// The route the library read into route, or NoRoute when it gave none (an object it could
    /// not create).
    static WolRoute From(orvane_status status, const orvane_wol_route& route) {
        WolRoute result;
        if (status == ORVANE_OK) {
            result.state = static_cast<State>(route.state);
            result.vMachine = route.v_machine != 0;
            result.reason = route.reason;
        }
        return result;
    }
};

/// The SDK object of OrvaneSDK.h over the C interface: a monitor of the PC's adapters that tells
/// of every change, and with the service the board's own network and the display's Wake-on-LAN.
class OrvaneSDK {
public:
    /// The change callback: the new list, on the object's monitor thread.
    using Notify = std::function<void(const std::list<NetworkInfo>&)>;

    /// Starts the monitor at once and, with startService, the board network service. notify
    /// (may be empty) hears every later change of the list, never the initial one.
    OrvaneSDK(const Notify& notify, bool startService) : m_callbacks(new Callbacks) {
        m_callbacks->notify = notify;
        orvane_sdk_create(startService ? 1 : 0, notify ? &Callbacks::OnNetworks : nullptr,
                          m_callbacks.get(), &m_sdk);
    }
    /// The same without a change callback.
    // Not explicit, as in OrvaneSDK.h: `orvane::OrvaneSDK sdk = false;` is a client's line too.
    OrvaneSDK(bool startService = true) : m_callbacks(new Callbacks) {
        orvane_sdk_create(startService ? 1 : 0, nullptr, nullptr, &m_sdk);
    }
    /// Stops the object; may be called from its callbacks. Once it has returned, none of them
    /// runs any more.
    // The callbacks' state outlives the object's last callback, which the destruction waits
    // for (or, called from a callback, which is the one running).
    ~OrvaneSDK() { orvane_sdk_destroy(m_sdk); }
    OrvaneSDK(const OrvaneSDK&) = delete;             ///< not copied
    OrvaneSDK& operator=(const OrvaneSDK&) = delete;  ///< not copied

    /// Replaces the change callback; an empty one switches notification off.
    void RegisterNetworkNotify(const Notify& notify) {
        {
            std::lock_guard<std::mutex> lock(m_callbacks->mutex);
            m_callbacks->notify = notify;
        }
        orvane_sdk_set_network_callback(m_sdk, notify ? &Callbacks::OnNetworks : nullptr,
                                        m_callbacks.get());
    }

    /// The current list: wired records first, then wireless ones.
    std::list<NetworkInfo> GetNetworkInfos() {
        detail::ListOwner current;
        if (orvane_sdk_get_networks(m_sdk, &current.list) != ORVANE_OK) {
            return std::list<NetworkInfo>();
        }
        return NetworkUtils::ReadAll(current.list);
    }

    /// The broker of a v machine; the first call creates the session, later calls change
    /// nothing. serverAddress in the forms WolSession takes.
    void SetMQTTParam(const std::string& deviceId, const std::string& version,
                      const std::string& serverAddress) {
        orvane_sdk_set_mqtt_param(m_sdk, deviceId.c_str(), version.c_str(), serverAddress.c_str());
    }

    /// Switches the display's Wake-on-LAN; false when no route took the request.
    bool SetWakeOnLanState(bool on) { return orvane_sdk_set_wol_state(m_sdk, on ? 1 : 0) == 0; }

    /// Asks for the state: true means callback gets it later (1 on, 0 off; -1 when the board
    /// did not answer).
    bool GetWakeOnLanState(const std::function<void(const int&)>& callback) {
        if (!callback) {
            return false;
        }
        auto previous = m_callbacks->Replace(&Callbacks::state, callback);
        if (orvane_sdk_get_wol_state(m_sdk, &Callbacks::OnState, m_callbacks.get()) == 0) {
            return true;
        }
        // Not sent: an earlier request may still be answered, to its own callback.
        m_callbacks->Replace(&Callbacks::state, std::move(previous));
        return false;
    }

    /// Asks for the MAC that wakes the display: true means callback gets it ("" when the board
    /// did not answer).
    bool GetWakeOnLanMac(const std::function<void(const std::string&)>& callback) {
        if (!callback) {
            orvane_sdk_get_wol_mac(m_sdk, nullptr, nullptr);  // the library logs it
            return false;
        }
        auto previous = m_callbacks->Replace(&Callbacks::mac, callback);
        if (orvane_sdk_get_wol_mac(m_sdk, &Callbacks::OnMac, m_callbacks.get()) == 0) {
            return true;
        }
        m_callbacks->Replace(&Callbacks::mac, std::move(previous));
        return false;
    }

    /// The route the next Wake-on-LAN request takes and its state now; sends nothing.
    WolRoute GetWakeOnLanRoute() {
        orvane_wol_route route{};
        route.size = sizeof(route);
        return WolRoute::From(orvane_sdk_get_wol_route(m_sdk, &route), route);
    }

private:
    // The library calls into these with a pointer to them; each call runs a copy taken under
    // the lock, so a callback may replace them or destroy the object.
    struct Callbacks {
        std::mutex mutex;
        Notify notify;
        std::function<void(const int&)> state;
        std::function<void(const std::string&)> mac;

        template <class Fn>
        Fn Replace(Fn Callbacks::*slot, Fn value) {
            std::lock_guard<std::mutex> lock(mutex);
            std::swap(this->*slot, value);
            return value;
        }
        template <class Fn>
        Fn Copy(Fn Callbacks::*slot) {
            std::lock_guard<std::mutex> lock(mutex);
            return this->*slot;
        }

        static void ORVANE_CALL OnNetworks(void* user, const orvane_network_list* networks) {
            const Notify notify = static_cast<Callbacks*>(user)->Copy(&Callbacks::notify);
            if (notify) {
                notify(NetworkUtils::ReadAll(networks));
            }
        }
        static void ORVANE_CALL OnState(void* user, int32_t state) {
            const auto callback = static_cast<Callbacks*>(user)->Copy(&Callbacks::state);
            if (callback) {
                callback(static_cast<int>(state));
            }
        }
        static void ORVANE_CALL OnMac(void* user, const char* mac) {
            const auto callback = static_cast<Callbacks*>(user)->Copy(&Callbacks::mac);
            if (callback) {
                callback(std::string(mac ? mac : ""));
            }
        }
    };

    std::unique_ptr<Callbacks> m_callbacks;
    orvane_sdk* m_sdk = nullptr;
};

/// A Wake-on-LAN session with a display's broker, on its own (what a tool on any PC uses).
class WolSession {
public:
    /// Starts connecting to serverAddress as deviceId and returns at once; the calls below wait
    /// for the connection. Addresses: "host", "host:port", "tcp://host[:port]" or
    /// "mqtt://host[:port]" (port 1883), "ssl://host[:port]" or "mqtts://host[:port]" over TLS
    /// (port 8883); an IPv6 host in brackets ("[::1]:1883"). With an address in no such form or
    /// a device id the library refuses, every call fails.
    WolSession(const std::string& serverAddress, const std::string& deviceId,
               const std::string& version) {
        orvane_wol_session_open(serverAddress.c_str(), deviceId.c_str(), version.c_str(),
                                &m_session);
    }
    /// Closes the connection within 100 ms, whatever it is doing.
    ~WolSession() { orvane_wol_session_close(m_session); }
    WolSession(const WolSession&) = delete;             ///< not copied
    WolSession& operator=(const WolSession&) = delete;  ///< not copied

    /// True once the request went out; false when no connection came up in time.
    bool SetWakeOnLanState(bool on, std::chrono::milliseconds timeout) {
        return orvane_wol_session_set_state(m_session, on ? 1 : 0, Ms(timeout)) == ORVANE_OK;
    }
    /// True with the display's answer (1 on, 0 off) in state; false without one in time.
    bool GetWakeOnLanState(int& state, std::chrono::milliseconds timeout) {
        int32_t answer = 0;
        if (orvane_wol_session_get_state(m_session, Ms(timeout), &answer) != ORVANE_OK) {
            return false;
        }
        state = answer;
        return true;
    }

    /// The connection now: BrokerConnecting, BrokerConnected or BrokerRefused with its reason.
    WolRoute GetRoute() {
        orvane_wol_route route{};
        route.size = sizeof(route);
        return WolRoute::From(orvane_wol_session_get_route(m_session, &route), route);
    }

private:
    static uint32_t Ms(std::chrono::milliseconds timeout) {
        return timeout.count() <= 0 ? 0u : static_cast<uint32_t>(timeout.count());
    }
    orvane_wol_session* m_session = nullptr;
};

}  // namespace orvane

#pragma pop_macro("Board")
#pragma pop_macro("Wireless")
#pragma pop_macro("Wired")
#pragma pop_macro("Error")
#pragma pop_macro("Warning")
#pragma pop_macro("Info")
#pragma pop_macro("None")

#endif  // ORVANE_HPP
