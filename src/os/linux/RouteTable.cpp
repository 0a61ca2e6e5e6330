#include "os/linux/RouteTable.h"

#include <arpa/inet.h>
#include <net/route.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "os/linux/SysfsNet.h"

namespace os {
namespace linux_backend {
namespace {

bool ParseHex(const std::string& text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0') {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace

GatewayMap ParseDefaultGateways(const std::string& routeTable) {
    GatewayMap gateways;
    std::istringstream lines(routeTable);
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >>
              mask)) {
            continue;
        }
        uint32_t dst = 0, gw = 0, flagBits = 0, maskBits = 0;
        if (!ParseHex(destination, dst) || !ParseHex(gateway, gw) || !ParseHex(flags, flagBits) ||
            !ParseHex(mask, maskBits)) {
            continue;
        }
        if (dst != 0 || maskBits != 0 ||
            (flagBits & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY)) {
            continue;
        }
        // The kernel prints the address as the number its bytes make in host order.
        in_addr address;
        address.s_addr = gw;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr) {
            gateways[iface].push_back(text);
        }
    }
    return gateways;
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
