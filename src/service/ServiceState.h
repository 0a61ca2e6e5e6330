// All mutable state of the board network service, guarded by the service lock.
#ifndef ORVANE_SERVICE_SERVICESTATE_H
#define ORVANE_SERVICE_SERVICESTATE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "os/MessageQueue.h"

struct ServiceState {
    // The armed start-up retry timer; 0 = none.
    os::TimerId m_timerId = 0;
    // The service thread, once it watches device changes; the target of thread messages.
    std::atomic<os::ThreadId> m_threadId{0};
    // The service lock: guards everything below and the timer id. Taken before the MCU
    // wrapper's lock, never after it.
    std::mutex m_stateMutex;
    bool m_refreshing = false;
    bool m_mcuReady = false;
    // The latest start-up of the MCU link has told its outcome (m_mcuReady), or the MCU's
    // removal ended it; false again once the MCU arrives, until the start-up that follows ends.
    bool m_mcuStartupEnded = false;
    bool m_mcuInserted = false;
    // The MCU was last seen leaving: a start-up that ends after that (one begun before the
    // removal was handled) opened nothing that stays.
    bool m_mcuRemoved = false;
    bool m_isFType = false;
    int32_t m_networkType = NetworkType::None;
    std::string m_ip;
    std::string m_ssid;
    std::vector<std::string> m_macList;
    std::function<void(const std::string&)> m_wolMacCallback;
    std::function<void(const int&)> m_wolStateCallback;

    // The destruction has begun: the thread leaves its start, its insert delay and its loop.
    bool m_stopping = false;
    std::condition_variable m_stopSignal;
    // The board network as GetBoardNetwork last copied it out, complete.
    NetworkInfo m_snapshot;
    std::vector<std::string> m_snapshotMacs;
};

#endif  // ORVANE_SERVICE_SERVICESTATE_H
