// orvane wol: switches and reads the display's Wake-on-LAN through the SDK's own routing, or
// over a given MQTT broker directly.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "Command.h"
#include "Output.h"
#include "Sdk.h"
#include "WolRoute.h"

namespace orvane_tool {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kExitNoRoute = 3;
constexpr int kExitNoAnswer = 4;
constexpr auto kRetryPause = std::chrono::milliseconds(250);
constexpr long kDefaultTimeout = 10;
constexpr long kMaxTimeout = 3600;

struct Options {
    std::string action;
    bool json = false;
    long timeoutSeconds = kDefaultTimeout;
    std::string mqttAddress;
    std::string deviceId;
    std::string version;
};

bool IsPort(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    const long port = std::strtol(text.c_str(), nullptr, 10);
    return port >= 1 && port <= 65535;
}

// The broker address forms: an optional scheme (tcp://, mqtt://, ssl://, mqtts://), then a host
// name or IPv4 address, or an IPv6 address in brackets, then an optional :PORT. False, with why
// in why, for anything else.
bool IsBrokerAddress(const std::string& text, std::string& why) {
    std::string rest = text;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        const std::string name = rest.substr(0, scheme);
        if (name != "tcp" && name != "mqtt" && name != "ssl" && name != "mqtts") {
            why = "unknown scheme '" + name + "://'";
            return false;
        }
        rest.erase(0, scheme + 3);
    }
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        const std::string host = close == rest.npos ? "" : rest.substr(1, close - 1);
        if (host.find(':') == host.npos ||
            host.find_first_not_of("0123456789abcdefABCDEF:.") != host.npos) {
            why = "brackets hold an IPv6 address: [::1]";
            return false;
        }
        rest.erase(0, close + 1);
        if (!rest.empty() && rest[0] != ':') {
            why = "only :PORT may follow the brackets";
            return false;
        }
        port = rest.empty() ? "" : rest.substr(1);
        if (!rest.empty() && !IsPort(port)) {
            why = "the port is a number from 1 to 65535";
            return false;
        }
        return true;
    }
    const size_t colon = rest.find(':');
    if (colon != rest.npos && rest.find(':', colon + 1) != rest.npos) {
        why = "an IPv6 address goes in brackets: [::1]:1883";
        return false;
    }
    const std::string host = rest.substr(0, colon);
    if (host.empty() ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") != host.npos) {
        why = "the host is a name, an IPv4 address or an IPv6 address in brackets";
        return false;
    }
    if (colon != rest.npos && !IsPort(rest.substr(colon + 1))) {
        why = "the port is a number from 1 to 65535";
        return false;
    }
    return true;
}

// Checks the command line; a usage error's exit code, or kExitDone.
int ReadOptions(const Arguments& arguments, Options& options) {
    const std::vector<std::string>& operands = arguments.Operands();
    if (operands.empty()) {
        return UsageError("wol", "an action is needed: state, on, off or mac");
    }
    options.action = operands[0];
    if (options.action != "state" && options.action != "on" && options.action != "off" &&
        options.action != "mac") {
        return UsageError("wol",
                          "unknown action '" + Shown(options.action) + "' (state, on, off or mac)");
    }
    if (operands.size() > 1) {
        return UsageError("wol", "unexpected argument '" + Shown(operands[1]) + "'");
    }
    options.json = arguments.Has("json");
    if (arguments.Has("timeout")) {
        const std::string text = arguments.Value("timeout");
        char* end = nullptr;
        const long seconds = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || seconds < 1 || seconds > kMaxTimeout) {
            return UsageError("wol",
                              "bad --timeout '" + Shown(text) + "': whole seconds from 1 to 3600");
        }
        options.timeoutSeconds = seconds;
    }
    const int given =
        arguments.Has("mqtt") + arguments.Has("device-id") + arguments.Has("message-version");
    if (given != 0 && given != 3) {
        return UsageError("wol", "--mqtt, --device-id and --message-version go together");
    }
    options.mqttAddress = arguments.Value("mqtt");
    options.deviceId = arguments.Value("device-id");
    options.version = arguments.Value("message-version");
    std::string why;
    if (given == 3 && !IsBrokerAddress(options.mqttAddress, why)) {
        return UsageError("wol", "bad --mqtt '" + Shown(options.mqttAddress) + "': " + why);
    }
    if (given == 3 && options.deviceId.empty()) {
        return UsageError("wol", "--device-id cannot be empty");
    }
    // The id is a level of the request and response topics; the MQTT wildcards cannot stand in
    // a topic one publishes to, and the library would refuse every request without a word.
    if (options.deviceId.find_first_of("+#") != std::string::npos) {
        return UsageError("wol", "bad --device-id '" + Shown(options.deviceId) +
                                     "': an MQTT topic cannot hold '+' or '#'");
    }
    if (given == 3 && options.action == "mac") {
        return UsageError("wol",
                          "mac has no MQTT meaning: a v machine's wake-up MAC is its outer network "
                          "card's (run 'orvane wol mac' on it)");
    }
    return kExitDone;
}

