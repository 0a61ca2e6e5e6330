/** @file
 * The C interface of OrvaneSDK: the same SDK as OrvaneSDK.h, for clients built with any
 * compiler or language (Visual C++, clang-cl, .NET, Python, Electron). Plain C types only, valid
 * C99 and C++; it includes nothing but <stddef.h> and <stdint.h>.
 *
 * @par Conventions
 * - Every name begins with orvane_ (ORVANE_ for macros). Functions use the C calling
 *   convention, __cdecl on Windows, and are exported undecorated.
 * - Strings are UTF-8 and NUL-terminated, in and out; a null string passed in counts as an
 *   empty one.
 * - Results are orvane_status codes (ORVANE_OK is 0, failures are negative); nothing throws.
 * - Records are read through structs whose first member, size, the caller sets to the size it
 *   knows (sizeof of its own copy of the struct); the library fills only what fits, so fields
 *   can be added at the end later without breaking callers.
 * - Every callback receives the user pointer given with it, first.
 *
 * @par Ownership
 * - A list returned through an out-parameter belongs to the caller until it passes it to
 *   orvane_network_list_free. The strings and arrays of a record read from it live as long as
 *   the list.
 * - A list or string given to a callback belongs to the library and is valid only during the
 *   call: copy what you keep.
 * - Strings returned by orvane_version are constant and never freed.
 *
 * @par Threads
 * - Every function may be called from any thread. Calls on one SDK object or session may
 *   overlap, except that nothing may use an object during or after its destruction.
 * - Log callback: on whichever thread writes the line, possibly several at once. When
 *   orvane_set_log_callback returns, the previous callback is no longer running (unless it is
 *   the caller) and is not called again: its user pointer may be freed then.
 * - Network-change callback: on the SDK object's monitor thread, one call at a time. When
 *   orvane_sdk_set_network_callback returns, the previous callback is no longer running (unless
 *   it is the caller) and is not called again.
 * - Wake-on-LAN state callback: on the MQTT library's thread (v machine), or on the board MCU's
 *   reader thread, or on its request-loop thread when the board did not answer (state -1). The
 *   MQTT route keeps the callback for every later answer until the next accepted state request.
 * - Wake-on-LAN MAC callback: on the calling thread before orvane_sdk_get_wol_mac returns (v
 *   machine), or on the MCU's reader thread, or its request-loop thread with "" on a time-out.
 * - A callback may call any function of this interface, including orvane_sdk_destroy on the
 *   object it came from: the destruction returns promptly, the callback then returns normally,
 *   and nothing of the object is touched afterwards. After orvane_sdk_destroy returns, no
 *   callback given to that object runs any more; keep each user pointer valid until then.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stddef.h>
#include <stdint.h>

/** @def ORVANE_CALL
 * The calling convention of every function and callback of this interface: __cdecl on
 * Windows, the platform's own elsewhere. */
/** @def ORVANE_C_EXPORT
 * Marks the functions the library exports (imports them, in a client on Windows; a client
 * linking a static build defines ORVANE_STATIC). */
#if defined(_WIN32)
#define ORVANE_CALL __cdecl
#if defined(ORVANE_STATIC)
#define ORVANE_C_EXPORT
#elif defined(ORVANE_BUILDING_SDK)
#define ORVANE_C_EXPORT __declspec(dllexport)
#else
#define ORVANE_C_EXPORT __declspec(dllimport)
#endif
#else
#define ORVANE_CALL
#if defined(__GNUC__)
#define ORVANE_C_EXPORT __attribute__((visibility("default")))
#else
#define ORVANE_C_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The version of this interface the header describes; orvane_capi_version() gives the
 * library's. A library serves every client whose header's version is not greater. */
#define ORVANE_CAPI_VERSION 2

/** @name Status codes
 * What every fallible function returns: ORVANE_OK or a negative failure.
 * @{ */
