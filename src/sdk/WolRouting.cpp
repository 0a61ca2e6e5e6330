// Wake-on-LAN routing of the facade: each call takes the MQTT route on a v machine and the
// board MCU's route otherwise, decided anew from the monitor's latest device test.
#include <list>
#include <memory>

#include "OrvaneSDK.h"
#include "mqtt/MQTTWolClient.h"
#include "sdk/OrvaneSDKImpl.h"
#include "service/OrvaneService.h"
#include "utils/Log.h"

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
    return OrvaneService::GetInstance()->SetWakeOnLanState(on);
}

bool OrvaneSDK::GetWakeOnLanState(const std::function<void(const int&)>& callback) {
    if (m_impl->IsVMachine()) {
        return m_mqttClient && m_mqttClient->GetWakeOnLanState(callback);
    }
    if (!m_impl->StartsService()) {
        return false;
    }
    ORVANE_LOG(LogLevel::Info) << "Not v machine, get wol by mcu";
    return OrvaneService::GetInstance()->GetWakeOnLanState(callback);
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
    return OrvaneService::GetInstance()->GetWakeOnLanMac(callback);
}
