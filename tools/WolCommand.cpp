// orvane wol: switches and reads the display's Wake-on-LAN through the SDK's own routing, or
// over a given MQTT broker directly.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Command.h"
#include "OrvaneSDK.h"
#include "Output.h"
#include "mqtt/MQTTServerAddress.h"
#include "mqtt/MQTTWolClient.h"
#include "network/DeviceInfoHelper.h"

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

// Checks the command line; a usage error's exit code, or kExitDone.
int ReadOptions(const Arguments& arguments, Options& options) {
    const std::vector<std::string>& operands = arguments.Operands();
    if (operands.empty()) {
        return UsageError("wol", "an action is needed: state, on, off or mac");
    }
    options.action = operands[0];
    if (options.action != "state" && options.action != "on" && options.action != "off" &&
        options.action != "mac") {
        return UsageError("wol", "unknown action '" + PrintableCell(options.action) +
                                     "' (state, on, off or mac)");
    }
    if (operands.size() > 1) {
        return UsageError("wol", "unexpected argument '" + PrintableCell(operands[1]) + "'");
    }
    options.json = arguments.Has("json");
    if (arguments.Has("timeout")) {
        const std::string text = arguments.Value("timeout");
        char* end = nullptr;
        const long seconds = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || seconds < 1 || seconds > kMaxTimeout) {
            return UsageError(
                "wol", "bad --timeout '" + PrintableCell(text) + "': whole seconds from 1 to 3600");
        }
        options.timeoutSeconds = seconds;
    }
    const int given = arguments.Has("mqtt") + arguments.Has("device-id") + arguments.Has("version");
    if (given != 0 && given != 3) {
        return UsageError("wol", "--mqtt, --device-id and --version go together");
    }
    options.mqttAddress = arguments.Value("mqtt");
    options.deviceId = arguments.Value("device-id");
    options.version = arguments.Value("version");
    MQTT::ServerAddress address;
    if (given == 3 && !MQTT::ParseServerAddress(options.mqttAddress, address)) {
        return UsageError("wol", "bad --mqtt '" + PrintableCell(options.mqttAddress) +
                                     "': HOST, HOST:PORT, or tcp://, mqtt://, ssl:// or mqtts:// "
                                     "followed by HOST[:PORT]");
    }
    if (given == 3 && options.deviceId.empty()) {
        return UsageError("wol", "--device-id cannot be empty");
    }
    // The id is a level of the request and response topics; the MQTT wildcards cannot stand in
    // a topic one publishes to, and the library would refuse every request without a word.
    if (options.deviceId.find_first_of("+#") != std::string::npos) {
        return UsageError("wol", "bad --device-id '" + PrintableCell(options.deviceId) +
                                     "': an MQTT topic cannot hold '+' or '#'");
    }
    if (given == 3 && options.action == "mac") {
        return UsageError("wol",
                          "mac has no MQTT meaning: a v machine's wake-up MAC is its outer network "
                          "card's (run 'orvane wol mac' on it)");
    }
    return kExitDone;
}

// The few facts the SDK reports only through its log lines: whether the board MCU's link came
// up at start, and whether an MQTT connection attempt failed. The lines still reach standard
// error with -v.
class SdkEvents {
public:
    enum State { kUnknown, kYes, kNo };

    static SdkEvents& Instance() {
        static SdkEvents events;
        return events;
    }
    void Install() { SetOrvaneSDKLogCallback(&OnLogLine); }

    State McuStarted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mcuStarted;
    }
    bool MqttConnectFailed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mqttConnectFailed;
    }
    // Waits for the pause or for the next of these facts, whichever comes first.
    void Pause(std::chrono::milliseconds pause) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned seen = m_events;
        m_changed.wait_for(lock, pause, [&] { return m_events != seen; });
    }

