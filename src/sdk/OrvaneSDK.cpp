#include "OrvaneSDK.h"

#include "mqtt/MQTTWolClient.h"
#include "sdk/OrvaneSDKImpl.h"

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
