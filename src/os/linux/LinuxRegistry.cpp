// Linux has no registry: every key is missing.
#include "os/Registry.h"

namespace os {
namespace {

class LinuxRegistry : public Registry {
public:
    bool EnumSubkeys(const std::wstring&, std::vector<std::wstring>&) override { return false; }
    bool QueryValue(const std::wstring&, const std::wstring&, uint32_t&,
                    std::vector<uint8_t>&) override {
        return false;
    }
};

}  // namespace

template <>
std::shared_ptr<Registry> CreateDefault<Registry>() {
    return std::make_shared<LinuxRegistry>();
}

}  // namespace os
