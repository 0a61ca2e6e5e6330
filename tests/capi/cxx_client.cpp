// A client of the C++ layer over the C interface, the same checks as client.c: built with a
// compiler or standard library other than the SDK's (clang++ with libc++ natively, MinGW for
// Windows), it must need nothing of the SDK but orvane.hpp and the library's C exports.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>

#include "orvane.hpp"

namespace {

// A plain int, as only Check changes it; the two log counters are atomic because the callback may
// run on another thread.
int g_failures = 0;
std::atomic<int> g_logLines{0};
std::atomic<int> g_badLines{0};

// Counts the failure and carries on, so the remaining checks still run and report.
void Check(bool ok, const std::string& what) {
    if (!ok) {
        ++g_failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// This callback type has no user pointer, so completeness is judged by the texts and the level
// alone. Unlike client.c, it also requires the function name. A bad line is counted in both
// counters.
void OnLog(const char* file, int, const char* function, int level, const char* message) {
    if (!file || !function || !message || level < orvane::Info || level > orvane::Error) {
        ++g_badLines;
    }
    ++g_logLines;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += (joined.empty() ? "" : ",") + text;
    }
    return joined;
}

// Must print the same fields in the same order as client.c's PutRecord, with the type as a number
// and the flags as 1 or 0, because the harness compares the lines.
void PutRecord(const orvane::NetworkInfo& n) {
    std::printf("adapter|%d|%s|%s|%s|%s|%s|%d|%d|%s|%s\n", static_cast<int>(n.type),
                n.adapterName.c_str(), n.mac.c_str(), n.ip.c_str(), n.localIp.c_str(),
                n.ssid.c_str(), n.connected ? 1 : 0, n.isOuterNetcard ? 1 : 0,
                Joined(n.gateways).c_str(), Joined(n.dhcpServers).c_str());
}

// The same addresses and results as in client.c; a change to the rule has to be made in both
// tables.
void CheckAddresses() {
    const struct {
        const char* ip;
        bool valid;
    } cases[] = {
        {"0.0.0.0", false}, {"127.0.0.1", false}, {"169.254.10.20", false},  {"127.1", false},
        {"0", false},       {"127.0.0.2", true},  {"169.255.0.1", true},     {"192.168.1.5", true},
        {"", true},         {"abc", true},        {"255.255.255.255", true},
    };
    for (const auto& c : cases) {
        Check(orvane::NetworkUtils::IsValidIpAddr(c.ip) == c.valid,
              std::string("IsValidIpAddr(\"") + c.ip + "\")");
    }
}

void ListAdapters() {
    // An empty notifier and no service: the adapters are asked for directly, and the Wake-on-LAN
    // requests below have no route.
    orvane::OrvaneSDK sdk([](const std::list<orvane::NetworkInfo>&) {}, false);
    const std::list<orvane::NetworkInfo> networks = sdk.GetNetworkInfos();
    for (const orvane::NetworkInfo& info : networks) {
        PutRecord(info);
    }
    // The SDK's list is GetNetworks' without the wired adapters that are down.
    orvane::NetworkInfoList all;
    orvane::NetworkUtils::GetNetworks(all, nullptr, nullptr);
    for (const orvane::NetworkInfo& info : networks) {
        // The comparison goes one way only. Each adapter of the SDK object must be in the full
        // list, but the full list may hold more, namely wired adapters that are down.
        bool found = false;
        for (const auto* part : {&all.wired, &all.wireless}) {
            for (const orvane::NetworkInfo& other : *part) {
                found = found || other == info;
            }
        }
        Check(found, "GetNetworks lists " + info.adapterName);
    }
    // Passing null in place of the constructor's notifier must be accepted.
    sdk.RegisterNetworkNotify(nullptr);
    Check(!sdk.SetWakeOnLanState(true), "no Wake-on-LAN route without the service");
    // Set by either callback, so one flag shows that neither refused request was answered by the
    // time of the check.
    bool called = false;
    Check(!sdk.GetWakeOnLanState([&](const int&) { called = true; }), "no state request");
    Check(!sdk.GetWakeOnLanMac([&](const std::string&) { called = true; }), "no MAC request");
    Check(!called, "a request that was not sent is never answered");
}

void PickNetwork() {
    orvane::NetworkInfo wired;
    wired.type = orvane::Wired;
    wired.connected = true;
    wired.mac = "00:e0:4c:68:01:02";
    wired.gateways = {"10.0.0.1"};
    // Copied from the wired record, then given another type and address, so a comparison can tell
    // which of the two was chosen.
    orvane::NetworkInfo wireless = wired;
    wireless.type = orvane::Wireless;
    wireless.mac = "00:e0:4c:68:01:03";
    orvane::NetworkInfoList list;
    list.wired.push_back(wired);
    list.wireless.push_back(wireless);
    orvane::NetworkInfo chosen;
    orvane::NetworkUtils::GetNetworkInfo(list, 0, chosen);
    // The gateways are compared separately, so the check covers them whether or not the equality
    // operator does.
    Check(chosen == wired && chosen.gateways == wired.gateways, "mode 0 picks the wired record");
    // With the wired record down, mode 1 has to move on to the wireless one. The variable still
    // holds the wired record from the call before, so the check also shows that it was
    // overwritten.
    list.wired.front().connected = false;
    orvane::NetworkUtils::GetNetworkInfo(list, 1, chosen);
    Check(chosen == wireless, "mode 1 falls back to the wireless record");
    // A fresh record, since the one used above already holds a result and could not show that
    // nothing was written.
    orvane::NetworkInfo untouched;
    orvane::NetworkUtils::GetNetworkInfo(list, 2, untouched);
    Check(untouched.type == orvane::None, "mode 2 leaves the record as it was");
}

void UseTheBroker() {
    const char* address = std::getenv("ORVANE_TEST_BROKER");
    const char* device = std::getenv("ORVANE_TEST_DEVICE");
    // A missing variable is a failed check, not a skipped one.
    if (!address || !device) {
        Check(false, "ORVANE_TEST_BROKER and ORVANE_TEST_DEVICE are set");
        return;
    }
    const std::chrono::seconds timeout(10);
    orvane::WolSession session(address, device, "1.0");
    // Neither 0 nor 1, so the first check holds only if the call really writes the state.
    int state = -5;
    Check(session.GetWakeOnLanState(state, timeout) && state == 1, "the display's state is on");
    Check(session.SetWakeOnLanState(false, timeout), "switch it off");
    // Each switch is confirmed by asking the display again, and the last switch returns it to the
    // state it must start in.
    Check(session.GetWakeOnLanState(state, timeout) && state == 0, "the display says off");
    Check(session.SetWakeOnLanState(true, timeout), "switch it on");
    Check(session.GetWakeOnLanState(state, timeout) && state == 1, "the display says on");
}

}  // namespace

int main() {
    Check(orvane_capi_version() == ORVANE_CAPI_VERSION, "the library serves this header");
    orvane::SetOrvaneSDKLogCallback(&OnLog);
    CheckAddresses();
    ListAdapters();
    PickNetwork();
    UseTheBroker();
    // Removed before the counters are judged and printed.
    orvane::SetOrvaneSDKLogCallback(nullptr);
    Check(g_logLines > 0, "log lines arrived");
    Check(g_badLines == 0, "every log line is complete");
    // The closing lines have the same form as client.c's, and the exit code is 0 only when no
    // check failed.
    std::printf("log lines: %d\n%s\n", g_logLines.load(), g_failures ? "FAILED" : "OK");
    return g_failures ? 1 : 0;
}
