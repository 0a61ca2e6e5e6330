// Present HID interfaces and report I/O on them. Interface paths have the Windows interface-path
// form on both targets, e.g. \\?\hid#vid_2a7d&pid_0f15&mi_00&col02#<instance>#{<hid class>},
// so that matching by vendor, product, interface and collection is one code everywhere.
// Win32: SetupAPI, HID attributes, CreateFileA/ReadFile/WriteFile/CancelIoEx. Linux: sysfs and
// /dev/hidrawN.
#ifndef ORVANE_OS_HIDBUS_H
#define ORVANE_OS_HIDBUS_H

#include <cstdint>
#include <string>
#include <vector>

#include "os/Platform.h"

namespace os {

using HidHandle = intptr_t;
constexpr HidHandle kInvalidHidHandle = -1;

enum class HidAccess { None, Read, Write };

struct HidAttributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

class HidBus {
public:
    virtual ~HidBus() = default;

    // Paths of the present HID interfaces in the system's order. The list ends early at an
    // interface whose path cannot be fetched; it is empty when the bus cannot be listed.
    virtual std::vector<std::string> EnumerateInterfaces() = 0;
    // Opens an interface shared for reading and writing. HidAccess::None gives a handle that can
    // only be asked for its attributes. kInvalidHidHandle on failure, with the system's error.
    virtual HidHandle Open(const std::string& path, HidAccess access, uint32_t& error) = 0;
    // For the log, when a refused Open has a cause the user can mend (a Linux hidraw node
    // without its udev rule): which interface, and what to do. Empty otherwise.
    virtual std::string DescribeOpenFailure(const std::string& path, uint32_t error) {
        (void)path;
        (void)error;
        return {};
    }
    virtual bool GetAttributes(HidHandle handle, HidAttributes& out) = 0;
    virtual void Close(HidHandle handle) = 0;
    // Blocks until one report arrives, the read fails or it is cancelled.
    virtual bool Read(HidHandle handle, uint8_t* buffer, uint32_t size, uint32_t& transferred,
                      uint32_t& error) = 0;
    virtual bool Write(HidHandle handle, const uint8_t* data, uint32_t size, uint32_t& transferred,
                       uint32_t& error) = 0;
    // Makes a read pending on the handle fail now, and every later read on it, until it is
    // closed. Safe from any thread.
    virtual void CancelRead(HidHandle handle) = 0;
};

template <>
std::shared_ptr<HidBus> CreateDefault<HidBus>();

}  // namespace os

#endif  // ORVANE_OS_HIDBUS_H
