// The small function interface through which the board network service talks to the MCU link.
// Every function is safe on any thread and returns at once; results arrive asynchronously at the
// service's fixed callbacks (or a failure value after the request's time-out).
#ifndef ORVANE_MCU_MCUHANDLERWRAP_H
#define ORVANE_MCU_MCUHANDLERWRAP_H

// The service's fixed callbacks. The service registers them once; keeping the table here lets
// the MCU link be built and tested without the service above it.
struct McuServiceCallbacks {
    void (*startup)(bool ok) = nullptr;                                   // McuStartupCB
    void (*boardCheck)(bool isFType) = nullptr;                           // PfnFTypeNotifyCB
    void (*ip)(const char* data, int length) = nullptr;                   // McuRequestIpCB
    void (*ssid)(const char* data, int length) = nullptr;                 // McuRequestSsidCB
    void (*mac)(const char* data, int length, char delimiter) = nullptr;  // McuRequestMacCB
    void (*networkType)(int type) = nullptr;                              // McuRequestNetworkTypeCB
    void (*networkState)(int state) = nullptr;               // McuRequestNetworkStateCB
    void (*wolState)(int state) = nullptr;                   // McuRequestWolStateCB
    void (*wolMac)(const char* data, int length) = nullptr;  // McuRequestWolMacCB
};

// Installs the table the request functions hand their answers to (replacing an earlier one).
void McuSetServiceCallbacks(const McuServiceCallbacks& callbacks);

void McuStartup();
void McuShutdown();
void McuCheckBoard();
void McuRequestIp();
void McuRequestSsid();
void McuRequestMac();
void McuRequestNetworkType();
void McuRequestNetworkState();
void McuRequestWolState();
void McuOpenWol();
void McuCloseWol();
void McuRequestWolMac();

#endif  // ORVANE_MCU_MCUHANDLERWRAP_H
