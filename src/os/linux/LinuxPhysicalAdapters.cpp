// Linux: a physical adapter is a network interface backed by a bus device (its sysfs entry is
// not under devices/virtual and has a device link) that is not loopback.
#include <net/if_arp.h>

#include "os/PhysicalAdapters.h"
#include "os/linux/InterfaceFacts.h"
#include "os/linux/LinkPass.h"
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
        // Asked for the adapters of the pass that just read them: that pass's facts hold.
        const LinkPass* pass = RecentPass();
        const size_t at = pass != nullptr ? pass->Find(adapterName) : LinkPass::npos;
        const InterfaceFacts facts = at != LinkPass::npos
                                         ? pass->facts[at]
                                         : ReadInterfaceFacts(NetClassDir("", adapterName));
        return facts.busDevice && facts.hasArpType && facts.arpType != ARPHRD_LOOPBACK;
    }
};

}  // namespace

template <>
std::shared_ptr<PhysicalAdapters> CreateDefault<PhysicalAdapters>() {
    return std::make_shared<LinuxPhysicalAdapters>();
}

}  // namespace os
