// The steps of NetworkUtils::GetNetworks, visible to tests.
#ifndef ORVANE_NETWORK_ADAPTERENUMERATION_H
#define ORVANE_NETWORK_ADAPTERENUMERATION_H

#include <list>
#include <memory>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"

// The records of a snapshot, appended to list; the entries' texts move into them.
void BuildNetworks(os::AdapterSnapshot& snapshot, NetworkInfoList& list,
                   const std::shared_ptr<DeviceInfo>& innerNetcard,
                   const std::shared_ptr<DeviceInfo>& outerNetcard);
// A polling cycle's NetworkUtils::GetNetworks: false, with list left alone, when the adapter
// table tells that nothing changed since the read on this thread that set mark, so that what
// was built from that read still holds. Made with the same netcards as then.
bool GetNetworksIfChanged(NetworkInfoList& list, const std::shared_ptr<DeviceInfo>& innerNetcard,
                          const std::shared_ptr<DeviceInfo>& outerNetcard, os::ReadMark& mark);

// Wired records get their adapter's DNS suffix, or without one its friendly name, as ssid.
void FillWiredNames(const os::AdapterSnapshot& snapshot, NetworkInfoList& list);
// Wireless records get the SSID of the network their interface is connected to.
void FillWirelessSsids(const os::AdapterSnapshot& snapshot, std::list<NetworkInfo>& wireless);

#endif  // ORVANE_NETWORK_ADAPTERENUMERATION_H