// The one answer a request gets, delivered on one of the SDK's threads; it must outlive the SDK
// object or session, which may call again until it is gone.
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

void ORVANE_CALL OnState(void* user, int32_t state) {
    static_cast<Answer<int32_t>*>(user)->Deliver(state);
}

void ORVANE_CALL OnMac(void* user, const char* mac) {
    static_cast<Answer<std::string>*>(user)->Deliver(mac != nullptr ? mac : "");
}

enum class Outcome { kAccepted, kVMachine, kBoardFailed, kTimedOut, kFailed };

// Asks until the SDK takes the request (the board MCU's link comes up in the background), the
// deadline passes, or the route tells that nothing will take it.
template <class Request>
Outcome Ask(Request request, SteadyClock::time_point deadline) {
    for (;;) {
        const unsigned boardRequests = BoardRouteRequests();
        const orvane_status status = request();
        if (status == ORVANE_OK) {
            return Outcome::kAccepted;
        }
        if (status != ORVANE_ERROR_NOT_ACCEPTED) {
            return Outcome::kFailed;
        }
        const WolRoute route = WolRouteNow();
        if (route.vMachine || BoardRouteRequests() == boardRequests) {
            return Outcome::kVMachine;
        }
        // Once the link has failed to start, nothing will take a request until a board is
        // plugged in.
        if (route.board == WolRoute::Board::kFailed) {
            return Outcome::kBoardFailed;
        }
        if (SteadyClock::now() + kRetryPause >= deadline) {
            return Outcome::kTimedOut;
        }
        AwaitWolRouteChange(kRetryPause);
    }
}

int NoRoute(const char* why) {
    std::fprintf(stderr, "orvane wol: no route: %s\n", why);
    return kExitNoRoute;
}

int NotAccepted(const Options& options, Outcome outcome) {
    switch (outcome) {
        case Outcome::kVMachine:
            return NoRoute(options.action == "mac"
                               ? "this PC is a v machine, and none of its adapters is the outer "
                                 "network card whose MAC wakes the display"
                               : "this PC is a v machine, whose Wake-on-LAN goes over MQTT: give "
                                 "--mqtt ADDRESS --device-id ID --message-version V");
        case Outcome::kBoardFailed:
            return NoRoute(
                "no board MCU could be opened and this PC is not a v machine (-v shows more)");
        case Outcome::kFailed:
            std::fprintf(stderr, "orvane wol: the SDK failed (-v shows more)\n");
            return kExitFailed;
        default:
            std::fprintf(stderr,
                         "orvane wol: nothing took the request within %ld s: the board MCU's "
                         "link did not come up (-v shows more)\n",
                         options.timeoutSeconds);
            return kExitNoRoute;
    }
}

int NoConnection(const Options& options, bool refused, const std::string& reason) {
    const std::string address = Shown(options.mqttAddress);
    if (!refused) {
        std::fprintf(stderr, "orvane wol: no connection to %s within %ld s\n", address.c_str(),
                     options.timeoutSeconds);
    } else if (!reason.empty()) {
        std::fprintf(stderr, "orvane wol: no connection to %s: %s\n", address.c_str(),
                     Shown(reason).c_str());
    } else {
        std::fprintf(stderr, "orvane wol: no connection to %s (-v shows why)\n", address.c_str());
    }
    return kExitNoRoute;
}

int NoAnswer(const char* what) {
    std::fprintf(stderr, "orvane wol: no answer: %s\n", what);
    return kExitNoAnswer;
}

void PrintValue(const Options& options, const char* key, const std::string& value) {
    if (options.json) {
        Json::Value object(Json::objectValue);
        object[key] = JsonText(value);
        PrintJsonLine(stdout, object);
    } else {
        std::printf("%s\n", Shown(value).c_str());
    }
}

std::string StateText(int32_t state) {
    return state == 0 ? "off" : state == 1 ? "on" : std::to_string(state);
}

