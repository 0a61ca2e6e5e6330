#include "Sdk.h"

#include <cstdio>

namespace orvane_tool {
namespace {

std::string Text(const char* text) {
    return text != nullptr ? text : "";
}

std::vector<std::string> Texts(const char* const* texts, size_t count) {
    std::vector<std::string> copied;
    for (size_t i = 0; i < count; ++i) {
        copied.push_back(Text(texts[i]));
    }
    return copied;
}

}  // namespace

std::vector<Network> ReadNetworks(const orvane_network_list* list) {
    std::vector<Network> networks;
    const size_t count = orvane_network_list_count(list);
    for (size_t i = 0; i < count; ++i) {
        orvane_network record{};
        record.size = sizeof(record);
        if (orvane_network_list_get(list, i, &record) != ORVANE_OK) {
            continue;
        }
        Network network;
        network.index = record.index;
        network.connected = record.connected != 0;
        network.isOuterNetcard = record.is_outer_netcard != 0;
        network.type = record.type;
        network.mac = Text(record.mac);
        network.ip = Text(record.ip);
        network.localIp = Text(record.local_ip);
        network.adapterName = Text(record.adapter_name);
        network.ssid = Text(record.ssid);
        network.gateways = Texts(record.gateways, record.gateway_count);
        network.dhcpServers = Texts(record.dhcp_servers, record.dhcp_server_count);
        networks.push_back(network);
    }
    return networks;
}

Sdk CreateSdk(const char* command, bool startService, orvane_networks_fn onChange, void* user) {
    orvane_sdk* sdk = nullptr;
    const orvane_status status = orvane_sdk_create(startService ? 1 : 0, onChange, user, &sdk);
    if (status != ORVANE_OK) {
        std::fprintf(stderr, "orvane %s: the SDK could not start (status %d)\n", command,
                     static_cast<int>(status));
        return Sdk();
    }
    return Sdk(sdk);
}

bool CurrentNetworks(const char* command, orvane_sdk* sdk, std::vector<Network>& networks) {
    orvane_network_list* list = nullptr;
    const orvane_status status = orvane_sdk_get_networks(sdk, &list);
    if (status != ORVANE_OK) {
        std::fprintf(stderr, "orvane %s: the SDK gave no list (status %d)\n", command,
                     static_cast<int>(status));
        return false;
    }
    networks = ReadNetworks(list);
    orvane_network_list_free(list);
    return true;
}

}  // namespace orvane_tool
