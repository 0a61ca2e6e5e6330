/*
 * Implements the `networks` subcommand: one read of the SDK's adapter list becomes a Networks
 * value, which is then printed either as an aligned table or as one line of JSON. The static
 * initialiser at the end of the unnamed namespace registers the command, and the program enters
 * through its run pointer. Both printers work from Networks alone and escape adapter texts by the
 * same rule, through Shown or JsonText.
 */
#include "NetworksCommand.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "Output.h"

namespace orvane_tool {
namespace {

// The result is already escaped and must not go through Shown again, which would double its
// backslashes. The dash keeps an empty column visible.
std::string Cell(const std::string& text) {
    return text.empty() ? "-" : Shown(text);
}

// Joins the raw texts and lets Cell escape the whole once; an empty list becomes "-". The comma
// depends on what has been gathered so far, so {"", "a"} gives "a" while {"a", ""} gives "a,".
std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += (joined.empty() ? "" : ",") + text;
    }
    return Cell(joined);
}

Json::Value JsonTexts(const std::vector<std::string>& texts) {
    // Typed as an array from the start, so an empty list prints as [] and not null.
    Json::Value array(Json::arrayValue);
    for (const std::string& text : texts) {
        array.append(JsonText(text));
    }
    return array;
}

int RunNetworks(const Arguments& arguments) {
    if (!arguments.Operands().empty()) {
        return UsageError("networks",
                          "unexpected argument '" + Shown(arguments.Operands()[0]) + "'");
    }
    // The list a client of the SDK sees, without the board service, read once: no SDK object
    // and no monitor thread for a glance.
    orvane_network_list* list = nullptr;
    const orvane_status status = orvane_read_networks(&list);
    if (status != ORVANE_OK) {
        std::fprintf(stderr, "orvane networks: the SDK gave no list (status %d)\n",
                     static_cast<int>(status));
        return kExitFailed;
    }
    const Networks networks = orvane::NetworkUtils::ReadAll(list);
    // Freed only once ReadAll has gone through it; all that follows uses networks.
    orvane_network_list_free(list);
    if (arguments.Has("json")) {
        // Flushed once, below, so that a failure keeps its reason.
        std::printf("%s\n", JsonLine(NetworksJson(networks)).c_str());
    } else {
        PrintNetworkTable(stdout, networks);
    }
    // The printing calls above ignore their results, so a failed write is noticed here. A reader
    // that closed the pipe early still counts as done.
    return OutputWritten("networks") ? kExitDone : kExitOutput;
}

const bool registered = RegisterCommand(
    {"networks",
     {"networks [--json]"},
     "the usable physical adapters, wired first, then wireless",
     {{"json", 0, nullptr, "one JSON array of the records, not a table"}},
     "The table's columns: type (wired* marks the outer network card), adapter name, MAC, IP,\n"
     "gateways, DHCP servers, state, and the DNS suffix, name or SSID. The JSON records carry\n"
     "the fields of NetworkInfo, with \"type\" as a name: \"wired\", \"wireless\", \"board\" or\n"
     "\"none\".",
     &RunNetworks});

}  // namespace

const char* TypeName(int32_t type) {
    switch (type) {
        case ORVANE_NETWORK_WIRED:
            return "wired";
        case ORVANE_NETWORK_WIRELESS:
            return "wireless";
        case ORVANE_NETWORK_BOARD:
            return "board";
        // A type value without a case above is also named "none".
        default:
            return "none";
    }
}

void PrintNetworkTable(FILE* out, const Networks& networks) {
    if (networks.empty()) {
        std::fprintf(out, "no usable network adapter\n");
        return;
    }
    const std::vector<std::string> titles = {"TYPE",     "ADAPTER", "MAC",   "IP",
                                             "GATEWAYS", "DHCP",    "STATE", "NAME"};
    // All rows are built before anything is printed, since a column's width depends on every cell
    // in it. Each row needs as many cells as there are titles, in the same order, because widths
    // is indexed by cell.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(networks.size());
    for (const Network& info : networks) {
        rows.push_back({std::string(TypeName(info.type)) + (info.isOuterNetcard ? "*" : ""),
                        Cell(info.adapterName), Cell(info.mac), Cell(info.ip),
                        Joined(info.gateways), Joined(info.dhcpServers),
                        info.connected ? "up" : "down", Cell(info.ssid)});
    }
    std::vector<size_t> widths;
    for (const std::string& title : titles) {
        widths.push_back(title.size());
    }
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], ShownWidth(row[i]));
        }
    }
    auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Widths count code points, not bytes, so a two-byte "é" takes one place. With
                // "wireless" as the widest type, "TYPE" gets 8 - 4 + 2 = 6 spaces. The last column
                // gets none, which avoids trailing blanks.
                line += std::string(widths[i] - ShownWidth(row[i]) + 2, ' ');
            }
        }
        std::fprintf(out, "%s\n", line.c_str());
    };
    print(titles);
    for (const auto& row : rows) {
        print(row);
    }
}

// Unlike the table, empty texts stay empty strings here, and no adapters gives an empty array.
Json::Value NetworksJson(const Networks& networks) {
    Json::Value records(Json::arrayValue);
    for (const Network& info : networks) {
        Json::Value record(Json::objectValue);
        record["index"] = Json::UInt(info.index);
        record["connected"] = info.connected;
        record["isOuterNetcard"] = info.isOuterNetcard;
        record["type"] = TypeName(info.type);
        record["mac"] = JsonText(info.mac);
        record["ip"] = JsonText(info.ip);
        record["localIp"] = JsonText(info.localIp);
        record["adapterName"] = JsonText(info.adapterName);
        record["ssid"] = JsonText(info.ssid);
        record["gateways"] = JsonTexts(info.gateways);
        record["dhcpServers"] = JsonTexts(info.dhcpServers);
        records.append(record);
    }
    return records;
}

}  // namespace orvane_tool
