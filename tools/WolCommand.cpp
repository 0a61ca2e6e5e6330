// orvane wol: switches and reads the display's Wake-on-LAN through the SDK's own routing.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Command.h"
#include "OrvaneSDK.h"
#include "mqtt/MQTTWolClient.h"

namespace orvane_tool {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kExitUsage = 2;
constexpr int kExitNotAccepted = 3;
constexpr int kExitNoAnswer = 4;
// The monitor decides the route in its first cycle, which begins with the SDK object.
constexpr auto kRouteDecision = std::chrono::milliseconds(300);
constexpr auto kRetryPause = std::chrono::milliseconds(250);

const char kUsage[] =
    "usage: orvane wol state|on|off|mac [--json] [--timeout SECONDS]\n"
    "       orvane wol state|on|off --mqtt ADDRESS --device-id ID --version V [--json]\n"
    "                                   [--timeout SECONDS]\n"
    "  without --mqtt the SDK chooses the route (board MCU, or MQTT on a v machine);\n"
    "  with --mqtt the request goes to that broker directly, whatever this PC is.\n";

struct Options {
    std::string action;
    bool json = false;
    int timeoutSeconds = 10;
    std::string mqttAddress;
    std::string deviceId;
    std::string version;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || seconds < 1 || seconds > 3600) {
                return false;
            }
            options.timeoutSeconds = static_cast<int>(seconds);
        } else if ((arg == "--mqtt" || arg == "--device-id" || arg == "--version") &&
                   i + 1 < argc) {
            std::string& value = arg == "--mqtt"        ? options.mqttAddress
                                 : arg == "--device-id" ? options.deviceId
                                                        : options.version;
            value = argv[++i];
        } else if (options.action.empty() &&
                   (arg == "state" || arg == "on" || arg == "off" || arg == "mac")) {
            options.action = arg;
        } else {
            return false;
        }
    }
    if (options.action.empty()) {
        return false;
    }
    const bool anyMqtt =
        !options.mqttAddress.empty() || !options.deviceId.empty() || !options.version.empty();
    const bool allMqtt =
        !options.mqttAddress.empty() && !options.deviceId.empty() && !options.version.empty();
    return anyMqtt == allMqtt;
}

// The one answer a request gets, delivered on one of the SDK's threads.
template <class T>
class Answer {
public:
    void Deliver(const T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_delivered) {
            m_value = value;
            m_delivered = true;
            m_changed.notify_all();
        }
    }
    bool WaitUntil(SteadyClock::time_point deadline, T& value) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&] { return m_delivered; })) {
            return false;
        }
        value = m_value;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_delivered = false;
    T m_value{};
};