/** The result of a call: ORVANE_OK (0), or one of the negative ORVANE_ERROR_ codes. */
typedef int32_t orvane_status;
/** Done. */
#define ORVANE_OK 0
/** A null handle or pointer where one is needed, or a struct size too small. */
#define ORVANE_ERROR_INVALID_ARGUMENT (-1)
/** The request was not taken: no route, no connection, the board link not ready. */
#define ORVANE_ERROR_NOT_ACCEPTED (-2)
/** No connection or no answer within the time given. */
#define ORVANE_ERROR_TIMEOUT (-3)
/** Nothing matched: no connected network to pick. */
#define ORVANE_ERROR_NOT_FOUND (-4)
/** The system refused memory or a thread. */
#define ORVANE_ERROR_SYSTEM (-5)
/** A broker session's request was handed to the connection, but the broker did not
 * acknowledge it within the time given: it may still reach the broker, or may be lost with a
 * connection that has died. */
#define ORVANE_ERROR_NOT_ACKNOWLEDGED (-6)
/** @} */

/** @name Log levels
 * The level a log line carries (orvane_log_fn).
 * @{ */
#define ORVANE_LOG_INFO 1    /**< an event in the normal course */
#define ORVANE_LOG_WARNING 2 /**< something failed that may come right */
#define ORVANE_LOG_ERROR 3   /**< something failed that will not come right by itself */
/** @} */

/** @name Network types
 * The type of a record (orvane_network::type).
 * @{ */
#define ORVANE_NETWORK_WIRED 0    /**< a wired adapter of the PC */
#define ORVANE_NETWORK_WIRELESS 1 /**< a wireless adapter of the PC */
#define ORVANE_NETWORK_NONE 3     /**< only in a default record */
#define ORVANE_NETWORK_BOARD (-1) /**< the display board's own network */
/** @} */

/** "1.0.0": the library's version. */
ORVANE_C_EXPORT const char* ORVANE_CALL orvane_version(void);
/** ORVANE_CAPI_VERSION of the library. */
ORVANE_C_EXPORT uint32_t ORVANE_CALL orvane_capi_version(void);

/* ---- Log ------------------------------------------------------------------------------- */

/** file (no directories), line, qualified function name, level (ORVANE_LOG_*), message; the
 * strings are valid only during the call. */
typedef void(ORVANE_CALL* orvane_log_fn)(void* user, const char* file, int32_t line,
                                         const char* function, int32_t level, const char* message);

/** Installs, or with null removes, the process-wide log callback; it replaces one installed
 * through either interface. Without a callback the library writes nothing anywhere. Returns once
 * no call of the callback it replaced is running on another thread; a call of it on the calling
 * thread (a callback that replaces itself) goes on, and no call of it starts any more. The
 * message is UTF-8 on every platform. */
ORVANE_C_EXPORT void ORVANE_CALL orvane_set_log_callback(orvane_log_fn callback, void* user);

/* ---- Network records ------------------------------------------------------------------- */

/** One adapter, or the board's own network (type ORVANE_NETWORK_BOARD). */
typedef struct orvane_network {
    size_t size;              /**< set by the caller: sizeof(orvane_network) */
    uint32_t index;           /**< the interface index */
    int32_t connected;        /**< 1 when the adapter is up (board: it has a usable address) */
    int32_t is_outer_netcard; /**< 1 for the v machine's outer network card (wired only) */
    int32_t type;             /**< ORVANE_NETWORK_* */
    const char* mac;          /**< "00:e0:4c:68:01:02" (lower case) */
    const char* ip;           /**< the first IPv4 address (board: the board's) */
    const char* local_ip;     /**< the PC adapter's own address */
    /** Windows: the interface GUID in braces; Linux: the interface name. */
    const char* adapter_name;
    /** Wireless: the connected network's SSID; wired: the DNS suffix, else the adapter's
     * friendly name; board: the board's network name. */
    const char* ssid;
    const char* const* gateways;     /**< usable IPv4 addresses, gateway_count of them */
    size_t gateway_count;            /**< how many gateways there are */
    const char* const* dhcp_servers; /**< usable IPv4 addresses, dhcp_server_count of them */
    size_t dhcp_server_count;        /**< how many DHCP servers there are */
} orvane_network;

