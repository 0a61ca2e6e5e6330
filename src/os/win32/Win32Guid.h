// Conversions between the system's GUID and the seam's.
#ifndef ORVANE_OS_WIN32_WIN32GUID_H
#define ORVANE_OS_WIN32_WIN32GUID_H

#include <windows.h>

#include <cstring>

#include "os/System.h"

namespace os {
namespace win32_backend {

// Copies field by field because the two structs are separate types. The memcpy is sized by its
// destination here and in ToNative, so data4 and Data4 must have the same length for a GUID to
// survive the round trip unchanged.
inline Guid FromNative(const GUID& native) {
    Guid guid;
    guid.data1 = native.Data1;
    guid.data2 = native.Data2;
    guid.data3 = native.Data3;
    std::memcpy(guid.data4, native.Data4, sizeof(guid.data4));
    return guid;
}

inline GUID ToNative(const Guid& guid) {
    GUID native{};
    native.Data1 = guid.data1;
    native.Data2 = guid.data2;
    native.Data3 = guid.data3;
    std::memcpy(native.Data4, guid.data4, sizeof(native.Data4));
    return native;
}

}  // namespace win32_backend
}  // namespace os

#endif  // ORVANE_OS_WIN32_WIN32GUID_H
