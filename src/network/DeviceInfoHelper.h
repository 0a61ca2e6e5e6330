// Reads the device database: whether this PC is a v machine (the board's USB device is
// present) and which network cards are its inner and outer ones.
#ifndef ORVANE_NETWORK_DEVICEINFOHELPER_H
#define ORVANE_NETWORK_DEVICEINFOHELPER_H

#include <list>
#include <memory>

#include "OrvaneSDK.h"
#include "os/System.h"

namespace DeviceInfoHelper {

// One record per present device of the setup class, in the system's order.
std::list<std::shared_ptr<DeviceInfo>> EnumDevices(const os::Guid& classGuid);
bool IsVMachine();
// Sets inner and outer to the cards found; what is not found keeps its value.
void FindNetcards(std::shared_ptr<DeviceInfo>& inner, std::shared_ptr<DeviceInfo>& outer);

}  // namespace DeviceInfoHelper

#endif  // ORVANE_NETWORK_DEVICEINFOHELPER_H
