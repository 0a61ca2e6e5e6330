// The steps of NetworkUtils::GetNetworks, visible to tests.
#ifndef ORVANE_NETWORK_ADAPTERENUMERATION_H
#define ORVANE_NETWORK_ADAPTERENUMERATION_H

#include <list>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"

// Wired records get their adapter's DNS suffix, or without one its friendly name, as ssid.
void FillWiredNames(const os::AdapterSnapshot& snapshot, NetworkInfoList& list);
// Wireless records get the SSID of the network their interface is connected to.
void FillWirelessSsids(const os::AdapterSnapshot& snapshot, std::list<NetworkInfo>& wireless);

#endif  // ORVANE_NETWORK_ADAPTERENUMERATION_H