// Asks until the SDK accepts (the MCU link and the MQTT session come up in the background) or
// the deadline passes.
template <class Request>
bool Accepted(Request request, SteadyClock::time_point deadline) {
    while (!request()) {
        if (SteadyClock::now() + kRetryPause >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
    return true;
}

int NotAccepted(const Options& options) {
    std::fprintf(stderr,
                 "orvane wol: no route or no connection: nothing took the request within %d s "
                 "(a v machine needs MQTT settings, any other display a board MCU that has "
                 "started; -v shows which)\n",
                 options.timeoutSeconds);
    return kExitNotAccepted;
}

int NoConnection(const Options& options) {
    std::fprintf(stderr, "orvane wol: no connection to %s within %d s\n",
                 options.mqttAddress.c_str(), options.timeoutSeconds);
    return kExitNotAccepted;
}

int NoAnswer(const char* what) {
    std::fprintf(stderr, "orvane wol: no answer: %s\n", what);
    return kExitNoAnswer;
}

void PrintValue(const Options& options, const char* key, const std::string& value) {
    if (options.json) {
        std::printf("{\"%s\": \"%s\"}\n", key, value.c_str());
    } else {
        std::printf("%s\n", value.c_str());
    }
}

int Request(const Options& options) {
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::seconds(options.timeoutSeconds);
    OrvaneSDK sdk(true);
    std::this_thread::sleep_for(kRouteDecision);

    if (options.action == "on" || options.action == "off") {
        const bool on = options.action == "on";
        if (!Accepted([&] { return sdk.SetWakeOnLanState(on); }, deadline)) {
            return NotAccepted(options);
        }
        PrintValue(options, "requested", options.action);
        return 0;
    }
    // Shared with the callbacks: the SDK may keep a callback, and call it, until it is gone.
    if (options.action == "state") {
        const auto answer = std::make_shared<Answer<int>>();
        if (!Accepted(
                [&] {
                    return sdk.GetWakeOnLanState(
                        [answer](const int& state) { answer->Deliver(state); });
                },
                deadline)) {
            return NotAccepted(options);
        }
        int state = 0;
        if (!answer->WaitUntil(deadline, state)) {
            return NoAnswer("the display did not answer in time");
        }
        if (state == -1) {
            return NoAnswer("the board's MCU timed out");
        }
        PrintValue(options, "state",
                   state == 0   ? "off"
                   : state == 1 ? "on"
                                : std::to_string(state));
        return 0;
    }
    const auto answer = std::make_shared<Answer<std::string>>();
    if (!Accepted(
            [&] {
                return sdk.GetWakeOnLanMac(
                    [answer](const std::string& mac) { answer->Deliver(mac); });
            },
            deadline)) {
        return NotAccepted(options);
    }
    std::string mac;
    if (!answer->WaitUntil(deadline, mac)) {
        return NoAnswer("the display did not answer in time");
    }
    if (mac.empty()) {
        return NoAnswer("the board's MCU timed out");
    }
    PrintValue(options, "mac", mac);
    return 0;
}

// The broker route alone: the same session the SDK keeps on a v machine.
int RequestOverMqtt(const Options& options) {
    if (options.action == "mac") {
        std::fprintf(stderr,
                     "orvane wol: mac has no MQTT meaning: a v machine's wake-up MAC is its outer "
                     "network card's (run 'orvane wol mac' on it)\n");
        return kExitUsage;
    }
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::seconds(options.timeoutSeconds);
    std::fprintf(stderr, "orvane wol: connecting to %s ...\n", options.mqttAddress.c_str());
    // Shared with the callback: the session may still deliver while it is being destroyed.
    const auto answer = std::make_shared<Answer<int>>();
    MQTTWolClient client(options.deviceId, options.version, options.mqttAddress);
    if (options.action == "on" || options.action == "off") {
        const bool on = options.action == "on";
        if (!Accepted([&] { return client.SetWakeOnLanState(on); }, deadline)) {
            return NoConnection(options);
        }
        PrintValue(options, "requested", options.action);
        return 0;
    }
    if (!Accepted(
            [&] {
                return client.GetWakeOnLanState(
                    [answer](const int& state) { answer->Deliver(state); });
            },
            deadline)) {
        return NoConnection(options);
    }
    std::fprintf(stderr, "orvane wol: waiting for the display's answer ...\n");
    int state = 0;
    if (!answer->WaitUntil(deadline, state)) {
        return NoAnswer("the display did not answer in time");
    }
    PrintValue(options, "state", state == 1 ? "on" : "off");
    return 0;
}

int RunWol(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const int code = options.mqttAddress.empty() ? Request(options) : RequestOverMqtt(options);
    // The board MCU link is process-wide and its threads outlive the SDK object; leaving
    // without the static destructors keeps them from running under those threads.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

const bool registered = RegisterCommand(
    {"wol", "wol state|on|off|mac [--mqtt ADDRESS --device-id ID --version V] [--json]",
     "the display's Wake-on-LAN: read or switch it, or the MAC that wakes it", &RunWol});

}  // namespace
}  // namespace orvane_tool
