// The sysfs side of the hidraw bus: what a node is, and the Windows-form paths made of it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "os/linux/LinuxHidBus.h"
#include "os/linux/SysfsNet.h"

namespace os {
namespace {

namespace fs = std::filesystem;

// The device interface class of HID on Windows, which every interface path ends with.
constexpr const char* kHidClassSuffix = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// As characters this reads \\?\hid#, so the '#' that follows it in a path is the one before the
// node name.
constexpr const char* kPathPrefix = "\\\\?\\hid#";
// Short item prefixes with their two size bits cleared: A1, a Collection with one data byte, masks
// to A0.
constexpr uint8_t kItemCollection = 0xA0;
constexpr uint8_t kItemEndCollection = 0xC0;
constexpr uint8_t kLongItem = 0xFE;

using linux_backend::ReadTextFile;

// False when the file cannot be read or holds no number. strtol skips leading blanks and stops at
// the newline.
bool ReadNumber(const fs::path& file, int base, long& out) {
    std::string text;
    if (!ReadTextFile(file.string(), text)) {
        return false;
    }
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, base);
    return end != text.c_str();
}

// HID_ID=0003:00002A7D:00000F15 of the device's uevent.
bool ParseHidId(const std::string& uevent, HidrawNode& out) {
    std::istringstream lines(uevent);
    for (std::string line; std::getline(lines, line);) {
        unsigned bus = 0;
        unsigned vendor = 0;
        unsigned product = 0;
        // Each %x takes all the digits up to the colon; the casts then keep the low 16 bits, so
        // 00002A7D becomes 0x2A7D.
        if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) {
            out.bus = static_cast<uint16_t>(bus);
            out.vendorId = static_cast<uint16_t>(vendor);
            out.productId = static_cast<uint16_t>(product);
            return true;
        }
    }
    return false;
}

