/*
 * Compares six fields; records differing only in connected or gateways are equal.
 */
#include "OrvaneSDK.h"

bool NetworkInfo::operator==(const NetworkInfo& other) const {
    return index == other.index && type == other.type && mac == other.mac && ip == other.ip &&
           adapterName == other.adapterName && ssid == other.ssid;
}
