#include "sdk/OrvaneSDKImpl.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "network/AdapterEnumeration.h"
#include "network/DeviceInfoHelper.h"
#include "os/Clock.h"
#include "service/BoardNetworkFold.h"
#include "service/OrvaneService.h"
#include "utils/Log.h"

namespace {
constexpr uint32_t kDeviceTestEvery = 4;

// Wired records that are down are not listed.
void DropDisconnected(NetworkInfoList& networks) {
    networks.wired.remove_if([](const NetworkInfo& info) { return !info.connected; });
}
}  // namespace

std::atomic<uint32_t> OrvaneSDK::Impl::s_pollCounter{0};

OrvaneSDK::Impl::Impl(bool startService) : m_startService(startService) {
    // Board network service: started here, before the initial picture, when m_startService.
    if (m_startService) {
        OrvaneService::GetInstance();
    }
    // No other thread sees the object yet, so the initial picture needs no lock.
    CollectNetworks(m_networks);
    m_changeWatch = os::Get<os::NetworkChanges>()->Watch();
    Start();
}

OrvaneSDK::Impl::~Impl() {
    m_running = false;
    m_wakeEvent.Set();
    if (m_changeWatch) {
        m_changeWatch->Interrupt();
    }
    Stop();
    m_changeWatch.reset();
    // Board network service: destroyed here, after the join, when m_startService.
    if (m_startService && !m_serviceEnded) {
        OrvaneService::DestroyInstance();
    }
}

void OrvaneSDK::Impl::EndFromOwnCallback() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_dataMutex);
        m_notify = nullptr;
    }
    m_running = false;
    if (m_startService) {
        m_serviceEnded = true;
        OrvaneService::DestroyInstance();
    }
}

void OrvaneSDK::Impl::RegisterNetworkNotify(const Notify& notify) {
    std::lock_guard<std::recursive_mutex> lock(m_dataMutex);
    m_notify = notify;
}

std::list<NetworkInfo> OrvaneSDK::Impl::GetNetworkInfos() {
    std::lock_guard<std::recursive_mutex> lock(m_dataMutex);
    return Merged(m_networks);
}

std::list<NetworkInfo> OrvaneSDK::Impl::ReadNetworkInfosOnce() {
    NetworkInfoList networks;
    NetworkUtils::GetNetworks(networks, nullptr, nullptr);
    DropDisconnected(networks);
    return Merged(networks);
}

std::list<NetworkInfo> OrvaneSDK::Impl::Merged(const NetworkInfoList& networks) {
    std::list<NetworkInfo> merged = networks.wired;
    merged.insert(merged.end(), networks.wireless.begin(), networks.wireless.end());
    return merged;
}

void OrvaneSDK::Impl::WorkingFunc() {
    ORVANE_LOG(LogLevel::Info) << "Thread started";
    const auto clock = os::Get<os::Clock>();
    while (m_running) {
        if (m_changeWatch) {
            m_changeWatch->BeforeRead();
        }
        RunCycle(m_pacing.BeginCycle(clock->Now()));
        const os::Clock::TimePoint end = clock->Now();
        m_pacing.EndCycle(end);
        Pause(end);
    }
    ORVANE_LOG(LogLevel::Info) << "Thread quit";
}

void OrvaneSDK::Impl::Pause(os::Clock::TimePoint now) {
    // The first wait counts from the cycle's end, so a polling pause is 1500 ms to the letter.
    const auto clock = os::Get<os::Clock>();
    while (m_running) {
        const os::Clock::TimePoint due = m_pacing.NextCycle();
        if (due <= now) {
            return;
        }
        if (!m_changeWatch) {
            m_wakeEvent.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(due - now));
            now = clock->Now();
            continue;
        }
        // Changes that could not start a cycle at once need not wake the monitor: they wait
        // for it, and the cycle then reads them.
        const os::Clock::TimePoint listenFrom = m_pacing.ListenFrom();
        if (listenFrom > now) {
            m_changeWatch->WaitUntil(std::min(due, listenFrom), false);
            now = clock->Now();
            continue;
        }
        const bool changed = m_changeWatch->WaitUntil(due, true);
        now = clock->Now();
        if (changed) {
            m_pacing.Notify(now);
        }
    }
}

