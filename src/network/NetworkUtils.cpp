/*
 * Decides which addresses are refused and which record represents the machine's network. Both work
 * on their arguments alone.
 */
#include "OrvaneSDK.h"
#include "network/AddressHelpers.h"

NetworkUtils::NetworkUtils() = default;
NetworkUtils::~NetworkUtils() = default;

NetworkUtils& NetworkUtils::operator=(const NetworkUtils&) {
    // The argument is ignored and nothing is copied.
    return *this;
}

bool NetworkUtils::IsValidIpAddr(const char* ip) {
    struct Refused {
        uint32_t any = OrvaneUtils::InetAddr("0.0.0.0");
        uint32_t loopback = OrvaneUtils::InetAddr("127.0.0.1");
        uint32_t linkLocal = OrvaneUtils::InetAddr("169.254.0.0");
        uint32_t linkLocalMask = OrvaneUtils::InetAddr("255.255.0.0");
    };
    // Parsed once, at the first call; later calls only compare numbers.
    static const Refused refused;
    const uint32_t value = OrvaneUtils::InetAddr(ip);
    return value != refused.any && value != refused.loopback &&
           (value & refused.linkLocalMask) != refused.linkLocal;
}

void NetworkUtils::GetNetworkInfo(const NetworkInfoList& list, unsigned int mode,
                                  NetworkInfo& info) {
    // The first connected wired record wins in every mode.
    for (const NetworkInfo& wired : list.wired) {
        if (wired.connected) {
            info = wired;
            return;
        }
    }
    if (mode != 0 && mode != 1) {
        return;
    }
    const NetworkInfo* lastWireless = nullptr;
    for (const NetworkInfo& wireless : list.wireless) {
        if (wireless.connected) {
            lastWireless = &wireless;
        }
    }
    // The last connected wireless record is used; without one, info keeps its value.
    if (lastWireless != nullptr) {
        info = *lastWireless;
    }
}
