// Linux: a physical adapter is a network interface backed by a bus device (its sysfs entry is
// not under devices/virtual and has a device link) that is not loopback.
#include <net/if_arp.h>

#include "os/PhysicalAdapters.h"
#include "os/linux/SysfsNet.h"

namespace os {
namespace {

using namespace linux_backend;

class LinuxPhysicalAdapters : public PhysicalAdapters {
public:
    bool IsPhysical(const std::string& adapterName) override {
        if (!IsPlainInterfaceName(adapterName)) {
            return false;
        }
        const std::string dir = NetClassDir("", adapterName);
        const std::string resolved = RealPath(dir);
        unsigned long arpType = 0;
        return !resolved.empty() && resolved.find("/devices/virtual/") == std::string::npos &&
               PathExists(dir + "/device") && ReadNumber(dir + "/type", arpType) &&
               arpType != ARPHRD_LOOPBACK;
    }
};

}  // namespace

template <>
std::shared_ptr<PhysicalAdapters> CreateDefault<PhysicalAdapters>() {
    return std::make_shared<LinuxPhysicalAdapters>();
}

}  // namespace os
