// Win32: the watch's hidden window under Wine, sent what the system sends it: device-interface
// broadcasts of arrivals and removals, other device changes, and the request to close.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <string>
#include <vector>

#include "support/WatchingThread.h"

using testing_support::WatchingThread;
using Told = WatchingThread::Told;

namespace {

BOOL CALLBACK KeepIfWatchWindow(HWND window, LPARAM found) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) != L"OrvaneSertviceWndClass") {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The backend's hidden window on the watching thread. Other programs under the same Wine
// session may have windows of that class too.
HWND WatchWindow(const WatchingThread& watcher) {
    HWND found = nullptr;
    EnumThreadWindows(watcher.Id(), KeepIfWatchWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Sends WM_DEVICECHANGE with a broadcast laid out as the system lays it out, the zero-terminated
// path at its end. The send waits until the watching thread has handled it.
void SendChange(HWND window, WPARAM event, const std::wstring& path,
                DWORD deviceType = DBT_DEVTYP_DEVICEINTERFACE) {
    std::vector<unsigned char> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                      path.size() * sizeof(wchar_t));
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    broadcast->dbcc_size = static_cast<DWORD>(buffer.size());
    broadcast->dbcc_devicetype = deviceType;
    path.copy(broadcast->dbcc_name, path.size());
    broadcast->dbcc_name[path.size()] = L'\0';
    SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
}

}  // namespace

TEST(Win32DeviceNotifications, InterfaceChangesReachTheObserverOnItsThreadAndNothingElseDoes) {
    WatchingThread watcher;
    ASSERT_TRUE(watcher.Watching());
    const HWND window = WatchWindow(watcher);
    ASSERT_NE(window, nullptr);

    const std::wstring mcu = L"\\\\?\\HID#VID_2A7D&PID_0F15&MI_00#7&1a2b3c4d&0&0000#{x}";
    const std::wstring other = L"\\\\?\\hid#vid_10e0&pid_aa55&col01#caf\u00e9&0000#{x}";
    SendChange(window, DBT_DEVICEARRIVAL, mcu);
    SendChange(window, DBT_DEVICEREMOVECOMPLETE, other);
    // Neither an arrival nor a removal; not a device interface; no broadcast at all.
    SendChange(window, DBT_DEVICEREMOVEPENDING, mcu);
    SendChange(window, DBT_DEVICEARRIVAL, mcu, DBT_DEVTYP_HANDLE);
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    // "Device nodes changed" is posted, and comes through the thread's DispatchMessage.
    ASSERT_TRUE(PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0));
    SendChange(window, DBT_DEVICEREMOVECOMPLETE, mcu);
    ASSERT_TRUE(watcher.WaitForTold(3));

    const std::string mcuText = "\\\\?\\HID#VID_2A7D&PID_0F15&MI_00#7&1a2b3c4d&0&0000#{x}";
    const std::string otherText = "\\\\?\\hid#vid_10e0&pid_aa55&col01#caf\xc3\xa9&0000#{x}";
    EXPECT_EQ(watcher.ToldSoFar(), (std::vector<Told>{
                                       {Told::Arrived, mcuText, true},
                                       {Told::Removed, otherText, true},
                                       {Told::Removed, mcuText, true},
                                   }));
    watcher.Stop();
    EXPECT_FALSE(IsWindow(window)) << "the window ends with its watch";
    EXPECT_EQ(watcher.ToldSoFar().size(), 3u) << "the watch's end is no close";
}

TEST(Win32DeviceNotifications, AClosedWindowEndsTheWatchAndTellsTheObserver) {
    WatchingThread watcher;
    ASSERT_TRUE(watcher.Watching());
    const HWND window = WatchWindow(watcher);
    ASSERT_NE(window, nullptr);
    SendMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(watcher.WaitForTold(1));
    EXPECT_EQ(watcher.ToldSoFar(), (std::vector<Told>{{Told::Closed, "", true}}));
    EXPECT_FALSE(IsWindow(window));
    // Nothing reaches a closed watch.
    SendChange(window, DBT_DEVICEARRIVAL, L"\\\\?\\hid#vid_2a7d&pid_0f15&mi_00#1&0000#{x}");
    watcher.Stop();
    EXPECT_EQ(watcher.ToldSoFar().size(), 1u);
}