// At least one digit must follow the stem: "hidraw" and "hidraw3a" are refused. The name becomes
// part of a sysfs path, so a slash must not get through either.
bool IsHidrawName(const std::string& name) {
    constexpr size_t kStem = 6;  // "hidraw"
    return name.size() > kStem && name.compare(0, kStem, "hidraw") == 0 &&
           std::all_of(name.begin() + kStem, name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Walks the items, tracking the nesting depth, and counts a Collection only at depth 0. A1 01 A1
// 00 C0 C0 A1 01 C0 gives 2: the inner A1 00 opens at depth 1.
int CountTopLevelCollections(const std::vector<uint8_t>& descriptor) {
    int depth = 0;
    int count = 0;
    size_t i = 0;
    while (i < descriptor.size()) {
        const uint8_t prefix = descriptor[i];
        if (prefix == kLongItem) {
            // A long item is prefix, size byte, tag byte and data. If the size byte is cut off,
            // the step of 3 still passes the end and stops the loop.
            const size_t dataSize = i + 1 < descriptor.size() ? descriptor[i + 1] : 0;
            i += 3 + dataSize;
            continue;
        }
        // Size code 3 stands for four data bytes; 0 to 2 are the count itself. Data must be
        // skipped exactly, or a data byte would be taken for a prefix.
        const size_t dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        const uint8_t item = prefix & 0xFC;
        if (item == kItemCollection) {
            if (depth == 0) {
                ++count;
            }
            // An End Collection with nothing open is ignored: a negative depth would keep the next
            // outermost collection from being counted.
            ++depth;
        } else if (item == kItemEndCollection && depth > 0) {
            --depth;
        }
        i += 1 + dataSize;
    }
    return count;
}

// Fills out only on success; on failure the caller's node stays as it was.
bool ReadHidrawNode(const std::string& sysRoot, const std::string& name, HidrawNode& out) {
    if (!IsHidrawName(name)) {
        return false;
    }
    std::error_code ec;
    // The links must be resolved first: the parent_path calls below climb the real device tree,
    // from HID device to USB interface to USB device.
    const fs::path device = fs::canonical(fs::path(sysRoot) / "class/hidraw" / name / "device", ec);
    std::string uevent;
    if (ec || !ReadTextFile((device / "uevent").string(), uevent)) {
        return false;
    }
    HidrawNode node;
    node.name = name;
    if (!ParseHidId(uevent, node)) {
        return false;
    }
    std::ifstream in(device / "report_descriptor", std::ios::binary);
    const std::vector<uint8_t> descriptor{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    // An unreadable or empty descriptor counts 0 and is raised to 1, so the node still gets a
    // path.
    node.collections = std::max(1, CountTopLevelCollections(descriptor));

    constexpr uint16_t kBusUsb = 0x03;
    long number = 0;
    if (node.bus == kBusUsb && ReadNumber(device.parent_path() / "bInterfaceNumber", 16, number)) {
        node.interfaceNumber = static_cast<int>(number);
        long interfaces = 0;
        // A missing bNumInterfaces leaves the node non-composite, and its paths then carry no &mi_
        // part.
        node.composite =
            ReadNumber(device.parent_path().parent_path() / "bNumInterfaces", 10, interfaces) &&
            interfaces > 1;
    }
    out = node;
    return true;
}

// For 2A7D:0F15, composite, interface 1, two collections on hidraw3, the second path is
// \\?\hid#vid_2a7d&pid_0f15&mi_01&col02#hidraw3&0001 plus the class suffix.
std::vector<std::string> HidrawInterfacePaths(const HidrawNode& node) {
    char ids[64];
    std::snprintf(ids, sizeof(ids), "vid_%04x&pid_%04x", node.vendorId, node.productId);
    std::string base = kPathPrefix;
    base += ids;
    if (node.composite && node.interfaceNumber >= 0) {
        char mi[16];
        std::snprintf(mi, sizeof(mi), "&mi_%02x", node.interfaceNumber & 0xFF);
        base += mi;
    }
    std::vector<std::string> paths;
    for (int c = 0; c < node.collections; ++c) {
        char collection[16] = "";
        if (node.collections > 1) {
            // Collections are numbered from 1 here but from 0 in the instance part. The 100th
            // wraps to col00, yet its instance &0063 keeps the path distinct.
            std::snprintf(collection, sizeof(collection), "&col%02d", (c + 1) % 100);
        }
        char instance[32];
        std::snprintf(instance, sizeof(instance), "#%s&%04x", node.name.c_str(), c & 0xFFFF);
        paths.push_back(base + collection + instance + kHidClassSuffix);
    }
    return paths;
}

std::string HidrawNodeOfPath(const std::string& path) {
    const std::string prefix = kPathPrefix;
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    // The search starts behind the prefix, whose own '#' would otherwise match first.
    const size_t start = path.find('#', prefix.size());
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t end = path.find('&', start + 1);
    const std::string name =
        path.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    return IsHidrawName(name) ? name : std::string();
}

std::vector<std::string> LinuxHidBus::EnumerateInterfaces() {
    // Paired with the number so that the sort puts hidraw2 before hidraw10, which sorting by name
    // would reverse.
    std::vector<std::pair<long, std::string>> nodes;
    std::error_code ec;
    // A missing directory gives an empty list; an error midway ends the listing with the nodes
    // found so far.
    for (fs::directory_iterator it(fs::path(m_sysRoot) / "class/hidraw", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (IsHidrawName(name)) {
            nodes.emplace_back(std::strtol(name.c_str() + 6, nullptr, 10), name);
        }
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> paths;
    for (const auto& entry : nodes) {
        HidrawNode node;
        // A node that went away since the listing, or has no HID_ID, is left out without failing
        // the rest.
        if (ReadHidrawNode(m_sysRoot, entry.second, node)) {
            for (std::string& path : HidrawInterfacePaths(node)) {
                paths.push_back(std::move(path));
            }
        }
    }
    return paths;
}

}  // namespace os