private:
    static void OnLogLine(const char* file, int line, const char* function, int level,
                          const char* message) {
        if (Verbose()) {
            ShowLogLine(file, line, function, level, message);
        }
        Instance().Note(function, message);
    }
    void Note(const char* function, const char* message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::strcmp(function, "McuStartupCB") == 0) {
            // "McuStartupCB: 1" or "McuStartupCB: 0", the start-up's outcome.
            const char* outcome = std::strrchr(message, ' ');
            m_mcuStarted = outcome != nullptr && std::strcmp(outcome, " 1") == 0 ? kYes : kNo;
        } else if (std::strcmp(function, "MQTTWolClient::OnConnectTimeoutCallback") == 0) {
            m_mqttConnectFailed = true;
        } else {
            return;
        }
        ++m_events;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_events = 0;
    State m_mcuStarted = kUnknown;
    bool m_mqttConnectFailed = false;
};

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

enum class Outcome { kAccepted, kNoRoute, kTimedOut };

// Asks until the SDK accepts (the MCU link and the MQTT session come up in the background), the
// deadline passes, or noRoute tells that nothing will ever take the request.
template <class Request, class NoRoute>
Outcome Ask(Request request, NoRoute noRoute, SteadyClock::time_point deadline) {
    while (!request()) {
        if (noRoute()) {
            return Outcome::kNoRoute;
        }
        if (SteadyClock::now() + kRetryPause >= deadline) {
            return Outcome::kTimedOut;
        }
        SdkEvents::Instance().Pause(kRetryPause);
    }
    return Outcome::kAccepted;
}

int NoRoute(const char* why) {
    std::fprintf(stderr, "orvane wol: no route: %s\n", why);
    return kExitNoRoute;
}

int NotAccepted(const Options& options, Outcome outcome) {
    if (outcome == Outcome::kNoRoute) {
        return NoRoute(
            "no board MCU could be opened and this PC is not a v machine (-v shows more)");
    }
    std::fprintf(stderr,
                 "orvane wol: nothing took the request within %ld s: the board MCU's link did "
                 "not come up (-v shows more)\n",
                 options.timeoutSeconds);
    return kExitNoRoute;
}

int NoConnection(const Options& options, Outcome outcome) {
    if (outcome == Outcome::kNoRoute) {
        std::fprintf(stderr, "orvane wol: no connection to %s (-v shows why)\n",
                     PrintableCell(options.mqttAddress).c_str());
    } else {
        std::fprintf(stderr, "orvane wol: no connection to %s within %ld s\n",
                     PrintableCell(options.mqttAddress).c_str(), options.timeoutSeconds);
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
        std::printf("%s\n", PrintableCell(value).c_str());
    }
}

std::string StateText(int state) {
    return state == 0 ? "off" : state == 1 ? "on" : std::to_string(state);
}

int Request(const Options& options) {
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::seconds(options.timeoutSeconds);
    // The SDK takes the MQTT route on a v machine, and this route gives it no MQTT settings:
    // only the MAC, which comes from the local adapters there, can be answered.
    const bool vMachine = DeviceInfoHelper::IsVMachine();
    if (vMachine && options.action != "mac") {
        return NoRoute(
            "this PC is a v machine, whose Wake-on-LAN goes over MQTT: give --mqtt ADDRESS "
            "--device-id ID --version V");
    }
    // Elsewhere the board MCU carries the request; once its link has failed to start, nothing
    // will until a board is plugged in.
    auto noRoute = [vMachine] {
        return !vMachine && SdkEvents::Instance().McuStarted() == SdkEvents::kNo;
    };
    Progress("waiting for the board MCU ...");
    OrvaneSDK sdk(true);

    if (options.action == "on" || options.action == "off") {
        const bool on = options.action == "on";
        const Outcome outcome = Ask([&] { return sdk.SetWakeOnLanState(on); }, noRoute, deadline);
        if (outcome != Outcome::kAccepted) {
            return NotAccepted(options, outcome);
        }
        PrintValue(options, "requested", options.action);
        return kExitDone;
    }
    // Shared with the callbacks: the SDK may keep a callback, and call it, until it is gone.
    if (options.action == "state") {
        const auto answer = std::make_shared<Answer<int>>();
        const Outcome outcome = Ask(
            [&] {
                return sdk.GetWakeOnLanState(
                    [answer](const int& state) { answer->Deliver(state); });
            },
            noRoute, deadline);
        if (outcome != Outcome::kAccepted) {
            return NotAccepted(options, outcome);
        }
        int state = 0;
        if (!answer->WaitUntil(deadline, state)) {
            return NoAnswer("the display did not answer in time");
        }
        if (state == -1) {
            return NoAnswer("the board's MCU timed out");
        }
        PrintValue(options, "state", StateText(state));
        return kExitDone;
    }
    const auto answer = std::make_shared<Answer<std::string>>();
    const Outcome outcome = Ask(
        [&] {
            return sdk.GetWakeOnLanMac([answer](const std::string& mac) { answer->Deliver(mac); });
        },
        noRoute, deadline);
    if (outcome != Outcome::kAccepted) {
        return NotAccepted(options, outcome);
    }
    std::string mac;
    if (!answer->WaitUntil(deadline, mac)) {
        return NoAnswer("the display did not answer in time");
    }
    if (mac.empty()) {
        return NoAnswer("the board's MCU timed out");
    }
    PrintValue(options, "mac", mac);
    return kExitDone;
}