// The route the SDK chooses: the board's MCU, or MQTT on a v machine (which this command gives
// no MQTT settings, so there only the MAC, which comes from the local adapters, is answered).
int Request(const Options& options) {
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::seconds(options.timeoutSeconds);
    // Declared before the SDK object, which may call them until it is destroyed.
    Answer<int32_t> state;
    Answer<std::string> mac;
    Progress("waiting for the board MCU ...");
    const Sdk sdk = CreateSdk("wol", true);
    if (!sdk) {
        return kExitFailed;
    }
    if (options.action == "on" || options.action == "off") {
        const int32_t on = options.action == "on" ? 1 : 0;
        const Outcome outcome =
            Ask([&] { return orvane_sdk_set_wol_state(sdk.get(), on); }, deadline);
        if (outcome != Outcome::kAccepted) {
            return NotAccepted(options, outcome);
        }
        PrintValue(options, "requested", options.action);
        return kExitDone;
    }
    if (options.action == "state") {
        const Outcome outcome =
            Ask([&] { return orvane_sdk_get_wol_state(sdk.get(), &OnState, &state); }, deadline);
        if (outcome != Outcome::kAccepted) {
            return NotAccepted(options, outcome);
        }
        int32_t value = 0;
        if (!state.WaitUntil(deadline, value)) {
            return NoAnswer("the display did not answer in time");
        }
        if (value == -1) {
            return NoAnswer("the board's MCU timed out");
        }
        PrintValue(options, "state", StateText(value));
        return kExitDone;
    }
    const Outcome outcome =
        Ask([&] { return orvane_sdk_get_wol_mac(sdk.get(), &OnMac, &mac); }, deadline);
    if (outcome != Outcome::kAccepted) {
        return NotAccepted(options, outcome);
    }
    std::string text;
    if (!mac.WaitUntil(deadline, text)) {
        return NoAnswer("the display did not answer in time");
    }
    if (text.empty()) {
        return NoAnswer("the board's MCU timed out");
    }
    PrintValue(options, "mac", text);
    return kExitDone;
}

struct SessionCloser {
    void operator()(orvane_wol_session* session) const { orvane_wol_session_close(session); }
};

uint32_t MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

// The broker route alone: the same session the SDK keeps on a v machine.
int RequestOverMqtt(const Options& options) {
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::seconds(options.timeoutSeconds);
    Progress("connecting to %s ...", Shown(options.mqttAddress).c_str());
    orvane_wol_session* opened = nullptr;
    if (orvane_wol_session_open(options.mqttAddress.c_str(), options.deviceId.c_str(),
                                options.version.c_str(), &opened) != ORVANE_OK) {
        std::fprintf(stderr, "orvane wol: the SDK could not open a session (-v shows more)\n");
        return kExitFailed;
    }
    const std::unique_ptr<orvane_wol_session, SessionCloser> session(opened);
    // A failed attempt is retried by the session with growing pauses; the user hears of the
    // first one at once instead of after the whole time-out.
    for (WolRoute route = WolRouteNow(); route.broker != WolRoute::Broker::kConnected;
         route = WolRouteNow()) {
        if (route.broker == WolRoute::Broker::kRefused) {
            return NoConnection(options, true, route.reason);
        }
        if (SteadyClock::now() >= deadline) {
            return NoConnection(options, false, "");
        }
        AwaitWolRouteChange(kRetryPause);
    }
    if (options.action == "on" || options.action == "off") {
        const int32_t on = options.action == "on" ? 1 : 0;
        if (orvane_wol_session_set_state(session.get(), on, MillisecondsLeft(deadline)) !=
            ORVANE_OK) {
            return NoConnection(options, false, "");
        }
        PrintValue(options, "requested", options.action);
        return kExitDone;
    }
    Progress("waiting for the display's answer ...");
    int32_t state = 0;
    if (orvane_wol_session_get_state(session.get(), MillisecondsLeft(deadline), &state) !=
        ORVANE_OK) {
        return NoAnswer("the display did not answer in time");
    }
    PrintValue(options, "state", state == 1 ? "on" : "off");
    return kExitDone;
}

int RunWol(const Arguments& arguments) {
    Options options;
    const int usage = ReadOptions(arguments, options);
    if (usage != kExitDone) {
        return usage;
    }
    FollowWolRoute();
    const int code = options.mqttAddress.empty() ? Request(options) : RequestOverMqtt(options);
    StopFollowingWolRoute();
    return code;
}

const bool registered = RegisterCommand(
    {"wol",
     {"wol state|on|off|mac [--json] [--timeout SECONDS]",
      "wol state|on|off --mqtt ADDRESS --device-id ID --message-version V [--json] "
      "[--timeout SECONDS]"},
     "the display's Wake-on-LAN: read or switch it, or the MAC that wakes it",
     {{"json", 0, nullptr, "the answer as one JSON object"},
      {"timeout", 0, "SECONDS", "wait for a route and an answer (default 10)"},
      {"mqtt", 0, "ADDRESS",
       "the broker: HOST[:PORT] or [IPv6][:PORT], after tcp:// or mqtt://, or ssl:// or "
       "mqtts:// (TLS)"},
      {"device-id", 0, "ID", "the display's id in the topics (no + or #)"},
      {"message-version", 0, "V", "the version the requests carry (also --version=V)"}},
     "Without --mqtt the SDK chooses the route: the board's MCU, or MQTT on a v machine.\n"
     "With --mqtt the request goes to that broker directly, whatever this PC is.\n"
     "--version alone is the program's version, here as everywhere.\n"
     "Exit codes: 0 done, 2 wrong usage, 3 no route or no connection, 4 no answer in time,\n"
     "5 the SDK failed.",
     &RunWol});

}  // namespace
}  // namespace orvane_tool
