// The Linux pseudo-windows: a window is a procedure bound to the thread that created it, and
// messages addressed to it travel through that thread's queue to its DispatchMessage.
#ifndef ORVANE_OS_LINUX_LINUXWINDOWS_H
#define ORVANE_OS_LINUX_LINUXWINDOWS_H

#include <string>

#include "os/DeviceNotifications.h"
#include "os/MessageQueue.h"

namespace os {
namespace linux_backend {

bool RegisterWindowClass(const wchar_t* className, WindowProc proc);
WindowHandle CreateWindowOfClass(const wchar_t* className);
// The first window of a class, as FindWindowW finds it; 0 when there is none.
WindowHandle FindWindowOfClass(const wchar_t* className);
// Only the owning thread destroys a window.
bool DestroyOwnWindow(WindowHandle window);
// Queues a message for the window's thread, like PostMessageW; false when the window or its
// thread is gone.
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues kWmDeviceChange with the interface path for the window's thread; false when the
// window or its thread is gone.
bool PostDeviceChange(WindowHandle window, uintptr_t event, const std::wstring& path);
// Runs the procedure of the window a message is addressed to, on the calling thread.
void DispatchToWindow(const Message& message);
// A thread's windows end with it.
void DropThreadWindows(ThreadId thread);

}  // namespace linux_backend
}  // namespace os

#endif  // ORVANE_OS_LINUX_LINUXWINDOWS_H
