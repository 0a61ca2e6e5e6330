// Win32: each watch is a hidden window of the watching thread, registered for device-interface
// notifications of the HID class. WM_DEVICECHANGE reaches the window from the thread's message
// loop (sent messages from inside its GetMessageW, posted ones from DispatchMessageW) and is
// told to the observer; WM_CLOSE releases the registration and ends the window.
#include "os/DeviceNotifications.h"

#include <windows.h>

#include <dbt.h>

#include <string>
#include <vector>

namespace os {
namespace {

// GUID_DEVINTERFACE_HID, {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// The hidden windows' class, as the service has always named it.
constexpr const wchar_t* kWindowClass = L"OrvaneSertviceWndClass";

LRESULT CALLBACK WatchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The module this code lives in (the DLL, or the test program), which owns the class.
HINSTANCE OwnModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&WatchWindowProc), &module);
    return module;
}

bool RegisterWindowClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WatchWindowProc;
    wc.hInstance = OwnModule();
    wc.lpszClassName = kWindowClass;
    if (RegisterClassExW(&wc) != 0) {
        return true;
    }
    // Registered before: by us, and still ours, or by an earlier load of this library at
    // another address, whose procedure is gone.
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (!GetClassInfoExW(wc.hInstance, kWindowClass, &existing)) {
        return false;
    }
    if (existing.lpfnWndProc == WatchWindowProc) {
        return true;
    }
    UnregisterClassW(kWindowClass, wc.hInstance);
    return RegisterClassExW(&wc) != 0;
}

// Device paths are ASCII in practice; the conversion keeps anything else intact.
std::string Utf8Of(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer.data(), size, nullptr, nullptr) <= 0) {
        return std::string();
    }
    return std::string(buffer.data());
}

class Win32DeviceWatch : public DeviceWatch {
public:
    explicit Win32DeviceWatch(DeviceObserver& observer) : m_observer(&observer) {}

    ~Win32DeviceWatch() override {
        // Ended by its owner: the window's end is not a close to tell.
        m_observer = nullptr;
        Unregister();
        if (m_window != nullptr) {
            DestroyWindow(m_window);
        }
    }

    bool Open() {
        RegisterWindowClass();
        m_window = CreateWindowExW(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                   OwnModule(), nullptr);
        if (m_window == nullptr) {
            return false;
        }
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kHidInterfaceClass;
        // A failure is not reported: the watch then simply tells nothing.
        m_registration =
            RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        return true;
    }

    void Handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_CLOSE:
                Unregister();
                DestroyWindow(m_window);
                break;
            case WM_DESTROY:
                m_window = nullptr;
                if (m_observer != nullptr) {
                    m_observer->OnWatchClosed();
                }
                break;
            case WM_DEVICECHANGE:
                TellDeviceChange(wParam, lParam);
                break;
            default:
                break;
        }
    }

private:
    void TellDeviceChange(WPARAM event, LPARAM lParam) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        if (m_observer == nullptr || header == nullptr ||
            header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
            return;
        }
        const std::string path =
            Utf8Of(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name);
        if (event == DBT_DEVICEARRIVAL) {
            m_observer->OnHidInterfaceArrived(path);
        } else if (event == DBT_DEVICEREMOVECOMPLETE) {
            m_observer->OnHidInterfaceRemoved(path);
        }
    }

    void Unregister() {
        if (m_registration != nullptr) {
            UnregisterDeviceNotification(m_registration);
            m_registration = nullptr;
        }
    }

    DeviceObserver* m_observer;
    HWND m_window = nullptr;
    HDEVNOTIFY m_registration = nullptr;
};

LRESULT CALLBACK WatchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Zero until the window is bound to its watch right after its creation, and again once it
    // is destroyed.
    auto* watch = reinterpret_cast<Win32DeviceWatch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (watch != nullptr) {
        watch->Handle(message, wParam, lParam);
        if (message == WM_DESTROY) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class Win32DeviceNotifications : public DeviceNotifications {
public:
    std::unique_ptr<DeviceWatch> WatchHidInterfaces(DeviceObserver& observer) override {
        auto watch = std::make_unique<Win32DeviceWatch>(observer);
        if (!watch->Open()) {
            return nullptr;
        }
        return watch;
    }
};

}  // namespace

template <>
std::shared_ptr<DeviceNotifications> CreateDefault<DeviceNotifications>() {
    return std::make_shared<Win32DeviceNotifications>();
}

}  // namespace os
