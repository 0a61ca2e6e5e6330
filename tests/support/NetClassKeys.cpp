/*
 * Fakes network adapters as numbered subkeys of the registry's network class key. The constructor
 * finds out whether the class key was there before, Add makes one subkey per call and remembers
 * its name, and the destructor uses both to delete either the whole class key or just the
 * remembered subkeys.
 */
#include "support/NetClassKeys.h"

#ifdef _WIN32

#include <utility>

#include "network/AddressHelpers.h"
#include "os/NetClassRegistry.h"

namespace testing_support {
namespace {

bool SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    // The size is in bytes and includes the terminating null: "ab" takes (2 + 1) * 2 = 6.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

NetClassKeys::NetClassKeys(std::wstring prefix) : m_prefix(std::move(prefix)) {
    HKEY existing = nullptr;
    // Has to be asked before the first Add, which creates a missing class key along with its
    // subkey.
    m_madeClassKey = RegOpenKeyExW(HKEY_LOCAL_MACHINE, os::NetClassKey().c_str(), 0, KEY_READ,
                                   &existing) != ERROR_SUCCESS;
    if (existing != nullptr) {
        RegCloseKey(existing);
    }
}

NetClassKeys::~NetClassKeys() {
    if (m_madeClassKey) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, os::NetClassKey().c_str());
        return;
    }
    for (const std::wstring& subkey : m_made) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (os::NetClassKey() + L"\\" + subkey).c_str());
    }
}

bool NetClassKeys::Add(const std::string& adapterName, DWORD characteristics,
                       const wchar_t* componentId) {
    // The count of subkeys made so far is the number: the default prefix gives orvane-test-0, then
    // orvane-test-1.
    const std::wstring subkey = m_prefix + std::to_wstring(m_made.size());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (os::NetClassKey() + L"\\" + subkey).c_str(), 0,
                        nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // Remembered before the values are written, so the destructor also removes a subkey whose
    // values failed.
    m_made.push_back(subkey);
    const std::wstring id = AnsiToWide(adapterName);
    const std::wstring component = componentId;
    const bool written = SetString(key, L"NetCfgInstanceId", id) &&
                         SetString(key, L"ComponentId", component) &&
                         RegSetValueExW(key, L"Characteristics", 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&characteristics),
                                        sizeof(characteristics)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

}  // namespace testing_support

#endif  // _WIN32
