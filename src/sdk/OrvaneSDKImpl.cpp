#include "sdk/OrvaneSDKImpl.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "network/DeviceInfoHelper.h"
#include "os/Clock.h"
#include "service/BoardNetworkFold.h"
#include "service/OrvaneService.h"
#include "utils/Log.h"

namespace {
constexpr uint32_t kDeviceTestEvery = 4;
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
    return MergedNetworks();
}

std::list<NetworkInfo> OrvaneSDK::Impl::MergedNetworks() const {
    std::list<NetworkInfo> merged = m_networks.wired;
    merged.insert(merged.end(), m_networks.wireless.begin(), m_networks.wireless.end());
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
    CollectNetworks(fresh);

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
        notify(MergedNetworks());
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
    if (m_startService) {
        NetworkInfo board;
        std::vector<std::string> boardMacs;
        if (const OrvaneService::Use service{true}) {
            service->GetBoardNetwork(board, boardMacs);
        }
        FoldBoardNetwork(board, boardMacs, out.wired);
    }
    out.wired.remove_if([](const NetworkInfo& info) { return !info.connected; });
}
