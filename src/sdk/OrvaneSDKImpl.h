// The network-change monitor behind OrvaneSDK: a worker thread that polls the adapters every
// 1500 ms, keeps the last picture and hands the client the whole list when it changes. The
// system's own change notification, where there is one, brings cycles forward (MonitorPacing).
#ifndef ORVANE_SDK_ORVANESDKIMPL_H
#define ORVANE_SDK_ORVANESDKIMPL_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "os/AdapterTable.h"
#include "os/Clock.h"
#include "os/NetworkChanges.h"
#include "sdk/MonitorPacing.h"
#include "utils/AutoResetEvent.h"
#include "utils/Thread.h"

// The route a Wake-on-LAN request of an object takes now, and its state: why a request was not
// taken.
struct WolRoute {
    enum State {
        kNone,              // no route: not a v machine, and no board service
        kBoardStarting,     // the board MCU's link is starting
        kBoardReady,        // the board MCU's link is up
        kBoardFailed,       // the board MCU's link failed to start, or the board was removed
        kBrokerUnset,       // a v machine whose broker has not been given
        kBrokerConnecting,  // the broker session is connecting, or connecting again
        kBrokerConnected,   // the broker session is up
        kBrokerRefused,     // the broker session's last attempt failed, or none can be made
    };
    State state = kNone;
    bool vMachine = false;
    std::string reason;  // why the broker refused, where known

    // The state of a broker session, as a v machine's route or on its own.
    static WolRoute OfBroker(const MQTTWolClient& client);
};

// Hidden: the exported enclosing class would otherwise carry the monitor into the shared
// library's exports.
class __attribute__((visibility("hidden"))) OrvaneSDK::Impl : public OrvaneUtils::Thread {
public:
    using Notify = std::function<void(const std::list<NetworkInfo>&)>;

    // Takes the initial picture (never reported) and starts the monitor thread.
    explicit Impl(bool startService);
    ~Impl();

    // An empty notify switches notification off. Safe from inside the callback.
    void RegisterNetworkNotify(const Notify& notify);
    // The stored picture: wired records, then wireless ones. Safe from inside the callback.
    std::list<NetworkInfo> GetNetworkInfos();

    // Destruction from inside the change callback, on the monitor's own thread, which cannot
    // be joined there: no callback runs after this one, the loop ends when it returns, and the
    // service goes now. The object itself must then be destroyed on another thread.
    void EndFromOwnCallback();

    bool IsVMachine() const { return m_isVMachine.load(); }
    bool StartsService() const { return m_startService; }

    void WorkingFunc() override;
    // One polling cycle. Runs on the monitor thread; the benchmark runs it while that thread
    // is parked in its wait. paced: the cycle counts towards the device test's pace
    // (MonitorPacing decides which do).
    void RunCycle(bool paced = true);

    // What a new object's GetNetworkInfos gives when it does not start the board service, read
    // once on the calling thread: no monitor thread, no change watch, one read of the adapters.
    static std::list<NetworkInfo> ReadNetworkInfosOnce();

    // The route sdk's next Wake-on-LAN request takes and its state; kNone once sdk's destructor
    // has begun.
    static WolRoute RouteOf(const OrvaneSDK& sdk);

    // Order matters: the same records in another order count as a change.
    static bool IsNetworkListChanged(const std::list<NetworkInfo>& stored,
                                     const std::list<NetworkInfo>& fresh);

    // Paces the device test of every monitor in the process: it runs when the value read is
    // a multiple of 4.
    static std::atomic<uint32_t> s_pollCounter;

private:
    // Waits until the pacing says the next cycle is due, or the stop; now: the cycle's end.
    void Pause(os::Clock::TimePoint now);
    void UpdateNetcardDevices();
    void CollectNetworks(NetworkInfoList& out);
    // A cycle's CollectNetworks: false, with out left alone, when nothing it reads changed since
    // the last cycle's, so that the stored picture still holds.
    bool CollectChangedNetworks(NetworkInfoList& out);
    void FoldBoard(const NetworkInfo& board, const std::vector<std::string>& boardMacs,
                   NetworkInfoList& out);
    // Wired records, then wireless ones.
    static std::list<NetworkInfo> Merged(const NetworkInfoList& networks);

    std::recursive_mutex m_dataMutex;  // the client's callback runs under it
    NetworkInfoList m_networks;
    Notify m_notify;
    OrvaneUtils::AutoResetEvent m_wakeEvent;  // cuts the pause short without a watch: the stop
    MonitorPacing m_pacing;                   // monitor thread only
    std::atomic<bool> m_isVMachine{false};
    std::shared_ptr<DeviceInfo> m_innerNetcard;  // monitor thread only
    std::shared_ptr<DeviceInfo> m_outerNetcard;  // monitor thread only
    // Monitor thread only: what the last cycle read, to tell whether the next has anything to
    // read; with the service, the adapters' records before the board's were folded in, and the
    // board's network they were folded with.
    os::ReadMark m_readMark;
    NetworkInfoList m_adapterNetworks;
    NetworkInfo m_board;
    std::vector<std::string> m_boardMacs;
    const bool m_startService;
    bool m_serviceEnded = false;  // the service was destroyed before the monitor was
    // Null where the system offers no notification. The monitor thread waits on it; made
    // before that thread starts and destroyed after it is joined.
    std::unique_ptr<os::NetworkChangeWatch> m_changeWatch;
};

#endif  // ORVANE_SDK_ORVANESDKIMPL_H
