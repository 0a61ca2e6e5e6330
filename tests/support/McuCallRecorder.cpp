#include "support/McuCallRecorder.h"

#include <condition_variable>
#include <mutex>

#include "mcu/McuHandlerWrap.h"

namespace testing_support {

namespace {

// The wrapper takes plain function pointers, so what they record is process-wide.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<std::string> g_calls;

void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(call);
    g_changed.notify_all();
}

std::string Text(const char* data, int length) {
    return (data == nullptr ? std::string("<null>") : std::string(data, length)) + "/" +
           std::to_string(length);
}

template <const char* Kind>
void Flag(bool value) {
    Record(std::string(Kind) + ":" + (value ? "1" : "0"));
}
template <const char* Kind>
void Value(int value) {
    Record(std::string(Kind) + ":" + std::to_string(value));
}
template <const char* Kind>
void TextAnswer(const char* data, int length) {
    Record(std::string(Kind) + ":" + Text(data, length));
}
void ListAnswer(const char* data, int length, char delimiter) {
    Record("mac:" + Text(data, length) + "/" + delimiter);
}

constexpr char kStartup[] = "startup";
constexpr char kBoard[] = "board";
constexpr char kIp[] = "ip";
constexpr char kSsid[] = "ssid";
constexpr char kType[] = "type";
constexpr char kState[] = "state";
constexpr char kWolState[] = "wolState";
constexpr char kWolMac[] = "wolMac";

}  // namespace

McuCallRecorder::McuCallRecorder() {
    Clear();
    McuServiceCallbacks callbacks;
    callbacks.startup = &Flag<kStartup>;
    callbacks.boardCheck = &Flag<kBoard>;
    callbacks.ip = &TextAnswer<kIp>;
    callbacks.ssid = &TextAnswer<kSsid>;
    callbacks.mac = &ListAnswer;
    callbacks.networkType = &Value<kType>;
    callbacks.networkState = &Value<kState>;
    callbacks.wolState = &Value<kWolState>;
    callbacks.wolMac = &TextAnswer<kWolMac>;
    McuSetServiceCallbacks(callbacks);
}

McuCallRecorder::~McuCallRecorder() {
    McuSetServiceCallbacks(McuServiceCallbacks());
}

std::vector<std::string> McuCallRecorder::Calls() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

void McuCallRecorder::Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
}

bool McuCallRecorder::WaitForCalls(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, limit, [n] { return g_calls.size() >= n; });
}

}  // namespace testing_support
