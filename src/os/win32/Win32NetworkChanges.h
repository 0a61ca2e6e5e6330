// The IP Helper calls of the Win32 change watch, as a table of functions, so that a test can
// stand in for the system (whose callbacks come on its own threads, also during registration
// and during cancelling).
#ifndef ORVANE_OS_WIN32_WIN32NETWORKCHANGES_H
#define ORVANE_OS_WIN32_WIN32NETWORKCHANGES_H

// Order matters: the IP helper declarations need the socket definitions first.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <netioapi.h>

#include <memory>

#include "os/NetworkChanges.h"

namespace os {
namespace win32_backend {

struct IpChangeApi {
    NETIO_STATUS(NETIOAPI_API_* notifyInterface)
    (ADDRESS_FAMILY family, PIPINTERFACE_CHANGE_CALLBACK callback, PVOID context,
     BOOLEAN initialNotification, HANDLE* handle);
    NETIO_STATUS(NETIOAPI_API_* notifyAddress)
    (ADDRESS_FAMILY family, PUNICAST_IPADDRESS_CHANGE_CALLBACK callback, PVOID context,
     BOOLEAN initialNotification, HANDLE* handle);
    NETIO_STATUS(NETIOAPI_API_* cancel)(HANDLE handle);
};

// The system's own functions.
IpChangeApi SystemIpChangeApi();

// The change notifications of the Win32 backend over api.
std::shared_ptr<NetworkChanges> MakeNetworkChanges(const IpChangeApi& api);

}  // namespace win32_backend
}  // namespace os

#endif  // ORVANE_OS_WIN32_WIN32NETWORKCHANGES_H