/** A list of records: the wired ones (board record included) first, then the wireless ones. */
typedef struct orvane_network_list orvane_network_list;

/** How many records the list holds; 0 for null. */
ORVANE_C_EXPORT size_t ORVANE_CALL orvane_network_list_count(const orvane_network_list* list);
/** How many of the first records form the wired part. */
ORVANE_C_EXPORT size_t ORVANE_CALL orvane_network_list_wired_count(const orvane_network_list* list);
/** Reads record i into *record (record->size set by the caller). */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_network_list_get(const orvane_network_list* list,
                                                                  size_t i, orvane_network* record);
/** An empty list, to fill with orvane_network_list_add (for orvane_get_network_info). */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_network_list_create(orvane_network_list** list);
/** Appends a copy of *record to the wired part (wireless 0) or the wireless part. Null strings
 * count as empty ones. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_network_list_add(orvane_network_list* list,
                                                                  int32_t wireless,
                                                                  const orvane_network* record);
/** Frees a list the caller owns; null is allowed. */
ORVANE_C_EXPORT void ORVANE_CALL orvane_network_list_free(orvane_network_list* list);

/** One hardware device (a netcard for orvane_get_networks); null strings count as empty. */
typedef struct orvane_device {
    size_t size;               /**< set by the caller: sizeof(orvane_device) */
    const char* desc;          /**< the device's description */
    const char* hid;           /**< its hardware id */
    const char* friendly_name; /**< its friendly name */
    const char* parent_hid;    /**< the hardware id of the device it hangs off */
} orvane_device;

/* ---- Network helpers ------------------------------------------------------------------- */

/** 1 unless ip is 0.0.0.0, 127.0.0.1 or in 169.254.0.0/16 (in any form inet_addr reads);
 * text that is no address counts as valid. 0 for null. */
ORVANE_C_EXPORT int32_t ORVANE_CALL orvane_is_valid_ip_addr(const char* ip);
/** The PC's usable physical adapters now. inner (left out of the list) and outer (flagged
 * is_outer_netcard) may be null. *list is the caller's. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_get_networks(const orvane_device* inner,
                                                              const orvane_device* outer,
                                                              orvane_network_list** list);
/** The list an SDK object without the service would give at once (orvane_sdk_create with
 * start_service 0, then orvane_sdk_get_networks), read once on the calling thread: no object, no
 * monitor thread, one read of the adapters. For a caller that wants the adapters once and no
 * changes. *list is the caller's. Since version 2. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_read_networks(orvane_network_list** list);
/** Picks the current network of a list: modes 0 and 1 the first connected wired record, else
 * the last connected wireless one; any other mode only the first connected wired one. Sets
 * *index to its position in the list, or answers ORVANE_ERROR_NOT_FOUND. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_get_network_info(const orvane_network_list* list,
                                                                  uint32_t mode, size_t* index);
/** Logs the device once per process: only the very first call in the process writes. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_device_print(const orvane_device* device,
                                                              const char* tag);

/* ---- The SDK object -------------------------------------------------------------------- */

/** An SDK object: a network monitor, and with the service the board's network and the display's
 * Wake-on-LAN (orvane_sdk_create, orvane_sdk_destroy). */
typedef struct orvane_sdk orvane_sdk;

/** The network-change callback: the new list, which belongs to the library and lives only
 * during the call. */
typedef void(ORVANE_CALL* orvane_networks_fn)(void* user, const orvane_network_list* networks);
/** 1 on, 0 off; from the board its own value, -1 when it did not answer. */
typedef void(ORVANE_CALL* orvane_wol_state_fn)(void* user, int32_t state);
/** The MAC that wakes the display; "" when the board did not answer. */
typedef void(ORVANE_CALL* orvane_wol_mac_fn)(void* user, const char* mac);

