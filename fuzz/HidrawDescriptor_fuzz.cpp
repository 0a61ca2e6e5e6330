// What a HID device and the paths built from it can put in front of the hidraw bus: the report
// descriptor the device supplies, and interface-path texts handed back to Open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/linux/LinuxHidBus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> descriptor(data, data + size);
    // No more collections than items, and each item takes at least one byte.
    if (os::CountTopLevelCollections(descriptor) > static_cast<int>(size)) {
        __builtin_trap();
    }
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string node = os::HidrawNodeOfPath(path);
    if (!node.empty() && (node.compare(0, 6, "hidraw") != 0 ||
                          node.find_first_not_of("0123456789", 6) != std::string::npos)) {
        __builtin_trap();
    }
    // A path made of a node names that node again.
    os::HidrawNode made;
    made.name = "hidraw" + std::to_string(size % 64);
    made.vendorId = static_cast<uint16_t>(size > 1 ? data[0] << 8 | data[1] : 0);
    made.collections = 1 + static_cast<int>(size % 4);
    made.composite = size % 2 == 0;
    made.interfaceNumber = static_cast<int>(size % 3) - 1;
    for (const std::string& madePath : os::HidrawInterfacePaths(made)) {
        if (os::HidrawNodeOfPath(madePath) != made.name) {
            __builtin_trap();
        }
    }
    return 0;
}
