/*
 * Reads the present devices of a setup class into shared records and searches their identifiers
 * for known hardware. EnumDevices does the reading for both searches: IsVMachine looks through the
 * USB devices, FindNetcards through the network adapters. Each call enumerates anew, and nothing
 * is cached between them. Print logs one record per process.
 */
#include "network/DeviceInfoHelper.h"

#include <atomic>
#include <vector>

#include "network/AddressHelpers.h"
#include "os/DeviceTree.h"
#include "utils/Log.h"

void DeviceInfo::Print(const std::string& tag) const {
    // Process-wide: exactly one caller wins the exchange, even when two monitors race.
    static std::atomic<bool> printed{false};
    // The exchange returns the old value, so the first call logs and later ones return, whatever
    // record or tag they have.
    if (printed.exchange(true)) {
        return;
    }
    // Wide, so that each log callback gets the text in its own encoding.
    using OrvaneUtils::Wide;
    ORVANE_LOG(LogLevel::Info) << tag << ", hid: " << Wide(hid) << ", desc: " << Wide(desc)
                               << ", friendly name: " << Wide(friendlyName)
                               << ", parent hid: " << Wide(parentHid);
}

namespace DeviceInfoHelper {
namespace {

// EnumDevices upper-cases hardware ids before they are searched, so the constants matched against
// hid must stay upper case.
const wchar_t kBoardVendor[] = L"2A7D";
const wchar_t kBoardProduct[] = L"0F26";
const wchar_t kNetcardPrefix[] = L"PCI\\VEN_10EC&DEV_8168";
const wchar_t kInnerParent[] = L"PCI\\VEN_8086&DEV_A33F";
const wchar_t kOuterParent[] = L"PCI\\VEN_8086&DEV_A333";

// Only a to z change, as the C library's toupper does in the C locale.
std::wstring UpperAscii(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return text;
}

}  // namespace

std::list<std::shared_ptr<DeviceInfo>> EnumDevices(const os::Guid& classGuid) {
    std::list<std::shared_ptr<DeviceInfo>> devices;
    std::vector<os::DeviceProperties> present;
    // A failed enumeration returns an empty list, which callers cannot tell from a class without
    // devices.
    if (!os::Get<os::DeviceTree>()->EnumPresent(classGuid, present)) {
        return devices;
    }
    for (const os::DeviceProperties& properties : present) {
        auto device = std::make_shared<DeviceInfo>();
        device->desc = properties.description;
        device->hid = UpperAscii(properties.hardwareId);
        device->friendlyName = properties.friendlyName;
        // Unlike hid, this keeps the case the device tree gives, and the searches in it are
        // case-sensitive.
        device->parentHid = properties.parentInstanceId;
        devices.push_back(device);
    }
    return devices;
}

bool IsVMachine() {
    for (const auto& device : EnumDevices(os::kUsbDeviceClass)) {
        const size_t vendor = device->hid.find(kBoardVendor);
        const size_t product = device->hid.find(kBoardProduct);
        // Both texts must stand in the same device's id, the vendor before the product. The npos
        // tests come first, since a missing product would otherwise compare as the larger
        // position.
        if (vendor != std::wstring::npos && product != std::wstring::npos && vendor < product) {
            return true;
        }
    }
    return false;
}

void FindNetcards(std::shared_ptr<DeviceInfo>& inner, std::shared_ptr<DeviceInfo>& outer) {
    for (const auto& device : EnumDevices(os::kNetAdapterClass)) {
        // The prefix must stand at the very start; finding it further on, or not at all, skips the
        // card.
        if (device->hid.find(kNetcardPrefix) != 0) {
            continue;
        }
        // Later matches replace earlier ones.
        if (device->parentHid.find(kInnerParent) != std::wstring::npos) {
            inner = device;
        } else if (device->parentHid.find(kOuterParent) != std::wstring::npos) {
            // Reached only when the inner parent did not match, so one card never fills both
            // roles. A card under neither parent is ignored.
            outer = device;
        }
    }
}

}  // namespace DeviceInfoHelper
