// Win32: SetupAPI. Friendly name and parent come through SetupDiGetDevicePropertyW, looked up
// at run time in the loaded setup API module, since older systems lack it.
#include <windows.h>

#include <setupapi.h>

#include "os/DeviceTree.h"
#include "os/win32/Win32Guid.h"

namespace os {
namespace {

constexpr DWORD kPropertyBufferBytes = 8192;

// The system's keys of a device's friendly name and of its parent's instance id.
struct PropertyKey {
    GUID fmtid;
    ULONG pid;
};
const PropertyKey kFriendlyNameKey = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
const PropertyKey kParentKey = {
    {0x4340A6C5, 0x93FA, 0x4706, {0x97, 0x2C, 0x7B, 0x64, 0x80, 0x08, 0xA5, 0xA7}}, 8};

using GetDevicePropertyW = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const PropertyKey*, ULONG*,
                                         PBYTE, DWORD, PDWORD, DWORD);

GetDevicePropertyW LookUpGetDeviceProperty() {
    const HMODULE module = GetModuleHandleW(L"Setupapi.dll");
    if (module == nullptr) {
        return nullptr;
    }
    // Through a plain function pointer: the system hands out an untyped entry point.
    const auto entry =
        reinterpret_cast<void (*)()>(GetProcAddress(module, "SetupDiGetDevicePropertyW"));
    return reinterpret_cast<GetDevicePropertyW>(entry);
}

// The buffer's text up to its first zero; the last character is kept zero so it always ends.
std::wstring Text(const std::vector<wchar_t>& buffer) {
    return std::wstring(buffer.data());
}

class Win32DeviceTree : public DeviceTree {
public:
    bool EnumPresent(const Guid& setupClass, std::vector<DeviceProperties>& out) override {
        const GUID native = win32_backend::ToNative(setupClass);
        const HDEVINFO list = SetupDiGetClassDevsW(&native, nullptr, nullptr, DIGCF_PRESENT);
        if (list == INVALID_HANDLE_VALUE) {
            return false;
        }
        std::vector<wchar_t> buffer(kPropertyBufferBytes / sizeof(wchar_t), L'\0');
        const DWORD bufferBytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
        BYTE* const bytes = reinterpret_cast<BYTE*>(buffer.data());
        for (DWORD index = 0;; ++index) {
            SP_DEVINFO_DATA device;
            ZeroMemory(&device, sizeof(device));
            device.cbSize = sizeof(device);
            if (!SetupDiEnumDeviceInfo(list, index, &device)) {
                break;
            }
            DeviceProperties properties;
            if (SetupDiGetDeviceRegistryPropertyW(list, &device, SPDRP_DEVICEDESC, nullptr, bytes,
                                                  bufferBytes, nullptr)) {
                properties.description = Text(buffer);
            }
            if (SetupDiGetDeviceRegistryPropertyW(list, &device, SPDRP_HARDWAREID, nullptr, bytes,
                                                  bufferBytes, nullptr)) {
                properties.hardwareId = Text(buffer);
            }
            if (const GetDevicePropertyW getProperty = LookUpGetDeviceProperty()) {
                ULONG type = 0;
                if (getProperty(list, &device, &kFriendlyNameKey, &type, bytes, bufferBytes,
                                nullptr, 0)) {
                    properties.friendlyName = Text(buffer);
                }
                if (getProperty(list, &device, &kParentKey, &type, bytes, bufferBytes, nullptr,
                                0)) {
                    properties.parentInstanceId = Text(buffer);
                }
            }
            out.push_back(properties);
        }
        SetupDiDestroyDeviceInfoList(list);
        return true;
    }
};

}  // namespace

template <>
std::shared_ptr<DeviceTree> CreateDefault<DeviceTree>() {
    return std::make_shared<Win32DeviceTree>();
}

}  // namespace os
