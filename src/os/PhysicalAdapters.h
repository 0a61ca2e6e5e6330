// Which adapters of the adapter table are physical network cards. Win32: the network-class
// registry walk (os/NetClassRegistry, over os::Registry); Linux: the interface is backed by a
// bus device, as the adapter table found in sysfs, and is not loopback.
#ifndef ORVANE_OS_PHYSICALADAPTERS_H
#define ORVANE_OS_PHYSICALADAPTERS_H

#include "os/AdapterTable.h"
#include "os/Platform.h"

namespace os {

class PhysicalAdapters {
public:
    virtual ~PhysicalAdapters() = default;
    virtual bool IsPhysical(const AdapterEntry& entry) = 0;
};

template <>
std::shared_ptr<PhysicalAdapters> CreateDefault<PhysicalAdapters>();

}  // namespace os

#endif  // ORVANE_OS_PHYSICALADAPTERS_H
