// Linux HID bus over hidraw. Interfaces are listed from sysfs (<sys>/class/hidraw/*/device:
// uevent HID_ID, report_descriptor, and the USB interface above the HID device) and opened as
// <dev>/hidrawN; both roots can be moved so tests run against a fixture tree.
#ifndef ORVANE_OS_LINUX_LINUXHIDBUS_H
#define ORVANE_OS_LINUX_LINUXHIDBUS_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/HidBus.h"

namespace os {

// Number of collections at the outermost level of a HID report descriptor: the interfaces
// Windows makes of one HID device.
int CountTopLevelCollections(const std::vector<uint8_t>& descriptor);

// What sysfs tells about one hidraw node.
struct HidrawNode {
    std::string name;  // "hidraw3"
    uint16_t bus = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int interfaceNumber = -1;  // USB interface number; -1 when not on USB
    bool composite = false;    // the USB device has more than one interface
    int collections = 1;
};

bool ReadHidrawNode(const std::string& sysRoot, const std::string& name, HidrawNode& out);
// One path per top-level collection, as Windows names the interfaces of the device.
std::vector<std::string> HidrawInterfacePaths(const HidrawNode& node);
// The hidraw node a path of HidrawInterfacePaths names; empty for any other text.
std::string HidrawNodeOfPath(const std::string& path);

class LinuxHidBus : public HidBus {
public:
    explicit LinuxHidBus(std::string sysRoot = "/sys", std::string devRoot = "/dev");
    ~LinuxHidBus() override;

    std::vector<std::string> EnumerateInterfaces() override;
    HidHandle Open(const std::string& path, HidAccess access, uint32_t& error) override;
    // EACCES on a hidraw node: the board's udev rule (60-orvanesdk.rules) is missing or has not
    // been applied to the node yet.
    std::string DescribeOpenFailure(const std::string& path, uint32_t error) override;
    bool GetAttributes(HidHandle handle, HidAttributes& out) override;
    void Close(HidHandle handle) override;
    bool Read(HidHandle handle, uint8_t* buffer, uint32_t size, uint32_t& transferred,
              uint32_t& error) override;
    bool Write(HidHandle handle, const uint8_t* data, uint32_t size, uint32_t& transferred,
               uint32_t& error) override;
    void CancelRead(HidHandle handle) override;

private:
    struct OpenFile;

    std::shared_ptr<OpenFile> Find(HidHandle handle);

    const std::string m_sysRoot;
    const std::string m_devRoot;
    std::mutex m_mutex;
    HidHandle m_nextHandle = 1;
    std::map<HidHandle, std::shared_ptr<OpenFile>> m_files;
};

}  // namespace os

#endif  // ORVANE_OS_LINUX_LINUXHIDBUS_H
