// The present devices of a device setup class, with the properties the device inspection reads.
// Win32: SetupAPI; Linux: sysfs, with ids given the Windows forms (see docs/ARCHITECTURE.md).
#ifndef ORVANE_OS_DEVICETREE_H
#define ORVANE_OS_DEVICETREE_H

#include <cstring>
#include <string>
#include <vector>

#include "os/Platform.h"
#include "os/System.h"

namespace os {

// The USB device class and the network adapter class.
constexpr Guid kUsbDeviceClass{
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr Guid kNetAdapterClass{
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

inline bool SameGuid(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
}

// Empty where the system has no value or it cannot be read.
struct DeviceProperties {
    std::wstring description;
    std::wstring hardwareId;  // the first, most specific one, as the system gives it
    std::wstring friendlyName;
    std::wstring parentInstanceId;
};

class DeviceTree {
public:
    virtual ~DeviceTree() = default;
    // The present devices of the class, in the system's order. False when the class cannot
    // be enumerated.
    virtual bool EnumPresent(const Guid& setupClass, std::vector<DeviceProperties>& out) = 0;
};

template <>
std::shared_ptr<DeviceTree> CreateDefault<DeviceTree>();

}  // namespace os

#endif  // ORVANE_OS_DEVICETREE_H
