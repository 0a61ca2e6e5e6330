#include "NetworksCommand.h"

#include <cstring>
#include <string>
#include <vector>

#include "Command.h"

namespace orvane_tool {
namespace {

const char* TypeName(int32_t type) {
    switch (type) {
        case NetworkType::Wired:
            return "wired";
        case NetworkType::Wireless:
            return "wireless";
        case NetworkType::Board:
            return "board";
        default:
            return "none";
    }
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += (joined.empty() ? "" : ",") + text;
    }
    return joined.empty() ? "-" : joined;
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

std::string JsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string JsonTexts(const std::vector<std::string>& texts) {
    std::string array = "[";
    for (const std::string& text : texts) {
        array += (array.size() > 1 ? "," : "") + JsonText(text);
    }
    return array + "]";
}

int RunNetworks(int argc, char** argv) {
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else {
            std::fprintf(stderr, "usage: orvane networks [--json]\n");
            return 2;
        }
    }
    // The list a client of the SDK sees; the board service is not started for a glance.
    OrvaneSDK sdk(false);
    const std::list<NetworkInfo> networks = sdk.GetNetworkInfos();
    if (json) {
        PrintNetworkJson(stdout, networks);
    } else {
        PrintNetworkTable(stdout, networks);
    }
    return 0;
}

const bool registered = RegisterCommand(
    {"networks", "networks [--json]",
     "the usable physical adapters, wired first (the default command)", &RunNetworks});

}  // namespace

void PrintNetworkTable(FILE* out, const std::list<NetworkInfo>& networks) {
    if (networks.empty()) {
        std::fprintf(out, "no usable network adapter\n");
        return;
    }
    const std::vector<std::string> titles = {"TYPE",     "ADAPTER", "MAC",   "IP",
                                             "GATEWAYS", "DHCP",    "STATE", "NAME"};
    std::vector<std::vector<std::string>> rows;
    for (const NetworkInfo& info : networks) {
        rows.push_back({std::string(TypeName(info.type)) + (info.isOuterNetcard ? "*" : ""),
                        OrDash(info.adapterName), OrDash(info.mac), OrDash(info.ip),
                        Joined(info.gateways), Joined(info.dhcpServers),
                        info.connected ? "up" : "down", OrDash(info.ssid)});
    }
    std::vector<size_t> widths;
    for (const std::string& title : titles) {
        widths.push_back(title.size());
    }
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    auto print = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size(); ++i) {
            const bool last = i + 1 == row.size();
            std::fprintf(out, "%-*s%s", last ? 0 : static_cast<int>(widths[i]), row[i].c_str(),
                         last ? "\n" : "  ");
        }
    };
    print(titles);
    for (const auto& row : rows) {
        print(row);
    }
}

void PrintNetworkJson(FILE* out, const std::list<NetworkInfo>& networks) {
    std::string json = "[";
    for (const NetworkInfo& info : networks) {
        json += json.size() > 1 ? "," : "";
        json += "{\"index\":" + std::to_string(info.index) +
                ",\"connected\":" + (info.connected ? "true" : "false") +
                ",\"isOuterNetcard\":" + (info.isOuterNetcard ? "true" : "false") +
                ",\"type\":" + std::to_string(info.type) + ",\"mac\":" + JsonText(info.mac) +
                ",\"ip\":" + JsonText(info.ip) + ",\"localIp\":" + JsonText(info.localIp) +
                ",\"adapterName\":" + JsonText(info.adapterName) +
                ",\"ssid\":" + JsonText(info.ssid) + ",\"gateways\":" + JsonTexts(info.gateways) +
                ",\"dhcpServers\":" + JsonTexts(info.dhcpServers) + "}";
    }
    std::fprintf(out, "%s]\n", json.c_str());
}

}  // namespace orvane_tool
