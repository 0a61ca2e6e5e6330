// Win32: an adapter is physical by its subkey of the network adapter class key.
#include "network/NetClassRegistry.h"
#include "os/PhysicalAdapters.h"

namespace os {

template <>
std::shared_ptr<PhysicalAdapters> CreateDefault<PhysicalAdapters>() {
    return std::make_shared<RegistryPhysicalAdapters>();
}

}  // namespace os
