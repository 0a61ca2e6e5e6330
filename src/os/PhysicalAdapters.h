// Which adapters of the adapter table are physical network cards. Win32: the network-class
// registry walk (network/NetClassRegistry, over os::Registry); Linux: the interface is backed
// by a bus device in sysfs and is not loopback.
#ifndef ORVANE_OS_PHYSICALADAPTERS_H
#define ORVANE_OS_PHYSICALADAPTERS_H

#include <string>

#include "os/Platform.h"

namespace os {

class PhysicalAdapters {
public:
    virtual ~PhysicalAdapters() = default;
    // adapterName is AdapterEntry::adapterName.
    virtual bool IsPhysical(const std::string& adapterName) = 0;
};

template <>
std::shared_ptr<PhysicalAdapters> CreateDefault<PhysicalAdapters>();

}  // namespace os

#endif  // ORVANE_OS_PHYSICALADAPTERS_H
