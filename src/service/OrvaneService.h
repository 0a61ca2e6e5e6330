// The process-wide board network service: a thread that watches HID interface changes, follows
// the board MCU's arrival and removal among them and starts and stops the MCU link; the board's
// own network as the MCU reports it; and the MCU path of Wake-on-LAN.
#ifndef ORVANE_SERVICE_ORVANESERVICE_H
#define ORVANE_SERVICE_ORVANESERVICE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "os/DeviceNotifications.h"
#include "os/MessageQueue.h"
#include "utils/Thread.h"

struct ServiceState;

constexpr uint32_t WM_MCU_RETRY = os::kWmApp + 1;
constexpr uint32_t kMcuRetryPeriodMs = 5000;
constexpr long kMcuInsertDelayMs = 2000;
// The network name of a wired board, and of a board that gives none.
constexpr const char* kDefaultBoardNetworkName = "orvane";

class OrvaneService final : public OrvaneUtils::Thread {
public:
    // The service, created and started on first use; null once the process's exit cleanup has
    // run. The pointer is safe only where no DestroyInstance can run meanwhile; everywhere else
    // a Use holds the service.
    static OrvaneService* GetInstance();
    // Stops and destroys the service if there is one; waits for the uses of other threads. From
    // inside a Wake-on-LAN callback it returns at once and the service's thread is joined by the
    // reaper, since that thread may be joining the callback's own. It does not shut the MCU link
    // down.
    static void DestroyInstance();

    // One use of the service: while it is held the service is not destroyed. Empty when there is
    // no service to use: none (and create false), or one being destroyed.
    class Use {
    public:
        // create: make the service when there is none, unless this thread holds a use already
        // (a destruction may be waiting for that use) or the process's exit cleanup has run.
        explicit Use(bool create);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        explicit operator bool() const { return m_service != nullptr; }
        OrvaneService* operator->() const { return m_service; }
        OrvaneService& operator*() const { return *m_service; }

    private:
        bool Admit();
        OrvaneService* m_service = nullptr;
    };

    void WorkingFunc() override;

    // Copies the board network out; while a refresh runs, the picture from before it.
    bool GetBoardNetwork(NetworkInfo& info, std::vector<std::string>& macs);
    bool SetWakeOnLanState(bool on);
    bool GetWakeOnLanState(const std::function<void(const int&)>& callback);
    bool GetWakeOnLanMac(const std::function<void(const std::string&)>& callback);

    // The MCU link, for telling why a request was not taken.
    enum class Board { kStarting, kReady, kFailed };
    Board BoardState();

    ServiceState& State() { return *m_state; }
    // The queue in force when the service was made, for its whole life.
    os::MessageQueue& Queue() { return *m_queue; }

    // Deletes a service DestroyInstance has taken out.
    static void Finish(OrvaneService* dying);

private:
    OrvaneService();
    ~OrvaneService();

    std::unique_ptr<ServiceState> m_state;
    const std::shared_ptr<os::DeviceNotifications> m_notifications;
    const std::shared_ptr<os::MessageQueue> m_queue;
};

// An HID interface arrived or was removed: the MCU's arrival or removal, or nothing; service
// thread. Its log lines have always named the hidden window's procedure, hence the name.
void WndProc(bool arrived, const std::string& path);
// The retry timer's procedure; service thread.
void OnStartupRetryTimer(os::TimerId timerId);
// Resets the board state on an arrival or removal of the MCU; service thread.
void OnMcuPresenceChanged(bool inserted);

// The fixed callbacks through which the MCU link answers.
void McuStartupCB(bool ok);
void PfnFTypeNotifyCB(bool isFType);
void McuRequestIpCB(const char* data, int length);
void McuRequestNetworkStateCB(int state);
void McuRequestNetworkTypeCB(int type);
void McuRequestSsidCB(const char* data, int length);
void McuRequestMacCB(const char* data, int length, char delimiter);
void McuRequestWolStateCB(int state);
void McuRequestWolMacCB(const char* data, int length);

#endif  // ORVANE_SERVICE_ORVANESERVICE_H
