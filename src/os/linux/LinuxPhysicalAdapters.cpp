// Linux: a physical adapter is a network interface backed by a bus device (its sysfs entry is
// not under devices/virtual and has a device link) that is not loopback. The adapter table
// reads the bus fact with the rest of its snapshot.
#include "os/PhysicalAdapters.h"

namespace os {
namespace {

class LinuxPhysicalAdapters : public PhysicalAdapters {
public:
    bool IsPhysical(const AdapterEntry& entry) override {
        return entry.busDevice && entry.type != kIfTypeLoopback;
    }
};

}  // namespace

template <>
std::shared_ptr<PhysicalAdapters> CreateDefault<PhysicalAdapters>() {
    return std::make_shared<LinuxPhysicalAdapters>();
}

}  // namespace os
