#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "Command.h"
#include "NetworksCommand.h"
#include "Output.h"

namespace orvane_tool {
namespace {

#ifdef _WIN32
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

void CatchInterrupts() {
    std::signal(SIGINT, &OnInterrupt);
    std::signal(SIGTERM, &OnInterrupt);
}

// The console's handler can only set a flag, so the flag is looked at a few times a second.
void WaitForInterrupt() {
    while (g_interrupted == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
#else
// Blocked before the SDK starts its threads (they inherit the mask), so the interrupt stays
// pending for this thread alone and is taken synchronously: no handler races the SDK.
sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void CatchInterrupts() {
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForInterrupt() {
    const sigset_t set = InterruptSignals();
    int signal = 0;
    sigwait(&set, &signal);
}
#endif

// Changes arrive on the SDK's monitor thread with its data lock held; they are queued there and
// printed here, so printing never holds up the SDK. Nothing wakes the printer but a change or
// the interrupt, so watching costs no CPU while nothing happens.
class ChangeQueue {
public:
    void Push(const std::list<NetworkInfo>& networks) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes.push_back(networks);
        m_cv.notify_one();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_cv.notify_one();
    }
    // False once stopped.
    bool Pop(std::list<NetworkInfo>& networks) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_stopped || !m_changes.empty(); });
        if (m_stopped) {
            return false;
        }
        networks = m_changes.front();
        m_changes.pop_front();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::list<NetworkInfo>> m_changes;
    bool m_stopped = false;
};

// What one moment of the watch prints: the table under a local time stamp, or one JSON object
// (with the time in UTC) per line for scripts that follow the stream.
void PrintSnapshot(bool json, const char* event, const std::list<NetworkInfo>& networks) {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    if (json) {
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
        Json::Value line(Json::objectValue);
        line["event"] = event;
        line["time"] = stamp;
        line["networks"] = NetworksJson(networks);
        PrintJsonLine(stdout, line);
        return;
    }
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::printf("%s %s:\n", stamp, event);
    PrintNetworkTable(stdout, networks);
    std::fflush(stdout);
}

int RunWatch(const Arguments& arguments) {
    if (!arguments.Operands().empty()) {
        return UsageError("watch", "unexpected argument '" + arguments.Operands()[0] + "'");
    }
    const bool json = arguments.Has("json");
    CatchInterrupts();

    ChangeQueue changes;
    std::thread interrupt([&changes] {
        WaitForInterrupt();
        changes.Stop();
    });
    {
        OrvaneSDK sdk(arguments.Has("service"));
        sdk.RegisterNetworkNotify(
            [&changes](const std::list<NetworkInfo>& networks) { changes.Push(networks); });
        PrintSnapshot(json, "networks", sdk.GetNetworkInfos());
        std::list<NetworkInfo> networks;
        while (changes.Pop(networks)) {
            PrintSnapshot(json, "changed", networks);
        }
        sdk.RegisterNetworkNotify(nullptr);
    }
    interrupt.join();
    return kExitDone;
}

const bool registered = RegisterCommand(
    {"watch",
     {"watch [--json] [--service]"},
     "the adapter list, then every change the SDK reports, until Ctrl-C",
     {{"json", 0, nullptr, "one JSON object per line (see below), not tables"},
      {"service", 0, nullptr, "also run the board network service"}},
     "With --json each line is {\"event\": \"networks\" (the first) or \"changed\", \"time\":\n"
     "UTC in ISO 8601, \"networks\": the records as 'orvane networks --json' prints them}.\n"
     "--service folds the display board's own network into the list.",
     &RunWatch});

}  // namespace
}  // namespace orvane_tool
