/// @file
/// The public interface of OrvaneSDK: the exported class, the records it hands out, the
/// NetworkUtils helpers and the log-callback setter. Standard-library types cross this boundary,
/// so clients are built with the same compiler and standard library as the SDK (every other
/// client uses the C interface, orvane.h, or the C++ layer over it, orvane.hpp).
#ifndef ORVANE_SDK_H
#define ORVANE_SDK_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

/// @def ORVANE_API
/// Marks what the library exports (imports them, in a client on Windows; a client linking a
/// static build defines ORVANE_STATIC).
#if defined(ORVANE_STATIC)
#define ORVANE_API
#elif defined(_WIN32)
#if defined(ORVANE_BUILDING_SDK)
#define ORVANE_API __declspec(dllexport)
#else
#define ORVANE_API __declspec(dllimport)
#endif
#else
#define ORVANE_API __attribute__((visibility("default")))
#endif

/// Log delivery: file (no directories), line, qualified function name, level (LogLevel),
/// message. The strings are valid only during the call; the callback may run on several threads
/// at once.
typedef void (*LogCallback)(const char* file, int line, const char* function, int level,
                            const char* message);

/// The level of a log line.
enum LogLevel {
    Info = 1,     ///< an event in the normal course
    Warning = 2,  ///< something failed that may come right (a refused device, a lost connection)
    Error = 3     ///< something failed that will not come right by itself
};

/// Installs (or, with null, removes) the process-wide log callback. Any thread, any time. When it
/// returns, the callback it replaced is no longer running (unless that callback is the caller)
/// and is never called again. Wide text (device names) arrives in the ANSI code page on Windows.
ORVANE_API void SetOrvaneSDKLogCallback(LogCallback callback);

/// The type of a network record (NetworkInfo::type).
enum NetworkType : int32_t {
    Wired = 0,     ///< a wired adapter of the PC
    Wireless = 1,  ///< a wireless adapter of the PC
    None = 3,      ///< only in a default record
    Board = -1     ///< the display board's own network
};

/// One adapter of the PC, or the display board's own network (type NetworkType::Board).
class ORVANE_API NetworkInfo {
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

    /// Compares index, type, mac, ip, adapterName and ssid only: the other fields change
    /// without the network picture counting as changed.
    bool operator==(const NetworkInfo& other) const;
    /// The opposite of operator==.
    bool operator!=(const NetworkInfo& other) const { return !(*this == other); }
};

/// The adapters in two parts, as NetworkUtils::GetNetworks fills them.
class ORVANE_API NetworkInfoList {
public:
    std::list<NetworkInfo> wired;     ///< the wired records (and the board's), first
    std::list<NetworkInfo> wireless;  ///< the wireless records
};

/// A hardware device: the inner or outer netcard NetworkUtils::GetNetworks takes.
class ORVANE_API DeviceInfo {
public:
    std::wstring desc;          ///< the device's description
    std::wstring hid;           ///< its hardware id
    std::wstring friendlyName;  ///< its friendly name
    std::wstring parentHid;     ///< the hardware id of the device it hangs off

    /// Logs the record once per process: only the very first call writes, whatever its tag.
    void Print(const std::string& tag) const;
};

/// The adapter helpers, all static; an object holds nothing.
class ORVANE_API NetworkUtils {
public:
    /// Holds nothing; the helpers are static.
    NetworkUtils();
    /// Frees nothing.
    ~NetworkUtils();
    /// Copies nothing.
    NetworkUtils& operator=(const NetworkUtils& other);

    /// Appends the PC's usable physical adapters to list.wired and list.wireless: innerNetcard
    /// (may be null) is left out, outerNetcard (may be null) flagged isOuterNetcard.
    static void GetNetworks(NetworkInfoList& list, const std::shared_ptr<DeviceInfo>& innerNetcard,
                            const std::shared_ptr<DeviceInfo>& outerNetcard);
    /// False only for 0.0.0.0, 127.0.0.1 and 169.254.0.0/16 (in any form inet_addr accepts).
    static bool IsValidIpAddr(const char* ip);
    /// Copies the current network into info: modes 0 and 1 the first connected wired record,
    /// else the last connected wireless one; any other mode only the first connected wired one.
    /// Leaves info as it was when nothing is connected.
    static void GetNetworkInfo(const NetworkInfoList& list, unsigned int mode, NetworkInfo& info);
};

class MQTTWolClient;

/// The SDK object: a monitor of the PC's adapters that tells of every change, and with the
/// service the display board's own network and the display's Wake-on-LAN. Several may live at
/// once; the service is the process's, shared by those that start it.
class ORVANE_API OrvaneSDK {
public:
    class Impl;

    /// Starts the monitor at once and, with startService, the board network service. notify
    /// (may be empty) hears every later change of the list, never the initial one, on the
    /// object's monitor thread.
    OrvaneSDK(const std::function<void(const std::list<NetworkInfo>&)>& notify, bool startService);
    /// The same without a change callback.
    OrvaneSDK(bool startService = true);
    /// Stops the monitor (and the service, if this object started it) and the MQTT session. May
    /// be called from the object's callbacks; once it has returned, none of them runs any more.
    ~OrvaneSDK();
    OrvaneSDK(const OrvaneSDK&) = delete;             ///< not copied
    OrvaneSDK& operator=(const OrvaneSDK&) = delete;  ///< not copied

    /// Replaces the change callback; an empty one switches notification off.
    void RegisterNetworkNotify(const std::function<void(const std::list<NetworkInfo>&)>& notify);
    /// The current list: wired records first, then wireless ones.
    std::list<NetworkInfo> GetNetworkInfos();

    /// The broker of a v machine; the first call creates the session, later calls change
    /// nothing. serverAddress in the forms orvane_wol_session_open takes (orvane.h).
    void SetMQTTParam(const std::string& deviceId, const std::string& version,
                      const std::string& serverAddress);
    /// Switches the display's Wake-on-LAN; false when no route took the request.
    bool SetWakeOnLanState(bool on);
    /// Asks for the state: true means callback gets it later (1 on, 0 off; -1 when the board
    /// did not answer in 5 s).
    bool GetWakeOnLanState(const std::function<void(const int&)>& callback);
    /// Asks for the MAC that wakes the display: true means callback gets it ("" when the board
    /// did not answer).
    bool GetWakeOnLanMac(const std::function<void(const std::string&)>& callback);

private:
    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<MQTTWolClient> m_mqttClient;
};

#endif  // ORVANE_SDK_H
