// orvane watch: the adapter list, then the list again at every change, until interrupted or
// until nobody reads the output any more.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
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

// Waits for Ctrl-C or SIGTERM. A closed output shows only when a line cannot be written.
class EndWatch {
public:
    EndWatch() {
        std::signal(SIGINT, &OnInterrupt);
        std::signal(SIGTERM, &OnInterrupt);
    }
    // The console's handler can only set a flag, so the flag is looked at a few times a second.
    void Wait() {
        while (g_interrupted == 0 && !m_cancelled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void Cancel() { m_cancelled = true; }

private:
    std::atomic<bool> m_cancelled{false};
};
#else
// Waits for SIGINT or SIGTERM, or for the reader of standard output to go away: a pipe whose
// reading end is closed reports an error to poll at once, so `watch | head -1` ends right after
// the line head wanted, not at the next change. The signals are blocked before the SDK starts
// its threads (they inherit the mask), so they stay pending for the signal descriptor alone: no
// handler races the SDK.
class EndWatch {
public:
    EndWatch() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        m_signals = signalfd(-1, &set, SFD_CLOEXEC);
        if (pipe2(m_wake, O_CLOEXEC) != 0) {
            m_wake[0] = m_wake[1] = -1;
        }
        // A line written after all is refused with EPIPE instead of ending the process by a
        // signal in the middle of the SDK's work.
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~EndWatch() {
        for (const int fd : {m_signals, m_wake[0], m_wake[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    void Wait() {
        // No events asked of standard output: only its error or hang-up wakes the poll.
        pollfd fds[] = {{m_signals, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        while (poll(fds, 3, -1) < 0 && errno == EINTR) {
        }
    }
    void Cancel() {
        const char byte = 0;
        if (m_wake[1] >= 0 && write(m_wake[1], &byte, 1) < 0) {
            // The pipe is ours and empty; nothing to do if even that fails.
        }
    }

private:
    int m_signals = -1;
    int m_wake[2] = {-1, -1};
};
#endif

// Changes arrive on the SDK's monitor thread; they are queued there and printed here, so
// printing never holds up the SDK. Nothing wakes the printer but a change or the end, so
// watching costs no CPU while nothing happens.
class ChangeQueue {
public:
    void Push(Networks networks) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes.push_back(std::move(networks));
        m_cv.notify_one();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_cv.notify_one();
    }
    // False once stopped.
    bool Pop(Networks& networks) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_stopped || !m_changes.empty(); });
        if (m_stopped) {
            return false;
        }
        networks = std::move(m_changes.front());
        m_changes.pop_front();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Networks> m_changes;
    bool m_stopped = false;
};

void OnChange(void* user, const orvane_network_list* networks) {
    static_cast<ChangeQueue*>(user)->Push(orvane::NetworkUtils::ReadAll(networks));
}

// What one moment of the watch prints: the table under a local time stamp, or one JSON object
// (with the time in UTC) per line for scripts that follow the stream. False when the output is
// gone.
bool PrintSnapshot(bool json, const char* event, const Networks& networks) {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    if (json) {
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
        Json::Value line(Json::objectValue);
        line["event"] = event;
        line["time"] = stamp;
        line["networks"] = NetworksJson(networks);
        return PrintJsonLine(stdout, line);
    }
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::printf("%s %s:\n", stamp, event);
    PrintNetworkTable(stdout, networks);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

int RunWatch(const Arguments& arguments) {
    if (!arguments.Operands().empty()) {
        return UsageError("watch", "unexpected argument '" + Shown(arguments.Operands()[0]) + "'");
    }
    const bool json = arguments.Has("json");
    EndWatch end;
    ChangeQueue changes;
    std::thread ender([&changes, &end] {
        end.Wait();
        changes.Stop();
    });
    int code = kExitDone;
    {
        const Sdk sdk = CreateSdk("watch", arguments.Has("service"), &OnChange, &changes);
        Networks networks;
        if (!sdk || !CurrentNetworks("watch", sdk.get(), networks)) {
            code = kExitFailed;
        } else if (PrintSnapshot(json, "networks", networks)) {
            while (changes.Pop(networks) && PrintSnapshot(json, "changed", networks)) {
            }
        }
        // The SDK object goes first: no change is queued after this.
    }
    end.Cancel();
    ender.join();
    return code;
}

const bool registered = RegisterCommand(
    {"watch",
     {"watch [--json] [--service]"},
     "the adapter list, then every change the SDK reports, until Ctrl-C",
     {{"json", 0, nullptr, "one JSON object per line (see below), not tables"},
      {"service", 0, nullptr, "also run the board network service"}},
     "With --json each line is {\"event\": \"networks\" (the first) or \"changed\", \"time\":\n"
     "UTC in ISO 8601, \"networks\": the records as 'orvane networks --json' prints them}.\n"
     "--service folds the display board's own network into the list.\n"
     "The watch ends at once, with exit code 0, when its output is closed (watch | head -1).",
     &RunWatch});

}  // namespace
}  // namespace orvane_tool
