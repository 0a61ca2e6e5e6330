#include "service/UsableIpAddress.h"

#include <cstdint>

#include "network/AddressHelpers.h"

bool IsUsableIpAddress(const std::string& ip) {
    static const uint32_t kUnspecified = OrvaneUtils::InetAddr("0.0.0.0");
    static const uint32_t kLoopback = OrvaneUtils::InetAddr("127.0.0.1");
    std::string kept;
    for (char c : ip) {
        if (c >= '.' && c <= '9') {
            kept += c;
        }
    }
    if (kept.empty()) {
        return false;
    }
    const uint32_t address = OrvaneUtils::InetAddr(kept.c_str());
    return address != kUnspecified && address != kLoopback;
}
