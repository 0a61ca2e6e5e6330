#include "os/linux/RouteTable.h"

#include <fcntl.h>
#include <net/route.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "os/linux/AddressText.h"
#include "os/linux/SysfsNet.h"

namespace os {
namespace linux_backend {
namespace {

// A field of hexadecimal digits only, as the kernel prints them.
bool ParseHex(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    uint32_t parsed = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        parsed = (parsed << 4) | static_cast<uint32_t>(digit);
    }
    value = parsed;
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits a line into its first count fields; false when it has fewer.
template <size_t count>
bool Fields(std::string_view line, std::string_view (&fields)[count]) {
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        while (at < line.size() && IsBlank(line[at])) {
            ++at;
        }
        const size_t start = at;
        while (at < line.size() && !IsBlank(line[at])) {
            ++at;
        }
        if (at == start) {
            return false;
        }
        fields[i] = line.substr(start, at - start);
    }
    return true;
}

}  // namespace

GatewayMap ParseDefaultGateways(std::string_view routeTable) {
    GatewayMap gateways;
    const std::string_view table = routeTable;
    size_t next = table.find('\n');  // past the column titles
    while (next != std::string_view::npos && next < table.size()) {
        const size_t start = next + 1;
        next = table.find('\n', start);
        const std::string_view line = table.substr(
            start, next == std::string_view::npos ? table.size() - start : next - start);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ... Most lines route to a
        // network: their destination rules them out before the rest of the line is split.
        std::string_view head[2];
        uint32_t dst = 0;
        if (!Fields(line, head) || !ParseHex(head[1], dst) || dst != 0) {
            continue;
        }
        std::string_view fields[8];
        if (!Fields(line, fields)) {
            continue;
        }
        uint32_t gw = 0, flagBits = 0, maskBits = 0;
        if (!ParseHex(fields[2], gw) || !ParseHex(fields[3], flagBits) ||
            !ParseHex(fields[7], maskBits)) {
            continue;
        }
        if (maskBits != 0 || (flagBits & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY)) {
            continue;
        }
        // The kernel prints the address as the number its bytes make in host order.
        unsigned char address[sizeof(gw)];
        std::memcpy(address, &gw, sizeof(gw));
        gateways[std::string(fields[0])].push_back(Ipv4Text(address));
    }
    return gateways;
}

RouteFile::RouteFile() : m_fd(open("/proc/thread-self/net/route", O_RDONLY | O_CLOEXEC)) {
    if (m_fd < 0) {
        m_fd = open("/proc/net/route", O_RDONLY | O_CLOEXEC);
    }
}

RouteFile::~RouteFile() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

GatewayMap RouteFile::Read() {
    if (m_fd < 0) {
        return ReadDefaultGateways();
    }
    if (m_buffer.empty()) {
        m_buffer.resize(4096);
    }
    for (;;) {
        const ssize_t n = pread(m_fd, &m_buffer[0], m_buffer.size(), 0);
        if (n < 0) {
            return ReadDefaultGateways();
        }
        // The kernel fills what it is given: a full buffer may have been cut short.
        if (static_cast<size_t>(n) < m_buffer.size()) {
            return ParseDefaultGateways(
                std::string_view(m_buffer).substr(0, static_cast<size_t>(n)));
        }
        m_buffer.resize(m_buffer.size() * 2);
    }
}

GatewayMap ReadDefaultGateways() {
    // thread-self: the monitor's thread may live in another network namespace than the
    // process's first thread.
    std::string table;
    if (!ReadTextFile("/proc/thread-self/net/route", table) &&
        !ReadTextFile("/proc/net/route", table)) {
        return GatewayMap();
    }
    return ParseDefaultGateways(table);
}

}  // namespace linux_backend
}  // namespace os
