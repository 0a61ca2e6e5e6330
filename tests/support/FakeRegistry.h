// An in-memory registry under HKEY_LOCAL_MACHINE: keys by exact path, subkeys in the order
// they were added, values as stored bytes.
#ifndef ORVANE_TESTS_FAKEREGISTRY_H
#define ORVANE_TESTS_FAKEREGISTRY_H

#include <map>
#include <string>
#include <vector>

#include "os/Registry.h"
#include "support/GuardedState.h"

namespace testing_support {

struct RegistryState {
    struct Value {
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };
    struct Key {
        std::vector<std::wstring> subkeys;
        std::map<std::wstring, Value> values;
    };
    std::map<std::wstring, Key> keys;
};

class FakeRegistry : public os::Registry, public GuardedState<RegistryState> {
public:
    bool EnumSubkeys(const std::wstring& key, std::vector<std::wstring>& names) override;
    bool QueryValue(const std::wstring& key, const std::wstring& name, uint32_t& type,
                    std::vector<uint8_t>& data) override;

    // Creates HKLM\parent\name (and parent) if missing; returns the subkey's path.
    std::wstring AddSubkey(const std::wstring& parent, const std::wstring& name);
    void SetValue(const std::wstring& key, const std::wstring& name, uint32_t type,
                  const std::vector<uint8_t>& data);
    // A zero-terminated REG_SZ, stored as UTF-16LE.
    void SetString(const std::wstring& key, const std::wstring& name, const std::wstring& text);
    void SetDword(const std::wstring& key, const std::wstring& name, uint32_t value);
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_FAKEREGISTRY_H
