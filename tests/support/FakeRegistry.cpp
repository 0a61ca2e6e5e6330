/*
 * Answers registry reads from a map of keys that the test fills, each access running under the
 * mutex of GuardedState. The setters for text and numbers turn their value into little-endian
 * bytes and pass them to SetValue, so QueryValue hands back raw bytes with their type. Paths and
 * names must match exactly, including case.
 */
#include "support/FakeRegistry.h"

namespace testing_support {

bool FakeRegistry::EnumSubkeys(const std::wstring& key, std::vector<std::wstring>& names) {
    return With([&](RegistryState& s) {
        const auto it = s.keys.find(key);
        if (it == s.keys.end()) {
            return false;
        }
        // Replaces what the caller had in names; for a missing key names stays untouched.
        names = it->second.subkeys;
        return true;
    });
}

bool FakeRegistry::QueryValue(const std::wstring& key, const std::wstring& name, uint32_t& type,
                              std::vector<uint8_t>& data) {
    return With([&](RegistryState& s) {
        const auto k = s.keys.find(key);
        if (k == s.keys.end()) {
            return false;
        }
        const auto v = k->second.values.find(name);
        if (v == k->second.values.end()) {
            return false;
        }
        type = v->second.type;
        data = v->second.data;
        return true;
    });
}

std::wstring FakeRegistry::AddSubkey(const std::wstring& parent, const std::wstring& name) {
    const std::wstring path = parent + L"\\" + name;
    Update([&](RegistryState& s) {
        s.keys[parent].subkeys.push_back(name);
        // Indexing creates an empty key, so enumerating the new subkey succeeds with no names
        // instead of failing.
        s.keys[path];
    });
    return path;
}

void FakeRegistry::SetValue(const std::wstring& key, const std::wstring& name, uint32_t type,
                            const std::vector<uint8_t>& data) {
    // Creates a missing key but does not list it under its parent; only AddSubkey does that.
    Update([&](RegistryState& s) { s.keys[key].values[name] = {type, data}; });
}

void FakeRegistry::SetString(const std::wstring& key, const std::wstring& name,
                             const std::wstring& text) {
    std::vector<uint8_t> data;
    for (const wchar_t c : text) {
        // Low byte first: L"AB" becomes 41 00 42 00, and the two zero bytes after the loop make it
        // six bytes.
        const uint32_t unit = static_cast<uint32_t>(c);
        data.push_back(static_cast<uint8_t>(unit & 0xFF));
        data.push_back(static_cast<uint8_t>((unit >> 8) & 0xFF));
    }
    data.push_back(0);
    data.push_back(0);
    SetValue(key, name, os::kRegSz, data);
}

void FakeRegistry::SetDword(const std::wstring& key, const std::wstring& name, uint32_t value) {
    // Low byte first: 0x12345678 is stored as 78 56 34 12.
    SetValue(key, name, os::kRegDword,
             {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

}  // namespace testing_support