void OrvaneSDK::Impl::RunCycle(bool paced) {
    if (paced) {
        UpdateNetcardDevices();
    }
    NetworkInfoList fresh;
    if (!CollectChangedNetworks(fresh)) {
        return;
    }

    std::lock_guard<std::recursive_mutex> lock(m_dataMutex);
    if (!IsNetworkListChanged(m_networks.wired, fresh.wired) &&
        !IsNetworkListChanged(m_networks.wireless, fresh.wireless)) {
        return;
    }
    m_networks = std::move(fresh);
    if (m_notify) {
        // A copy runs, so a callback that registers another one does not destroy itself while
        // it runs.
        const Notify notify = m_notify;
        // Without wireless records the wired list is the whole list: handed over as it is
        // stored (only this thread changes it, after the callback returned).
        if (m_networks.wireless.empty()) {
            notify(m_networks.wired);
        } else {
            notify(Merged(m_networks));
        }
    }
}

bool OrvaneSDK::Impl::IsNetworkListChanged(const std::list<NetworkInfo>& stored,
                                           const std::list<NetworkInfo>& fresh) {
    return stored != fresh;
}

void OrvaneSDK::Impl::UpdateNetcardDevices() {
    if (s_pollCounter.fetch_add(1) % kDeviceTestEvery != 0) {
        return;
    }
    m_isVMachine = DeviceInfoHelper::IsVMachine();
    if (!m_isVMachine) {
        return;
    }
    std::shared_ptr<DeviceInfo> inner;
    std::shared_ptr<DeviceInfo> outer;
    DeviceInfoHelper::FindNetcards(inner, outer);
    if (inner || outer) {
        m_readMark = os::ReadMark();  // the records are shaped by them
    }
    if (inner) {
        m_innerNetcard = inner;
        m_innerNetcard->Print("Find inner netcard");
    }
    if (outer) {
        m_outerNetcard = outer;
        m_outerNetcard->Print("Find outer netcard");
    }
}

void OrvaneSDK::Impl::CollectNetworks(NetworkInfoList& out) {
    NetworkUtils::GetNetworks(out, m_innerNetcard, m_outerNetcard);
    // Board network service: the board's network is folded into out.wired here, when
    // m_startService, before the records that are down are dropped.
    NetworkInfo board;
    std::vector<std::string> boardMacs;
    if (m_startService) {
        if (const OrvaneService::Use service{true}) {
            service->GetBoardNetwork(board, boardMacs);
        }
    }
    FoldBoard(board, boardMacs, out);
}

bool OrvaneSDK::Impl::CollectChangedNetworks(NetworkInfoList& out) {
    NetworkInfoList adapters;
    const bool changed = GetNetworksIfChanged(adapters, m_innerNetcard, m_outerNetcard, m_readMark);
    if (!m_startService) {
        if (changed) {
            out = std::move(adapters);
            DropDisconnected(out);
        }
        return changed;
    }
    NetworkInfo board;
    std::vector<std::string> boardMacs;
    if (const OrvaneService::Use service{true}) {
        service->GetBoardNetwork(board, boardMacs);
    }
    if (!changed) {
        if (board == m_board && boardMacs == m_boardMacs) {
            return false;
        }
        adapters = m_adapterNetworks;
    } else if (m_readMark.valid) {
        m_adapterNetworks = adapters;  // for a cycle in which only the board's network changes
    } else {
        m_adapterNetworks = NetworkInfoList();
    }
    m_board = board;
    m_boardMacs = boardMacs;
    out = std::move(adapters);
    FoldBoard(board, boardMacs, out);
    return true;
}

void OrvaneSDK::Impl::FoldBoard(const NetworkInfo& board, const std::vector<std::string>& boardMacs,
                                NetworkInfoList& out) {
    if (m_startService) {
        FoldBoardNetwork(board, boardMacs, out.wired);
    }
    DropDisconnected(out);
}
