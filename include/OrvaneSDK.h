// The public interface of OrvaneSDK: the exported class, the records it hands out, the
// NetworkUtils helpers and the log-callback setter. Standard-library types cross this boundary,
// so clients are built with the same compiler and standard library as the SDK.
#ifndef ORVANE_SDK_H
#define ORVANE_SDK_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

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

// Log delivery: file (no directories), line, qualified function name, level, message.
// The strings are valid only during the call; the callback may run on several threads at once.
typedef void (*LogCallback)(const char* file, int line, const char* function, int level,
                            const char* message);

enum LogLevel { Info = 1, Warning = 2, Error = 3 };

// Installs (or, with null, removes) the process-wide log callback. Any thread, any time. When it
// returns, the callback it replaced is no longer running (unless that callback is the caller)
// and is never called again. Wide text (device names) arrives in the ANSI code page on Windows.
ORVANE_API void SetOrvaneSDKLogCallback(LogCallback callback);

enum NetworkType : int32_t { Wired = 0, Wireless = 1, None = 3, Board = -1 };

class ORVANE_API NetworkInfo {
public:
    uint32_t index = 0;
    bool connected = false;
    bool isOuterNetcard = false;
    int32_t type = NetworkType::None;
    std::string mac;
    std::string ip;
    std::string localIp;
    std::string adapterName;
    std::string ssid;
    std::vector<std::string> gateways;
    std::vector<std::string> dhcpServers;

    // Compares index, type, mac, ip, adapterName and ssid only: the other fields change
    // without the network picture counting as changed.
    bool operator==(const NetworkInfo& other) const;
    bool operator!=(const NetworkInfo& other) const { return !(*this == other); }
};

class ORVANE_API NetworkInfoList {
public:
    std::list<NetworkInfo> wired;
    std::list<NetworkInfo> wireless;
};

class ORVANE_API DeviceInfo {
public:
    std::wstring desc;
    std::wstring hid;
    std::wstring friendlyName;
    std::wstring parentHid;

    // Logs the record once per process: only the very first call writes, whatever its tag.
    void Print(const std::string& tag) const;
};

class ORVANE_API NetworkUtils {
public:
    NetworkUtils();
    ~NetworkUtils();
    NetworkUtils& operator=(const NetworkUtils& other);

    // Appends the PC's usable physical adapters to list.wired and list.wireless.
    static void GetNetworks(NetworkInfoList& list, const std::shared_ptr<DeviceInfo>& innerNetcard,
                            const std::shared_ptr<DeviceInfo>& outerNetcard);
    // False only for 0.0.0.0, 127.0.0.1 and 169.254.0.0/16 (in any form inet_addr accepts).
    static bool IsValidIpAddr(const char* ip);
    // Copies the current network into info (see docs/API.md for the modes); leaves info as it
    // was when nothing is connected.
    static void GetNetworkInfo(const NetworkInfoList& list, unsigned int mode, NetworkInfo& info);
};

class MQTTWolClient;

class ORVANE_API OrvaneSDK {
public:
    class Impl;

    OrvaneSDK(const std::function<void(const std::list<NetworkInfo>&)>& notify, bool startService);
    OrvaneSDK(bool startService = true);
    ~OrvaneSDK();
    OrvaneSDK(const OrvaneSDK&) = delete;
    OrvaneSDK& operator=(const OrvaneSDK&) = delete;

    void RegisterNetworkNotify(const std::function<void(const std::list<NetworkInfo>&)>& notify);
    std::list<NetworkInfo> GetNetworkInfos();

    void SetMQTTParam(const std::string& deviceId, const std::string& version,
                      const std::string& serverAddress);
    bool SetWakeOnLanState(bool on);
    bool GetWakeOnLanState(const std::function<void(const int&)>& callback);
    bool GetWakeOnLanMac(const std::function<void(const std::string&)>& callback);

private:
    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<MQTTWolClient> m_mqttClient;
};

#endif  // ORVANE_SDK_H