/** Creates an SDK object: its monitor starts at once and, with start_service non-zero, the
 * board network service. on_change (may be null) hears later changes of the list, never the
 * initial one. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_sdk_create(int32_t start_service,
                                                            orvane_networks_fn on_change,
                                                            void* user, orvane_sdk** sdk);
/** Stops and frees the object; null is allowed. May be called from the object's callbacks. */
ORVANE_C_EXPORT void ORVANE_CALL orvane_sdk_destroy(orvane_sdk* sdk);
/** Replaces the network-change callback; null switches notification off. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL
orvane_sdk_set_network_callback(orvane_sdk* sdk, orvane_networks_fn on_change, void* user);
/** The current list (wired, then wireless). *list is the caller's. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_sdk_get_networks(orvane_sdk* sdk,
                                                                  orvane_network_list** list);
/** The broker of a v machine; the first call creates the session, later calls change nothing.
 * server_address in the forms orvane_wol_session_open takes; with one in no such form the
 * session never connects (orvane_sdk_get_wol_route tells so). Null strings count as empty
 * ones. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_sdk_set_mqtt_param(orvane_sdk* sdk,
                                                                    const char* device_id,
                                                                    const char* version,
                                                                    const char* server_address);
/** Switches the display's Wake-on-LAN on (non-zero) or off; ORVANE_ERROR_NOT_ACCEPTED when no
 * route took the request. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_sdk_set_wol_state(orvane_sdk* sdk, int32_t on);
/** Asks for the state; ORVANE_OK means the answer comes later through callback. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_sdk_get_wol_state(orvane_sdk* sdk,
                                                                   orvane_wol_state_fn callback,
                                                                   void* user);
/** Asks for the MAC that wakes the display; ORVANE_OK means callback has been or will be
 * called with it. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_sdk_get_wol_mac(orvane_sdk* sdk,
                                                                 orvane_wol_mac_fn callback,
                                                                 void* user);

/** @name Wake-on-LAN route states
 * The route a Wake-on-LAN request takes, and its state: why a request was not taken
 * (orvane_wol_route::state).
 * @{ */
/** No route: not a v machine, no board service. */
#define ORVANE_WOL_ROUTE_NONE 0
/** The board MCU's link is starting. */
#define ORVANE_WOL_ROUTE_BOARD_STARTING 1
/** The board MCU's link is up. */
#define ORVANE_WOL_ROUTE_BOARD_READY 2
/** It failed to start, or the board was removed; it starts again when an MCU is plugged in. */
#define ORVANE_WOL_ROUTE_BOARD_FAILED 3
/** A v machine before orvane_sdk_set_mqtt_param. */
#define ORVANE_WOL_ROUTE_BROKER_UNSET 4
/** Connecting to the broker, or again after a loss. */
#define ORVANE_WOL_ROUTE_BROKER_CONNECTING 5
/** Connected: requests are taken. */
#define ORVANE_WOL_ROUTE_BROKER_CONNECTED 6
/** The last attempt failed (a later one may still connect), or none can be made: see
 * orvane_wol_route::reason. */
#define ORVANE_WOL_ROUTE_BROKER_REFUSED 7
/** @} */

/** The route a Wake-on-LAN request takes and its state (orvane_sdk_get_wol_route,
 * orvane_wol_session_get_route). */
typedef struct orvane_wol_route {
    size_t size;       /**< set by the caller: sizeof(orvane_wol_route) */
    int32_t state;     /**< ORVANE_WOL_ROUTE_* */
    int32_t v_machine; /**< 1 when this PC is a v machine (the broker route), else 0 */
    /** With ORVANE_WOL_ROUTE_BROKER_REFUSED, why, where known (the TLS handshake's failure, the
     * device id's fault, an address the SDK does not take); else "". UTF-8, NUL-terminated, cut
     * at a character boundary to fit. */
    char reason[256];
} orvane_wol_route;

