/*
 * Decides whether an adapter is physical by walking the subkeys of the network class key through
 * os::Registry. The first subkey that names the adapter and has both other values readable gives
 * the answer; without one the answer is false. Strings are decoded from their stored bytes, so
 * comparisons work with 2-byte and 4-byte wchar_t alike.
 */
#include "os/NetClassRegistry.h"

#include <cstdint>

#include "os/Registry.h"

namespace os {
namespace {

constexpr unsigned long kPhysicalAdapterBit = 0x4;

const std::wstring& LoopbackComponentId() {
    static const std::wstring id = L"*msloop";
    return id;
}

// UTF-16LE units up to the first zero unit (or the end of the data).
std::wstring Utf16ToWide(const std::vector<uint8_t>& data) {
    std::wstring text;
    // An odd last byte is ignored: five bytes give two units.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char32_t unit = static_cast<char32_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text += static_cast<wchar_t>(unit);
    }
    if (sizeof(wchar_t) == 4) {
        // Combine surrogate pairs where wchar_t holds whole code points.
        std::wstring combined;
        // The pair D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
        // its partner is copied unchanged.
        for (size_t i = 0; i < text.size(); ++i) {
            const char32_t high = static_cast<char32_t>(text[i]);
            if (high >= 0xD800 && high <= 0xDBFF && i + 1 < text.size()) {
                const char32_t low = static_cast<char32_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    combined +=
                        static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            combined += text[i];
        }
        text.swap(combined);
    }
    return text;
}

}  // namespace

const std::wstring& NetClassKey() {
    static const std::wstring key =
        L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";
    return key;
}

std::vector<std::wstring> EnumNetClassSubkeys() {
    std::vector<std::wstring> names;
    if (!Get<Registry>()->EnumSubkeys(NetClassKey(), names)) {
        // Drops names gathered before the failure, so callers see a whole list or none.
        names.clear();
    }
    return names;
}

bool ReadRegString(const std::wstring& subKey, const std::wstring& valueName, std::wstring& value) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // On failure the caller's value stays untouched. The type is not checked, so a number would be
    // decoded as text too.
    if (!Get<Registry>()->QueryValue(subKey, valueName, type, data)) {
        return false;
    }
    value = Utf16ToWide(data);
    return true;
}

bool ReadRegCharacteristics(const std::wstring& subKey, unsigned long& value) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!Get<Registry>()->QueryValue(subKey, L"Characteristics", type, data) || type != kRegDword ||
        data.size() != 4) {
        return false;
    }
    // Lowest byte first, whatever the host's byte order: 84 00 00 00 gives 0x84.
    value = static_cast<unsigned long>(data[0]) | (static_cast<unsigned long>(data[1]) << 8) |
            (static_cast<unsigned long>(data[2]) << 16) |
            (static_cast<unsigned long>(data[3]) << 24);
    return true;
}

bool IsRegisteredPhysicalAdapter(const std::wstring& adapterName) {
    for (const std::wstring& subkey : EnumNetClassSubkeys()) {
        const std::wstring path = NetClassKey() + L"\\" + subkey;
        std::wstring instanceId;
        // The comparison is case-sensitive and includes any braces in the stored id.
        if (!ReadRegString(path, L"NetCfgInstanceId", instanceId) || instanceId != adapterName) {
            continue;
        }
        unsigned long characteristics = 0;
        if (!ReadRegCharacteristics(path, characteristics)) {
            // An incomplete subkey does not settle the answer; a later one with the same id still
            // can.
            continue;
        }
        std::wstring componentId;
        if (!ReadRegString(path, L"ComponentId", componentId)) {
            continue;
        }
        // With 0x84, bit 0x4 is set, so the result is true unless the component id is *msloop.
        return (characteristics & kPhysicalAdapterBit) != 0 && componentId != LoopbackComponentId();
    }
    return false;
}

}  // namespace os
