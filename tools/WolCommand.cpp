// orvane wol: switches and reads the display's Wake-on-LAN through the SDK's own routing, or
// over a given MQTT broker directly.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Command.h"
#include "Output.h"
#include "Sdk.h"

namespace orvane_tool {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kExitNoRoute = 3;
constexpr int kExitNoAnswer = 4;
// How often the route's state is read while waiting for it to change.
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// The longest device id the SDK takes (orvane_wol_session_open).
constexpr size_t kMaxDeviceIdBytes = 65514;
constexpr double kDefaultTimeout = 10;
// A millisecond at least: the session's waits count in milliseconds, and 0 would send nothing.
constexpr double kMinTimeout = 0.001;
constexpr double kMaxTimeout = 3600;

// The message's hint at -v, which -v itself needs no more.
std::string MoreWithVerbose(const char* what) {
    return Verbose() ? std::string() : std::string(" (-v shows ") + what + ")";
}

struct Options {
    std::string action;
    bool json = false;
    double timeoutSeconds = kDefaultTimeout;
    std::string mqttAddress;
    std::string deviceId;
    std::string version;
};

SteadyClock::time_point DeadlineOf(const Options& options) {
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(options.timeoutSeconds));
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
        // Plain decimals only: strtod alone would take " 5", "0x10" and "1e3" too. The program
        // never sets a locale, so the decimal point is '.' whatever the user's is.
        const bool decimal = !text.empty() &&
                             text.find_first_not_of("0123456789.") == std::string::npos &&
                             text.find('.') == text.rfind('.') && text != ".";
        char* end = nullptr;
        const double seconds = decimal ? std::strtod(text.c_str(), &end) : 0;
        if (!decimal || *end != '\0' || !std::isfinite(seconds) || seconds < kMinTimeout ||
            seconds > kMaxTimeout) {
            return UsageError("wol", "bad --timeout '" + Shown(text) +
                                         "': seconds from 0.001 to 3600, such as 10 or 0.5");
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
    // An empty address is no broker: without this the board's route would quietly be taken.
    if (given == 3 && options.mqttAddress.empty()) {
        return UsageError("wol", "--mqtt cannot be empty");
    }
    if (given == 3 && options.deviceId.empty()) {
        return UsageError("wol", "--device-id cannot be empty");
    }
    // The SDK refuses such an id as it refuses an address: told apart here, so that a refused
    // session names the address.
    if (given == 3 && (!IsUtf8(options.deviceId) || options.deviceId.size() > kMaxDeviceIdBytes)) {
        return UsageError("wol", "bad --device-id '" + Shown(options.deviceId) +
                                     "': UTF-8 text of at most 65514 bytes");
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

orvane_wol_route RouteOf(orvane_sdk* sdk) {
    orvane_wol_route route{};
    route.size = sizeof(route);
    if (orvane_sdk_get_wol_route(sdk, &route) != ORVANE_OK) {
        route.state = ORVANE_WOL_ROUTE_NONE;
    }
    return route;
}

// Asks until the SDK takes the request (the board MCU's link comes up in the background), the
// deadline passes, or the route tells that nothing will take it.
template <class Request>
Outcome Ask(orvane_sdk* sdk, Request request, SteadyClock::time_point deadline) {
    for (;;) {
        const orvane_status status = request();
        if (status == ORVANE_OK) {
            return Outcome::kAccepted;
        }
        if (status != ORVANE_ERROR_NOT_ACCEPTED) {
            return Outcome::kFailed;
        }
        const orvane_wol_route route = RouteOf(sdk);
        // A v machine (this command gives it no broker), or no board route at all.
        if (route.v_machine != 0 || route.state == ORVANE_WOL_ROUTE_NONE) {
            return Outcome::kVMachine;
        }
        // Once the link has failed to start, nothing will take a request until a board is
        // plugged in.
        if (route.state == ORVANE_WOL_ROUTE_BOARD_FAILED) {
            return Outcome::kBoardFailed;
        }
        if (SteadyClock::now() + kRetryPause >= deadline) {
            return Outcome::kTimedOut;
        }
        std::this_thread::sleep_for(kRetryPause);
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
            return NoRoute(("no board MCU could be opened and this PC is not a v machine" +
                            MoreWithVerbose("more"))
                               .c_str());
        case Outcome::kFailed:
            std::fprintf(stderr, "orvane wol: the SDK failed%s\n", MoreWithVerbose("more").c_str());
            return kExitFailed;
        default:
            std::fprintf(stderr,
                         "orvane wol: nothing took the request within %g s: the board MCU's "
                         "link did not come up%s\n",
                         options.timeoutSeconds, MoreWithVerbose("more").c_str());
            return kExitNoRoute;
    }
}

int NoConnection(const Options& options, bool refused, const std::string& reason) {
    const std::string address = Shown(options.mqttAddress);
    if (!refused) {
        std::fprintf(stderr, "orvane wol: no connection to %s within %g s\n", address.c_str(),
                     options.timeoutSeconds);
    } else if (!reason.empty()) {
        std::fprintf(stderr, "orvane wol: no connection to %s: %s\n", address.c_str(),
                     Shown(reason).c_str());
    } else {
        std::fprintf(stderr, "orvane wol: no connection to %s%s\n", address.c_str(),
                     MoreWithVerbose("why").c_str());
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
    const SteadyClock::time_point deadline = DeadlineOf(options);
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
        const Outcome outcome = Ask(
            sdk.get(), [&] { return orvane_sdk_set_wol_state(sdk.get(), on); }, deadline);
        if (outcome != Outcome::kAccepted) {
            return NotAccepted(options, outcome);
        }
        PrintValue(options, "requested", options.action);
        return kExitDone;
    }
    if (options.action == "state") {
        const Outcome outcome = Ask(
            sdk.get(), [&] { return orvane_sdk_get_wol_state(sdk.get(), &OnState, &state); },
            deadline);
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
    const Outcome outcome = Ask(
        sdk.get(), [&] { return orvane_sdk_get_wol_mac(sdk.get(), &OnMac, &mac); }, deadline);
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
    const SteadyClock::time_point deadline = DeadlineOf(options);
    // Before the session starts: its log lines (-v) may follow at once.
    Progress("connecting to %s ...", Shown(options.mqttAddress).c_str());
    orvane_wol_session* opened = nullptr;
    const orvane_status status = orvane_wol_session_open(
        options.mqttAddress.c_str(), options.deviceId.c_str(), options.version.c_str(), &opened);
    if (status == ORVANE_ERROR_INVALID_ARGUMENT) {
        // The device id passed the same test above: the address is what the SDK refused.
        return UsageError("wol", "bad --mqtt '" + Shown(options.mqttAddress) +
                                     "': not a broker address: [tcp://|mqtt://|ssl://|mqtts://]"
                                     "HOST[:PORT], an IPv6 host in brackets: [::1]:1883");
    }
    if (status != ORVANE_OK) {
        std::fprintf(stderr, "orvane wol: the SDK could not open a session%s\n",
                     MoreWithVerbose("more").c_str());
        return kExitFailed;
    }
    const std::unique_ptr<orvane_wol_session, SessionCloser> session(opened);
    // A failed attempt is retried by the session with growing pauses; the user hears of the
    // first one at once instead of after the whole time-out.
    for (;;) {
        orvane_wol_route route{};
        route.size = sizeof(route);
        if (orvane_wol_session_get_route(session.get(), &route) != ORVANE_OK) {
            std::fprintf(stderr, "orvane wol: the SDK failed%s\n", MoreWithVerbose("more").c_str());
            return kExitFailed;
        }
        if (route.state == ORVANE_WOL_ROUTE_BROKER_CONNECTED) {
            break;
        }
        if (route.state == ORVANE_WOL_ROUTE_BROKER_REFUSED) {
            return NoConnection(options, true, route.reason);
        }
        if (SteadyClock::now() >= deadline) {
            return NoConnection(options, false, "");
        }
        std::this_thread::sleep_for(kRetryPause);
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
    return arguments.Has("mqtt") ? RequestOverMqtt(options) : Request(options);
}

const bool registered = RegisterCommand(
    {"wol",
     {"wol state|on|off|mac [--json] [--timeout SECONDS]",
      "wol state|on|off --mqtt ADDRESS --device-id ID --message-version V [--json] "
      "[--timeout SECONDS]"},
     "the display's Wake-on-LAN: read or switch it, or the MAC that wakes it",
     {{"json", 0, nullptr, "the answer as one JSON object"},
      {"timeout", 0, "SECONDS", "wait for a route and an answer (default 10; fractions too: 0.5)"},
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