/** The route the object's next Wake-on-LAN request takes and its state now, as the request would
 * find them (the device test of the monitor's latest cycle decides v machine or board). Answers
 * at once; it sends nothing. Since version 2. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_sdk_get_wol_route(orvane_sdk* sdk,
                                                                   orvane_wol_route* route);

/* ---- A Wake-on-LAN session with a display's broker, on its own --------------------------- */

/** A Wake-on-LAN session with a display's broker, without an SDK object (orvane_wol_session_open,
 * orvane_wol_session_close). */
typedef struct orvane_wol_session orvane_wol_session;

/** Starts connecting to server_address as device_id, and returns at once; the calls below wait
 * for the connection. Addresses: "host", "host:port", "tcp://host[:port]" or
 * "mqtt://host[:port]" (port 1883 when none is given), "ssl://host[:port]" or
 * "mqtts://host[:port]" over TLS (port 8883); the host is a name, an IPv4 address or an IPv6
 * address in brackets ("[::1]:1883", "mqtts://[2001:db8::5]"). ORVANE_ERROR_INVALID_ARGUMENT,
 * with no session and one level-2 log line, for an address in no such form or a device id that
 * cannot be a part of an MQTT topic: one that is not UTF-8, holds a NUL or another control
 * character or a noncharacter, holds '+' or '#' (wildcards), or is longer than 65514 bytes. A
 * '/' is taken: the id then spans more topic levels, which still belong to it alone. Null
 * strings count as empty ones, as everywhere in this interface. A connection that dies without
 * a word (packets dropped) counts as lost within about 10 s: the broker is pinged after 5 s of
 * silence, and sent data unacknowledged for 5 s ends the connection; the route then says
 * ORVANE_WOL_ROUTE_BROKER_CONNECTING and the session connects again by itself. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_wol_session_open(const char* server_address,
                                                                  const char* device_id,
                                                                  const char* version,
                                                                  orvane_wol_session** session);
/** Sends the switch request once connected and waits for the broker's acknowledgement (MQTT
 * QoS 1), both within timeout_ms in all. ORVANE_OK: the broker acknowledged the request (it has
 * taken it to deliver to the display; whether the display switched, a state request tells).
 * ORVANE_ERROR_NOT_ACKNOWLEDGED: the request was sent but not acknowledged in time (a connection
 * that died unnoticed, a slow broker): it may or may not arrive. ORVANE_ERROR_TIMEOUT: no
 * connection came up within timeout_ms (never before it has passed); a timeout_ms of 0 sends
 * nothing. ORVANE_ERROR_NOT_ACCEPTED at once when no connection can come up (the broker's
 * certificate was refused) or the MQTT library refused the request. Over TLS the certificate
 * must chain to a root the system trusts and name the host in its DNS or IP entries. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_wol_session_set_state(orvane_wol_session* session,
                                                                       int32_t on,
                                                                       uint32_t timeout_ms);
/** Asks for the state and waits for the display's answer (1 on, 0 off) up to timeout_ms in all;
 * ORVANE_ERROR_TIMEOUT when no connection or no answer came in time (never before it has
 * passed; a timeout_ms of 0 sends nothing); ORVANE_ERROR_NOT_ACCEPTED at once when no
 * connection can come up. Answers above 4096 bytes and retained ones are dropped unread; the
 * broker is told (MQTT 5) to send none much larger at all. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_wol_session_get_state(orvane_wol_session* session,
                                                                       uint32_t timeout_ms,
                                                                       int32_t* state);
/** The session's connection now: state ORVANE_WOL_ROUTE_BROKER_CONNECTING, _CONNECTED or
 * _REFUSED with its reason; v_machine 0. Answers at once. Since version 2. */
ORVANE_C_EXPORT orvane_status ORVANE_CALL orvane_wol_session_get_route(orvane_wol_session* session,
                                                                       orvane_wol_route* route);
/** Closes the connection and frees the session; null is allowed. Returns within 100 ms
 * whatever the connection is doing (connecting, in a TLS handshake, refused, dropped). */
ORVANE_C_EXPORT void ORVANE_CALL orvane_wol_session_close(orvane_wol_session* session);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
