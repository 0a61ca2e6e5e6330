/*
 * Turns each callback of the MCU link into one text and appends it to a process-wide list that
 * tests read or wait on. The recording functions all end in Record, which stores the text, wakes
 * waiters and then runs the hook. The constructor and FillSlots hand out the same functions, so an
 * answer reads the same by either route.
 */
#include "support/McuCallRecorder.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "mcu/McuAnswerSlots.h"
#include "mcu/McuHandlerWrap.h"

namespace testing_support {

namespace {

// The link takes plain function pointers, so what they record is process-wide.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<std::string> g_calls;
std::function<void(const std::string&)> g_afterEachCall;

// Copies exactly length characters, so data needs no terminator; the length is written even when
// data is null.
std::string Text(const char* data, int length) {
    return (data == nullptr ? std::string("<null>") : std::string(data, length)) + "/" +
           std::to_string(length);
}

// A plain function pointer carries no state, so the label is a template argument and each label
// gets its own function: Flag<kBoard>(true) records "board:1".
template <const char* Kind>
void Flag(bool value) {
    McuCallRecorder::Record(std::string(Kind) + ":" + (value ? "1" : "0"));
}
template <const char* Kind>
void Value(int value) {
    McuCallRecorder::Record(std::string(Kind) + ":" + std::to_string(value));
}
template <const char* Kind>
void TextAnswer(const char* data, int length) {
    McuCallRecorder::Record(std::string(Kind) + ":" + Text(data, length));
}
void ListAnswer(const char* data, int length, char delimiter) {
    McuCallRecorder::Record("mac:" + Text(data, length) + "/" + delimiter);
}

// Named arrays, because a string literal cannot be a template argument.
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
    // Done before the callbacks go in, so no answer delivered through them is wiped.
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
    // The hook is global and would otherwise stay in place for the next recorder.
    AfterEachCall(nullptr);
}

void McuCallRecorder::FillSlots(McuAnswerSlots& slots) const {
    slots.boardName = &Flag<kBoard>;
    slots.ip = &TextAnswer<kIp>;
    slots.ssid = &TextAnswer<kSsid>;
    slots.macList = &ListAnswer;
    slots.networkType = &Value<kType>;
    slots.networkState = &Value<kState>;
    slots.wolState = &Value<kWolState>;
    slots.wolMac = &TextAnswer<kWolMac>;
}

void McuCallRecorder::AfterEachCall(std::function<void(const std::string& call)> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_afterEachCall = std::move(hook);
}

void McuCallRecorder::Record(const std::string& call) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.push_back(call);
        // Copied so that it can run after the lock is released; a hook that uses Calls, Clear or
        // AfterEachCall would otherwise deadlock on g_mutex.
        hook = g_afterEachCall;
        // Under the lock: a waiter that saw the call may end the process and with it g_changed.
        g_changed.notify_all();
    }
    if (hook) {
        hook(call);
    }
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
    // Counts everything since the last Clear, so calls that came before the wait count too; false
    // means the limit passed with fewer than n.
    return g_changed.wait_for(lock, limit, [n] { return g_calls.size() >= n; });
}

}  // namespace testing_support