// The broker route alone: the same session the SDK keeps on a v machine.
int RequestOverMqtt(const Options& options) {
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::seconds(options.timeoutSeconds);
    Progress("connecting to %s ...", PrintableCell(options.mqttAddress).c_str());
    // A failed attempt is retried by the session with growing pauses; the user hears of the
    // first one at once instead of after the whole time-out.
    auto noRoute = [] { return SdkEvents::Instance().MqttConnectFailed(); };
    // Shared with the callback: the session may still deliver while it is being destroyed.
    const auto answer = std::make_shared<Answer<int>>();
    MQTTWolClient client(options.deviceId, options.version, options.mqttAddress);
    if (options.action == "on" || options.action == "off") {
        const bool on = options.action == "on";
        const Outcome outcome =
            Ask([&] { return client.SetWakeOnLanState(on); }, noRoute, deadline);
        if (outcome != Outcome::kAccepted) {
            return NoConnection(options, outcome);
        }
        PrintValue(options, "requested", options.action);
        return kExitDone;
    }
    const Outcome outcome = Ask(
        [&] {
            return client.GetWakeOnLanState([answer](const int& state) { answer->Deliver(state); });
        },
        noRoute, deadline);
    if (outcome != Outcome::kAccepted) {
        return NoConnection(options, outcome);
    }
    Progress("waiting for the display's answer ...");
    int state = 0;
    if (!answer->WaitUntil(deadline, state)) {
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
    SdkEvents::Instance().Install();
    const int code = options.mqttAddress.empty() ? Request(options) : RequestOverMqtt(options);
    // The link's threads are joined at exit, after this program's statics are gone: their last
    // lines must find no callback of ours.
    SetOrvaneSDKLogCallback(nullptr);
    return code;
}

const bool registered = RegisterCommand(
    {"wol",
     {"wol state|on|off|mac [--json] [--timeout SECONDS]",
      "wol state|on|off --mqtt ADDRESS --device-id ID --version V [--json] [--timeout SECONDS]"},
     "the display's Wake-on-LAN: read or switch it, or the MAC that wakes it",
     {{"json", 0, nullptr, "the answer as one JSON object"},
      {"timeout", 0, "SECONDS", "wait for a route and an answer (default 10)"},
      {"mqtt", 0, "ADDRESS",
       "the broker: HOST[:PORT], tcp:// or mqtt://, ssl:// or mqtts:// (TLS)"},
      {"device-id", 0, "ID", "the display's id in the topics (no + or #)"},
      {"version", 0, "V", "the version the requests carry"}},
     "Without --mqtt the SDK chooses the route: the board's MCU, or MQTT on a v machine.\n"
     "With --mqtt the request goes to that broker directly, whatever this PC is.\n"
     "Exit codes: 0 done, 2 wrong usage, 3 no route or no connection, 4 no answer in time.",
     &RunWol});

}  // namespace
}  // namespace orvane_tool
