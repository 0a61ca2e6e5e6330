// Win32: read-only access to HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <vector>

#include "os/Registry.h"

namespace os {
namespace {

// KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS for a walk, KEY_READ for a value.
constexpr REGSAM kEnumerateAccess = 0x9;
constexpr REGSAM kReadAccess = 0x20019;

// Owns one opened key for a scope. A failed open leaves the handle null, so callers test Get()
// first; copying is deleted because two owners would close the same handle twice.
class Key {
public:
    Key(const std::wstring& path, REGSAM access) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &m_key) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~Key() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

class Win32Registry : public Registry {
public:
    // Appends to names without clearing it. A key with no subkeys gives true; false means the key
    // could not be opened or queried.
    bool EnumSubkeys(const std::wstring& key, std::vector<std::wstring>& names) override {
        const Key opened(key, kEnumerateAccess);
        DWORD count = 0;
        DWORD longest = 0;
        if (opened.Get() == nullptr ||
            RegQueryInfoKeyW(opened.Get(), nullptr, nullptr, nullptr, &count, &longest, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        // longest leaves out the terminator, which RegEnumKeyExW needs room for: a longest name of
        // 8 characters gives a buffer of 9.
        std::vector<wchar_t> name(longest + 1, L'\0');
        for (DWORD i = 0; i < count; ++i) {
            // Reset on each pass, since the call overwrites it with the length of the name
            // returned, terminator excluded.
            DWORD length = static_cast<DWORD>(name.size());
            if (RegEnumKeyExW(opened.Get(), i, name.data(), &length, nullptr, nullptr, nullptr,
                              nullptr) == ERROR_SUCCESS) {
                names.emplace_back(name.data(), length);
            }
        }
        return true;
    }

    bool QueryValue(const std::wstring& key, const std::wstring& name, uint32_t& type,
                    std::vector<uint8_t>& data) override {
        const Key opened(key, kReadAccess);
        DWORD size = 0;
        DWORD valueType = 0;
        if (opened.Get() == nullptr ||
            RegQueryValueExW(opened.Get(), name.c_str(), nullptr, &valueType, nullptr, &size) !=
                ERROR_SUCCESS) {
            return false;
        }
        // Two spare zero bytes: a string stored without its terminator still ends.
        std::vector<uint8_t> buffer(size + 2, 0);
        // Offers size, not size + 2, so the spare bytes stay zero; a value that grew since the
        // first call fails with ERROR_MORE_DATA.
        DWORD read = size;
        if (RegQueryValueExW(opened.Get(), name.c_str(), nullptr, &valueType, buffer.data(),
                             &read) != ERROR_SUCCESS) {
            return false;
        }
        buffer.resize(read);
        // Reached only after both reads succeeded, so a false return leaves the caller's type and
        // data untouched.
        type = valueType;
        data.swap(buffer);
        return true;
    }
};

}  // namespace

template <>
std::shared_ptr<Registry> CreateDefault<Registry>() {
    return std::make_shared<Win32Registry>();
}

}  // namespace os
