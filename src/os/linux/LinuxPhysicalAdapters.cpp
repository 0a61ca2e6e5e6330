// Linux: a physical adapter is a network interface backed by a bus device (its sysfs entry is
// not under devices/virtual and has a device link) that is not loopback.
#include <net/if_arp.h>

#include "os/PhysicalAdapters.h"
#include "os/linux/InterfaceFacts.h"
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
        const InterfaceFacts facts = m_facts.Get(adapterName, 0);
        return facts.busDevice && facts.hasArpType && facts.arpType != ARPHRD_LOOPBACK;
    }

private:
    InterfaceFactsCache m_facts;
};

}  // namespace

template <>
std::shared_ptr<PhysicalAdapters> CreateDefault<PhysicalAdapters>() {
    return std::make_shared<LinuxPhysicalAdapters>();
}

}  // namespace os
