// Runs a client of the SDK's C interface (or of a binding over it) against a real broker and a
// display that remembers its Wake-on-LAN state:
//     orvane_capi_harness [--compare-listing] [--switches=N] [--register-adapters] PROGRAM ...
// The client finds the broker in ORVANE_TEST_BROKER and the display's id in
// ORVANE_TEST_DEVICE. With --compare-listing, the lines it prints that begin "adapter|" must be
// the adapter list the C++ interface gives, in the same form; with --switches=N the display
// must have been switched N times. --register-adapters (Windows) writes network-class keys that
// make the system's adapters physical for the run, so that under Wine the listing is not empty.
// The client's failure is the harness's.
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "capi/RememberingDisplay.h"
#include "os/AdapterTable.h"
#include "support/MosquittoBroker.h"
#include "support/NetClassKeys.h"

#ifdef _WIN32
#include <process.h>
#define popen _popen
#define pclose _pclose
#endif

namespace {

const char kDevice[] = "capi-display";

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += (joined.empty() ? "" : ",") + text;
    }
    return joined;
}

// The form every client prints its adapters in.
std::string ListingLine(const NetworkInfo& info) {
    return "adapter|" + std::to_string(info.type) + "|" + info.adapterName + "|" + info.mac + "|" +
           info.ip + "|" + info.localIp + "|" + info.ssid + "|" + (info.connected ? "1" : "0") +
           "|" + (info.isOuterNetcard ? "1" : "0") + "|" + Joined(info.gateways) + "|" +
           Joined(info.dhcpServers);
}

std::string Quoted(std::string argument) {
#ifdef _WIN32
    // Under Wine the client is a Windows program too: give it a Windows path.
    if (!argument.empty() && argument[0] == '/') {
        argument = "Z:" + argument;
        for (char& c : argument) {
            c = c == '/' ? '\\' : c;
        }
    }
#endif
    return "\"" + argument + "\"";
}

#ifdef _WIN32
// Every adapter of the system's table as a physical one, for as long as the keys live.
bool RegisterAdapters(testing_support::NetClassKeys& keys) {
    const os::AdapterSnapshot snapshot = os::CreateDefault<os::AdapterTable>()->Read();
    if (!snapshot.adaptersRead) {
        return false;
    }
    for (const os::AdapterEntry& entry : snapshot.adapters) {
        if (!keys.Add(entry.adapterName, 0x84, L"pci\\ven_10ec&dev_8168")) {
            return false;
        }
    }
    return true;
}
#endif

void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv((name + "=" + value).c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool compare = false;
    bool registerAdapters = false;
    int switches = -1;
    for (; first < argc && std::string(argv[first]).compare(0, 2, "--") == 0; ++first) {
        const std::string option = argv[first];
        if (option == "--compare-listing") {
            compare = true;
        } else if (option == "--register-adapters") {
            registerAdapters = true;
        } else if (option.compare(0, 11, "--switches=") == 0) {
            switches = std::atoi(option.c_str() + 11);
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: orvane_capi_harness [--compare-listing] [--switches=N] "
                     "[--register-adapters] PROGRAM [ARGS...]\n");
        return 2;
    }
#ifdef _WIN32
    testing_support::NetClassKeys keys(L"orvane-capi-" + std::to_wstring(_getpid()) + L"-");
    if (registerAdapters && !RegisterAdapters(keys)) {
        std::fprintf(stderr, "harness: cannot register the adapters as physical\n");
        return 1;
    }
#else
    (void)registerAdapters;
#endif
    testing_support::MosquittoBroker broker({kDevice});
    if (!broker.Start()) {
        std::fprintf(stderr, "harness: the broker did not start\n");
        return 1;
    }
    testing_support::RememberingDisplay display(broker.Address(), kDevice, true);
    if (!display.Ready(1)) {
        std::fprintf(stderr, "harness: the display did not reach the broker\n");
        return 1;
    }
    SetEnv("ORVANE_TEST_BROKER", broker.Address());
    SetEnv("ORVANE_TEST_DEVICE", kDevice);

    std::string command;
    for (int i = first; i < argc; ++i) {
        command += (command.empty() ? "" : " ") + Quoted(argv[i]);
    }
#ifdef _WIN32
    // cmd.exe keeps the outer quotes of a command that begins with one only when the whole
    // line is quoted once more.
    command = "\"" + command + "\"";
#endif
    std::FILE* child = popen(command.c_str(), "r");
    if (!child) {
        std::fprintf(stderr, "harness: cannot run %s\n", command.c_str());
        return 1;
    }
    std::vector<std::string> listed;
    std::string line;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), child)) {
        std::fputs(buffer, stdout);
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.compare(0, 8, "adapter|") == 0) {
                listed.push_back(line);
            }
            line.clear();
        }
    }
    const int status = pclose(child);
    std::fflush(stdout);
    int failures = 0;
    if (status != 0) {
        std::fprintf(stderr, "harness: the client failed (status %d)\n", status);
        ++failures;
    }
    if (compare) {
        OrvaneSDK sdk(false);
        std::vector<std::string> expected;
        for (const NetworkInfo& info : sdk.GetNetworkInfos()) {
            expected.push_back(ListingLine(info));
        }
        if (expected != listed) {
            std::fprintf(stderr,
                         "harness: the client's adapters differ from the C++ interface's:\n");
            for (const std::string& text : expected) {
                std::fprintf(stderr, "  expected %s\n", text.c_str());
            }
            for (const std::string& text : listed) {
                std::fprintf(stderr, "  listed   %s\n", text.c_str());
            }
            ++failures;
        }
    }
    if (switches >= 0 && display.SetRequests() != switches) {
        std::fprintf(stderr, "harness: the display got %d switch requests, not %d\n",
                     display.SetRequests(), switches);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
