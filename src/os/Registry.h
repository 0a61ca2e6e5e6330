// Read access to the machine's registry (HKEY_LOCAL_MACHINE). Linux has none: every key is
// missing there.
#ifndef ORVANE_OS_REGISTRY_H
#define ORVANE_OS_REGISTRY_H

#include <cstdint>
#include <string>
#include <vector>

#include "os/Platform.h"

namespace os {

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;

class Registry {
public:
    virtual ~Registry() = default;
    // Names of the subkeys of HKLM\key, in index order; a name that cannot be read is left
    // out. False when the key cannot be opened or queried.
    virtual bool EnumSubkeys(const std::wstring& key, std::vector<std::wstring>& names) = 0;
    // A value of HKLM\key as stored: its type and its bytes (strings are UTF-16LE).
    virtual bool QueryValue(const std::wstring& key, const std::wstring& name, uint32_t& type,
                            std::vector<uint8_t>& data) = 0;
};

template <>
std::shared_ptr<Registry> CreateDefault<Registry>();

}  // namespace os

#endif  // ORVANE_OS_REGISTRY_H
