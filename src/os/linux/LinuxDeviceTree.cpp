// Linux: the USB devices and the bus-backed network interfaces of sysfs, with ids in the
// Windows forms: USB\VID_xxxx&PID_xxxx&REV_xxxx, PCI\VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx&REV_xx,
// and instance ids "<id>\<bus address>" (USB: "USB\VID_xxxx&PID_xxxx\<serial or port>").
#include <algorithm>
#include <cstdio>

#include "os/DeviceTree.h"
#include "os/Text.h"
#include "os/linux/SysfsNet.h"

namespace os {
namespace {

using namespace linux_backend;

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/sys/devices" gives "/sys", while "/sys" itself and a path without a slash give an empty
// string, which callers take as having no parent.
std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string Bus(const std::string& deviceDir) {
    return BaseName(RealPath(deviceDir + "/subsystem"));
}

// Brings an id to upper-case hex of a fixed minimum width, so that ids compare equal however sysfs
// spells them: "0x10ec" with 4 digits gives "10EC", "0x2" with 2 gives "02".
bool Hex(const std::string& path, int digits, std::string& out) {
    unsigned long value = 0;
    std::string text;
    if (!ReadFirstLine(path, text) || text.empty()) {
        return false;
    }
    // sysfs writes these ids in hexadecimal, with or without 0x.
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    // No digit was parsed; text after a valid number is ignored.
    if (end == text.c_str()) {
        return false;
    }
    char formatted[16];
    std::snprintf(formatted, sizeof(formatted), "%0*lX", digits, value);
    out = formatted;
    return true;
}

struct BusDevice {
    std::string hardwareId;
    std::string instanceId;
};

// Vendor and product are required, the revision is optional and goes into the hardware id alone.
// Without a serial number the directory name, such as "1-2", stands in, so that instance id
// follows the port.
bool UsbDevice(const std::string& dir, BusDevice& out) {
    std::string vendor, product, revision;
    if (!Hex(dir + "/idVendor", 4, vendor) || !Hex(dir + "/idProduct", 4, product)) {
        return false;
    }
    const std::string ids = "USB\\VID_" + vendor + "&PID_" + product;
    out.hardwareId = Hex(dir + "/bcdDevice", 4, revision) ? ids + "&REV_" + revision : ids;
    std::string serial;
    if (!ReadFirstLine(dir + "/serial", serial) || serial.empty()) {
        serial = BaseName(dir);
    }
    out.instanceId = ids + "\\" + serial;
    return true;
}

// The bus is checked first because directories on other buses can also hold files named vendor and
// device.
bool PciDevice(const std::string& dir, BusDevice& out) {
    std::string vendor, device, subVendor, subDevice, revision;
    if (Bus(dir) != "pci" || !Hex(dir + "/vendor", 4, vendor) || !Hex(dir + "/device", 4, device)) {
        return false;
    }
    out.hardwareId = "PCI\\VEN_" + vendor + "&DEV_" + device;
    // The device half comes before the vendor half: device 0x0001 of vendor 0x8086 gives
    // SUBSYS_00018086. Both must be readable or the part is left out.
    if (Hex(dir + "/subsystem_device", 4, subDevice) &&
        Hex(dir + "/subsystem_vendor", 4, subVendor)) {
        out.hardwareId += "&SUBSYS_" + subDevice + subVendor;
    }
    if (Hex(dir + "/revision", 2, revision)) {
        out.hardwareId += "&REV_" + revision;
    }
    // Unlike the USB form, this instance id carries the whole hardware id, so the subsystem and
    // revision parts must be added before this line.
    out.instanceId = out.hardwareId + "\\" + BaseName(dir);
    return true;
}

// PciDevice writes nothing to out before it has accepted the directory, so a refusal leaves out
// untouched for the USB attempt.
bool AnyBusDevice(const std::string& dir, BusDevice& out) {
    return PciDevice(dir, out) || UsbDevice(dir, out);
}

// Looks exactly one directory up. The result is empty when that directory is neither a PCI nor a
// USB device.
std::wstring ParentInstance(const std::string& dir) {
    BusDevice parent;
    const std::string up = Parent(dir);
    return !up.empty() && AnyBusDevice(up, parent) ? AnsiToWide(parent.instanceId) : L"";
}

void EnumUsb(std::vector<DeviceProperties>& out) {
    const std::string bus = "/sys/bus/usb/devices/";
    for (const std::string& name : ListDirectory(bus)) {
        const std::string dir = RealPath(bus + name);
        BusDevice usb;
        // Interfaces ("1-1:1.0") are parts of a device, not devices.
        if (name.find(':') != std::string::npos || dir.empty() || !UsbDevice(dir, usb)) {
            continue;
        }
        DeviceProperties properties;
        std::string product;
        if (ReadFirstLine(dir + "/product", product)) {
            properties.description = AnsiToWide(product);
        }
        properties.hardwareId = AnsiToWide(usb.hardwareId);
        properties.parentInstanceId = ParentInstance(dir);
        out.push_back(properties);
    }
}

// Entries are gathered with their interface index first, because the directory listing need not
// follow that order.
void EnumNet(std::vector<DeviceProperties>& out) {
    struct Found {
        unsigned long index;
        DeviceProperties properties;
    };
    std::vector<Found> found;
    for (const std::string& name : ListDirectory("/sys/class/net")) {
        const std::string netDir = NetClassDir("", name);
        std::string dir = RealPath(netDir + "/device");
        if (dir.empty()) {
            continue;  // virtual interfaces have no device
        }
        // A virtio network device sits on its PCI function; a USB adapter's interface on its
        // USB device.
        const std::string bus = Bus(dir);
        if (bus == "virtio" || (bus == "usb" && BaseName(dir).find(':') != std::string::npos)) {
            // For an interface directory ending in "1-2:1.0" this moves to "1-2", where idVendor
            // and idProduct are found.
            dir = Parent(dir);
        }
        BusDevice device;
        if (dir.empty() || !AnyBusDevice(dir, device)) {
            continue;
        }
        Found entry{0, DeviceProperties()};
        ReadNumber(netDir + "/ifindex", entry.index);
        // The description is the name of the bound driver, taken from the last part of the
        // resolved link.
        entry.properties.description = AnsiToWide(BaseName(RealPath(netDir + "/device/driver")));
        entry.properties.hardwareId = AnsiToWide(device.hardwareId);
        entry.properties.friendlyName = AnsiToWide(name);
        entry.properties.parentInstanceId = ParentInstance(dir);
        found.push_back(entry);
    }
    // Ordered by ifindex; entries with equal indexes keep their listing order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.index < b.index; });
    for (const Found& entry : found) {
        out.push_back(entry.properties);
    }
}

class LinuxDeviceTree : public DeviceTree {
public:
    // Appends to out without clearing it. A class other than these two gives false and leaves out
    // as it was.
    bool EnumPresent(const Guid& setupClass, std::vector<DeviceProperties>& out) override {
        if (SameGuid(setupClass, kUsbDeviceClass)) {
            EnumUsb(out);
            return true;
        }
        if (SameGuid(setupClass, kNetAdapterClass)) {
            EnumNet(out);
            return true;
        }
        return false;
    }
};

}  // namespace

template <>
std::shared_ptr<DeviceTree> CreateDefault<DeviceTree>() {
    return std::make_shared<LinuxDeviceTree>();
}

}  // namespace os
