// Win32: real hidden windows and device-interface notifications for the HID class. One window
// procedure of ours serves every class; it hands each message to the class's procedure, with a
// device change's data in the portable form, and then to DefWindowProcW.
#include "os/DeviceNotifications.h"
#include "os/WindowClassKey.h"

#include <windows.h>

#include <dbt.h>

#include <map>
#include <mutex>
#include <string>

namespace os {
namespace {

// GUID_DEVINTERFACE_HID, {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr int kMaxClassName = 256;

class ClassTable {
public:
    // Leaked on purpose: windows may still receive messages while the process exits.
    static ClassTable& Instance() {
        static ClassTable* table = new ClassTable;
        return *table;
    }
    void Set(const wchar_t* name, WindowProc proc) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_procs[WindowClassKey(name)] = proc;
    }
    WindowProc Find(const wchar_t* name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_procs.find(WindowClassKey(name));
        return it == m_procs.end() ? nullptr : it->second;
    }

private:
    std::mutex m_mutex;
    std::map<std::wstring, WindowProc> m_procs;
};

LRESULT CALLBACK WindowTrampoline(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    wchar_t className[kMaxClassName];
    WindowProc proc = nullptr;
    if (GetClassNameW(hwnd, className, kMaxClassName) > 0) {
        proc = ClassTable::Instance().Find(className);
    }
    if (proc != nullptr) {
        const WindowHandle window = reinterpret_cast<WindowHandle>(hwnd);
        if (message == WM_DEVICECHANGE && lParam != 0) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            DeviceBroadcast broadcast;
            broadcast.deviceType = header->dbch_devicetype;
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
                broadcast.name =
                    reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name;
            }
            proc(window, message, wParam, reinterpret_cast<intptr_t>(&broadcast));
        } else {
            proc(window, message, wParam, lParam);
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The module this code lives in (the DLL, or the test program), which owns the classes.
HINSTANCE OwnModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&WindowTrampoline), &module);
    return module;
}

class Win32DeviceNotifications : public DeviceNotifications {
public:
    bool RegisterWindowClass(const wchar_t* className, WindowProc proc) override {
        ClassTable::Instance().Set(className, proc);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = WindowTrampoline;
        wc.hInstance = OwnModule();
        wc.lpszClassName = className;
        if (RegisterClassExW(&wc) != 0) {
            return true;
        }
        // Registered before: by us, and still ours, or by an earlier load of this library at
        // another address, whose procedure is gone.
        WNDCLASSEXW existing{};
        existing.cbSize = sizeof(existing);
        if (!GetClassInfoExW(wc.hInstance, className, &existing)) {
            return false;
        }
        if (existing.lpfnWndProc == WindowTrampoline) {
            return true;
        }
        UnregisterClassW(className, wc.hInstance);
        return RegisterClassExW(&wc) != 0;
    }

    WindowHandle CreateHiddenWindow(const wchar_t* className) override {
        const HWND hwnd = CreateWindowExW(0, className, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                          OwnModule(), nullptr);
        return reinterpret_cast<WindowHandle>(hwnd);
    }

    bool DestroyWindow(WindowHandle window) override {
        return ::DestroyWindow(reinterpret_cast<HWND>(window)) != FALSE;
    }

    DeviceNotifyHandle RegisterHidNotifications(WindowHandle window) override {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kHidInterfaceClass;
        const HDEVNOTIFY registration = RegisterDeviceNotificationW(
            reinterpret_cast<HANDLE>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        return reinterpret_cast<DeviceNotifyHandle>(registration);
    }

    bool UnregisterNotifications(DeviceNotifyHandle registration) override {
        return UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(registration)) != FALSE;
    }
};

}  // namespace

template <>
std::shared_ptr<DeviceNotifications> CreateDefault<DeviceNotifications>() {
    return std::make_shared<Win32DeviceNotifications>();
}

}  // namespace os
