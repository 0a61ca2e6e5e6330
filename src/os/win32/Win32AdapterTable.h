// The system calls of the Win32 adapter table, as a table of functions, so that a test can
// replay recorded answers through the same conversions.
#ifndef ORVANE_OS_WIN32_WIN32ADAPTERTABLE_H
#define ORVANE_OS_WIN32_WIN32ADAPTERTABLE_H

// winsock2 before windows, and both before the IP Helper and WLAN headers.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <wlanapi.h>

#include <memory>

#include "os/AdapterTable.h"

namespace os {
namespace win32_backend {

struct AdapterApi {
    ULONG(WINAPI* getAdaptersInfo)(PIP_ADAPTER_INFO info, PULONG size);
    DWORD(WINAPI* getIfEntry)(PMIB_IFROW row);
    ULONG(WINAPI* getAdaptersAddresses)
    (ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES addresses, PULONG size);
    DWORD(WINAPI* wlanOpenHandle)
    (DWORD clientVersion, PVOID reserved, PDWORD negotiated, PHANDLE handle);
    DWORD(WINAPI* wlanEnumInterfaces)
    (HANDLE client, PVOID reserved, PWLAN_INTERFACE_INFO_LIST* list);
    DWORD(WINAPI* wlanGetAvailableNetworkList)
    (HANDLE client, const GUID* interfaceGuid, DWORD flags, PVOID reserved,
     PWLAN_AVAILABLE_NETWORK_LIST* list);
    VOID(WINAPI* wlanFreeMemory)(PVOID memory);
};

// The system's own functions.
AdapterApi SystemAdapterApi();

// An adapter table over api, with a WLAN client handle of its own (the system's table shares
// one for the whole process).
std::shared_ptr<AdapterTable> MakeAdapterTable(const AdapterApi& api);

}  // namespace win32_backend
}  // namespace os

#endif  // ORVANE_OS_WIN32_WIN32ADAPTERTABLE_H
