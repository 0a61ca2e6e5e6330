// Hidden windows and HID notifications of the build's backend: a real window under Wine, a window
// of our own queue on Linux. Device changes are delivered the way the platform delivers them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcu/McuTestSupport.h"
#include "os/DeviceNotifications.h"
#include "os/MessageQueue.h"
#include "support/WindowMessenger.h"

using namespace std::chrono_literals;
using mcu_test::WaitUntil;
using testing_support::WindowMessenger;

namespace {

constexpr const wchar_t* kClassName = L"OrvaneTestNotifyWndClass";
constexpr uint32_t kCloseWindow = os::kWmApp + 3;
constexpr uintptr_t kDevNodesChanged = 0x0007;

struct Seen {
    os::WindowHandle window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    bool withData = false;
    uint32_t deviceType = 0;
    std::wstring name;
};

std::mutex g_seenMutex;
std::vector<Seen> g_seen;

void RecordingProc(os::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message != os::kWmCreate && message != os::kWmDestroy && message != os::kWmDeviceChange) {
        return;
    }
    Seen seen;
    seen.window = window;
    seen.message = message;
    seen.wParam = wParam;
    if (message == os::kWmDeviceChange && lParam != 0) {
        const auto* broadcast = reinterpret_cast<const os::DeviceBroadcast*>(lParam);
        seen.withData = true;
        seen.deviceType = broadcast->deviceType;
        seen.name = broadcast->name != nullptr ? broadcast->name : L"";
    }
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_seen.push_back(seen);
    }
    if (message == os::kWmDestroy) {
        os::Get<os::MessageQueue>()->PostQuitMessage(0);
    }
}

std::vector<Seen> SeenSoFar() {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    return g_seen;
}

size_t DeviceChangesSeen() {
    size_t n = 0;
    for (const Seen& s : SeenSoFar()) {
        n += s.message == os::kWmDeviceChange ? 1 : 0;
    }
    return n;
}

// A thread that owns one hidden window registered for HID notifications and pumps its queue
// until the window is destroyed.
class WindowThread {
public:
    WindowThread() {
        std::promise<void> ready;
        std::future<void> isReady = ready.get_future();
        m_thread = std::thread([this, &ready] {
            auto notifications = os::Get<os::DeviceNotifications>();
            auto queue = os::Get<os::MessageQueue>();
            notifications->RegisterWindowClass(kClassName, RecordingProc);
            window = notifications->CreateHiddenWindow(kClassName);
            createSeenInside = !SeenSoFar().empty();
            registration = window != 0 ? notifications->RegisterHidNotifications(window) : 0;
            threadId = queue->CurrentThreadId();
            ready.set_value();
            if (window == 0) {
                return;
            }
            os::Message msg;
            while (queue->GetMessage(msg)) {
                if (msg.message == kCloseWindow) {
                    destroyed = notifications->DestroyWindow(window);
                }
                queue->DispatchMessage(msg);
            }
            unregistered =
                registration != 0 && notifications->UnregisterNotifications(registration);
        });
        isReady.wait();
    }
    ~WindowThread() { Close(); }
    void Close() {
        if (m_thread.joinable()) {
            os::Get<os::MessageQueue>()->PostThreadMessage(threadId, kCloseWindow, 0, 0);
            m_thread.join();
        }
    }

    os::WindowHandle window = 0;
    os::DeviceNotifyHandle registration = 0;
    os::ThreadId threadId = 0;
    bool createSeenInside = false;
    bool destroyed = false;
    bool unregistered = false;

private:
    std::thread m_thread;
};

class DeviceNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_seen.clear();
    }
};

}  // namespace

TEST_F(DeviceNotificationsTest, HiddenWindowSeesItsLifeAndDeviceChangesThroughItsLoop) {
    const std::string arrived = "\\\\?\\hid#vid_2a7d&pid_0f15&mi_00#7&1a2b3c4d&0&0000#{x}";
    const std::string removed = "\\\\?\\hid#vid_10e0&pid_aa55&col01#hidraw1&0000#{x}";
    WindowThread owner;
    ASSERT_NE(owner.window, 0u);
    EXPECT_TRUE(owner.createSeenInside);
    EXPECT_NE(owner.registration, 0u);
    EXPECT_EQ(WindowMessenger::FindWindowOfClass(kClassName), owner.window);
    {
        WindowMessenger messenger;
        messenger.Send(owner.window, os::kDbtDeviceArrival, arrived);
        messenger.Send(owner.window, os::kDbtDeviceRemoveComplete, removed);
        messenger.PostWithoutData(owner.window, kDevNodesChanged);
    }
    ASSERT_TRUE(WaitUntil([] { return DeviceChangesSeen() == 3; }));
    owner.Close();
    EXPECT_TRUE(owner.destroyed);
    EXPECT_TRUE(owner.unregistered);

    const std::vector<Seen> seen = SeenSoFar();
    ASSERT_EQ(seen.size(), 5u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.window, owner.window);
    }
    EXPECT_EQ(seen[0].message, os::kWmCreate);
    EXPECT_EQ(seen[1].message, os::kWmDeviceChange);
    EXPECT_EQ(seen[1].wParam, os::kDbtDeviceArrival);
    EXPECT_TRUE(seen[1].withData);
    EXPECT_EQ(seen[1].deviceType, os::kDbtDevTypDeviceInterface);
    EXPECT_EQ(seen[1].name, std::wstring(arrived.begin(), arrived.end()));
    EXPECT_EQ(seen[2].wParam, os::kDbtDeviceRemoveComplete);
    EXPECT_EQ(seen[2].name, std::wstring(removed.begin(), removed.end()));
    EXPECT_EQ(seen[3].message, os::kWmDeviceChange);
    EXPECT_EQ(seen[3].wParam, kDevNodesChanged);
    EXPECT_FALSE(seen[3].withData);
    EXPECT_EQ(seen[4].message, os::kWmDestroy);
    EXPECT_EQ(WindowMessenger::FindWindowOfClass(kClassName), 0u);
}

TEST_F(DeviceNotificationsTest, NoWindowOfAnUnregisteredClass) {
    EXPECT_EQ(os::Get<os::DeviceNotifications>()->CreateHiddenWindow(L"OrvaneNoSuchWndClass"), 0u);
}

TEST_F(DeviceNotificationsTest, OnlyTheOwningThreadDestroysAWindow) {
    WindowThread owner;
    ASSERT_NE(owner.window, 0u);
    EXPECT_FALSE(os::Get<os::DeviceNotifications>()->DestroyWindow(owner.window));
    owner.Close();
    EXPECT_TRUE(owner.destroyed);
}
