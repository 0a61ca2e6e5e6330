// The facade: it owns the monitor and the MQTT session, and routes each Wake-on-LAN call to
// the MQTT session on a v machine and to the board MCU through the service otherwise, decided
// anew from the monitor's latest device test.
#include "OrvaneSDK.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mqtt/MQTTWolClient.h"
#include "sdk/OrvaneSDKImpl.h"
#include "service/OrvaneService.h"
#include "utils/Log.h"
#include "utils/Reaper.h"

namespace {

// The calls under way on each object, so that its destructor can refuse new ones and wait for
// those under way before it takes the monitor and the MQTT session away: a callback (of the
// monitor, the MCU or the broker) may call its object while another thread destroys it.
// Process-wide because the object's layout is fixed; held only for a few instructions.
struct Calls {
    int running = 0;
    bool ending = false;
};

struct Shared {
    std::mutex callsMutex;
    std::condition_variable callsDone;
    std::unordered_map<const OrvaneSDK*, Calls> calls;
    // Serialises SetMQTTParam: the first call makes the session, the others change nothing.
    std::mutex creation;
    // Guards reads and writes of the session pointer only: never held while a session is
    // made, used or destroyed.
    std::mutex pointer;
};

// Never destroyed: callbacks may call in while the process's statics go.
Shared& Facade() {
    static Shared* shared = new Shared;
    return *shared;
}

// The calls this thread is inside, innermost last: a destructor run from inside one (a MAC
// callback that destroys its object) must not wait for it.
thread_local std::vector<const OrvaneSDK*> t_inside;

int CallsOnThisThread(const OrvaneSDK* sdk) {
    return static_cast<int>(std::count(t_inside.begin(), t_inside.end(), sdk));
}

// One public call: admitted unless the object's destructor has begun.
class Call {
public:
    explicit Call(const OrvaneSDK* sdk) : m_sdk(sdk) {
        std::lock_guard<std::mutex> lock(Facade().callsMutex);
        Calls& calls = Facade().calls[sdk];
        m_admitted = !calls.ending;
        if (m_admitted) {
            ++calls.running;
            t_inside.push_back(sdk);
        }
    }
    ~Call() {
        if (!m_admitted) {
            return;
        }
        std::lock_guard<std::mutex> lock(Facade().callsMutex);
        --Facade().calls[m_sdk].running;
        t_inside.erase(std::find(t_inside.begin(), t_inside.end(), m_sdk));
        Facade().callsDone.notify_all();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    explicit operator bool() const { return m_admitted; }

private:
    const OrvaneSDK* const m_sdk;
    bool m_admitted = false;
};

// Refuses further calls and waits for those under way on other threads.
void EndCalls(const OrvaneSDK* sdk) {
    std::unique_lock<std::mutex> lock(Facade().callsMutex);
    Facade().calls[sdk].ending = true;
    const int own = CallsOnThisThread(sdk);
    Facade().callsDone.wait(lock, [&] { return Facade().calls[sdk].running <= own; });
}

void ForgetCalls(const OrvaneSDK* sdk) {
    std::lock_guard<std::mutex> lock(Facade().callsMutex);
    Facade().calls.erase(sdk);
}

// The session as the last SetMQTTParam left it. It lives until the destructor, which waits for
// the call using it.
MQTTWolClient* CurrentClient(const std::unique_ptr<MQTTWolClient>& client) {
    std::lock_guard<std::mutex> lock(Facade().pointer);
    return client.get();
}

}  // namespace

OrvaneSDK::OrvaneSDK(const std::function<void(const std::list<NetworkInfo>&)>& notify,
                     bool startService)
    : m_impl(std::make_unique<Impl>(startService)) {
    // Installed after the initial picture and the thread's start: the initial list is never
    // reported.
    m_impl->RegisterNetworkNotify(notify);
}

OrvaneSDK::OrvaneSDK(bool startService) : m_impl(std::make_unique<Impl>(startService)) {}

OrvaneSDK::~OrvaneSDK() {
    // Calls made from now on (from a callback) are refused; those under way end first, so
    // that nothing they use goes away beneath them.
    EndCalls(this);
    std::unique_ptr<MQTTWolClient> mqttClient;
    {
        // SetMQTTParam cannot run any more; the lock orders this with its last write.
        std::lock_guard<std::mutex> lock(Facade().pointer);
        mqttClient = std::move(m_mqttClient);
    }
    // The monitor (and the service it runs) goes first; the MQTT client after it.
    if (m_impl->OnOwnThread()) {
        // From the change callback: the callback under way is the last, the service and the
        // session end now, and the reaper joins the monitor's thread once the callback returns.
        m_impl->EndFromOwnCallback();
        mqttClient.reset();
        // The reaper holds the only reference: were one left here, the monitor might be freed
        // on its own thread, under the cycle that is running this callback.
        OrvaneUtils::Reaper::Defer(
            [impl = std::shared_ptr<Impl>(std::move(m_impl))]() mutable { impl.reset(); });
        ForgetCalls(this);
        return;
    }
    m_impl.reset();
    mqttClient.reset();
    ForgetCalls(this);
}

void OrvaneSDK::RegisterNetworkNotify(
    const std::function<void(const std::list<NetworkInfo>&)>& notify) {
    const Call call(this);
    if (call && m_impl) {
        m_impl->RegisterNetworkNotify(notify);
    }
}

std::list<NetworkInfo> OrvaneSDK::GetNetworkInfos() {
    const Call call(this);
    return call && m_impl ? m_impl->GetNetworkInfos() : std::list<NetworkInfo>();
}

void OrvaneSDK::SetMQTTParam(const std::string& deviceId, const std::string& version,
                             const std::string& serverAddress) {
    const Call call(this);
    if (!call) {
        return;
    }
    // A running session keeps its parameters; a call racing the first waits for it and then
    // changes nothing.
    std::lock_guard<std::mutex> creating(Facade().creation);
    if (CurrentClient(m_mqttClient) != nullptr) {
        return;
    }
    auto client = std::make_unique<MQTTWolClient>(deviceId, version, serverAddress);
    std::lock_guard<std::mutex> lock(Facade().pointer);
    m_mqttClient = std::move(client);
}

bool OrvaneSDK::SetWakeOnLanState(bool on) {
    const Call call(this);
    if (!call) {
        return false;
    }
    if (m_impl->IsVMachine()) {
        MQTTWolClient* client = CurrentClient(m_mqttClient);
        return client && client->SetWakeOnLanState(on);
    }
    if (!m_impl->StartsService()) {
        return false;
    }
    ORVANE_LOG(LogLevel::Info) << "Not v machine, set wol by mcu";
    // Held across the call: another object may be destroying the service meanwhile.
    const OrvaneService::Use service(true);
    return service && service->SetWakeOnLanState(on);
}

bool OrvaneSDK::GetWakeOnLanState(const std::function<void(const int&)>& callback) {
    const Call call(this);
    if (!call) {
        return false;
    }
    if (m_impl->IsVMachine()) {
        MQTTWolClient* client = CurrentClient(m_mqttClient);
        return client && client->GetWakeOnLanState(callback);
    }
    if (!m_impl->StartsService()) {
        return false;
    }
    ORVANE_LOG(LogLevel::Info) << "Not v machine, get wol by mcu";
    // Held across the call: another object may be destroying the service meanwhile.
    const OrvaneService::Use service(true);
    return service && service->GetWakeOnLanState(callback);
}

bool OrvaneSDK::GetWakeOnLanMac(const std::function<void(const std::string&)>& callback) {
    if (!callback) {
        ORVANE_LOG(LogLevel::Warning) << "Get mac callback empty";
        return false;
    }
    const Call call(this);
    if (!call) {
        return false;
    }
    if (m_impl->IsVMachine()) {
        ORVANE_LOG(LogLevel::Info) << "Is v machine, get local wired mac";
        // A copy taken under the monitor's lock; the callback runs without it.
        const std::list<NetworkInfo> networks = m_impl->GetNetworkInfos();
        for (const NetworkInfo& info : networks) {
            if (info.isOuterNetcard) {
                ORVANE_LOG(LogLevel::Info) << "Find wol mac: " << info.mac;
                callback(info.mac);
                return true;
            }
        }
        return false;
    }
    if (!m_impl->StartsService()) {
        return false;
    }
    ORVANE_LOG(LogLevel::Info) << "Not v machine, request mac by mcu";
    // Held across the call: another object may be destroying the service meanwhile.
    const OrvaneService::Use service(true);
    return service && service->GetWakeOnLanMac(callback);
}

WolRoute WolRoute::OfBroker(const MQTTWolClient& client) {
    WolRoute route;
    switch (client.LinkState(route.reason)) {
        case MQTTWolClient::Link::kConnected:
            route.state = kBrokerConnected;
            break;
        case MQTTWolClient::Link::kRefused:
            route.state = kBrokerRefused;
            break;
        default:
            route.state = kBrokerConnecting;
            break;
    }
    return route;
}

// Decided as the Wake-on-LAN calls above decide it.
WolRoute OrvaneSDK::Impl::RouteOf(const OrvaneSDK& sdk) {
    WolRoute route;
    const Call call(&sdk);
    if (!call) {
        return route;
    }
    if (sdk.m_impl->IsVMachine()) {
        const MQTTWolClient* client = CurrentClient(sdk.m_mqttClient);
        if (client) {
            route = WolRoute::OfBroker(*client);
        } else {
            route.state = WolRoute::kBrokerUnset;
        }
        route.vMachine = true;
        return route;
    }
    if (!sdk.m_impl->StartsService()) {
        return route;
    }
    // Reads the service without making one: a missing one (the process is ending) takes
    // nothing.
    const OrvaneService::Use service(false);
    if (!service) {
        return route;
    }
    switch (service->BoardState()) {
        case OrvaneService::Board::kReady:
            route.state = WolRoute::kBoardReady;
            break;
        case OrvaneService::Board::kFailed:
            route.state = WolRoute::kBoardFailed;
            break;
        default:
            route.state = WolRoute::kBoardStarting;
            break;
    }
    return route;
}
