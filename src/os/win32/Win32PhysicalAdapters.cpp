// Win32: an adapter is physical by its subkey of the network adapter class key.
#include "os/NetClassRegistry.h"
#include "os/PhysicalAdapters.h"
#include "os/Text.h"

namespace os {
namespace {

class Win32PhysicalAdapters : public PhysicalAdapters {
public:
    bool IsPhysical(const AdapterEntry& entry) override {
        return IsRegisteredPhysicalAdapter(AnsiToWide(entry.adapterName));
    }
};

}  // namespace

template <>
std::shared_ptr<PhysicalAdapters> CreateDefault<PhysicalAdapters>() {
    return std::make_shared<Win32PhysicalAdapters>();
}

}  // namespace os
