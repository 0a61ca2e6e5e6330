// The facade: it owns the monitor and the MQTT session, and routes each Wake-on-LAN call to
// the MQTT session on a v machine and to the board MCU through the service otherwise, decided
// anew from the monitor's latest device test.
#include "OrvaneSDK.h"

#include <list>
#include <memory>

#include "mqtt/MQTTWolClient.h"
#include "sdk/OrvaneSDKImpl.h"
#include "service/OrvaneService.h"
#include "utils/Log.h"
#include "utils/Reaper.h"

OrvaneSDK::OrvaneSDK(const std::function<void(const std::list<NetworkInfo>&)>& notify,
                     bool startService)
    : m_impl(std::make_unique<Impl>(startService)) {
    // Installed after the initial picture and the thread's start: the initial list is never
    // reported.
    m_impl->RegisterNetworkNotify(notify);
}

OrvaneSDK::OrvaneSDK(bool startService) : m_impl(std::make_unique<Impl>(startService)) {}

OrvaneSDK::~OrvaneSDK() {
    // The monitor (and the service it runs) goes first; the MQTT client after it.
    if (m_impl->OnOwnThread()) {
        // From the change callback: the callback under way is the last, the service and the
        // session end now, and the reaper joins the monitor's thread once the callback returns.
        m_impl->EndFromOwnCallback();
        m_mqttClient.reset();
        std::shared_ptr<Impl> impl(std::move(m_impl));
        OrvaneUtils::Reaper::Defer([impl]() mutable { impl.reset(); });
        return;
    }
    m_impl.reset();
    m_mqttClient.reset();
}

void OrvaneSDK::RegisterNetworkNotify(
    const std::function<void(const std::list<NetworkInfo>&)>& notify) {
    if (m_impl) {
        m_impl->RegisterNetworkNotify(notify);
    }
}

std::list<NetworkInfo> OrvaneSDK::GetNetworkInfos() {
    return m_impl ? m_impl->GetNetworkInfos() : std::list<NetworkInfo>();
}

void OrvaneSDK::SetMQTTParam(const std::string& deviceId, const std::string& version,
                             const std::string& serverAddress) {
    // A running session keeps its parameters.
    if (m_mqttClient) {
        return;
    }
    m_mqttClient = std::make_unique<MQTTWolClient>(deviceId, version, serverAddress);
}

bool OrvaneSDK::SetWakeOnLanState(bool on) {
    if (m_impl->IsVMachine()) {
        return m_mqttClient && m_mqttClient->SetWakeOnLanState(on);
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
    if (m_impl->IsVMachine()) {
        return m_mqttClient && m_mqttClient->GetWakeOnLanState(callback);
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
