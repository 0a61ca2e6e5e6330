// A user's program on the installed library, one process per measured client. Built by
// scripts/bench against the installed headers and library (pkg-config), and by the bench's CMake
// targets against the library target, so that it stays warning-free in the presets.
//   SdkClient class IFACE   the C++ class (OrvaneSDK.h) with a network callback
//   SdkClient c IFACE       the C interface (orvane.h) with a network callback
// Both print "ready" once the object exists, then one line per callback:
//   "<monotonic ns> <process cpu ns> <IFACE's ip, or - when IFACE is not listed or has none>"
// written after the callback's work is done, as the callback's last act. A byte 'a' on stdin
// prints "<monotonic ns> <process cpu ns> allocs=<n>" (the count of the preloaded counter, 0
// without it); end of stdin ends the program.
//   SdkClient wol-c ADDRESS DEVICE BATCHES PER_BATCH
//   SdkClient wol-class ADDRESS DEVICE BATCHES PER_BATCH
// time Wake-on-LAN state round trips through orvane_wol_session_* or through the class on a v
// machine: "<batch> <µs per trip>" per batch.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "OrvaneSDK.h"
#include "orvane.h"

namespace {

int64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string g_iface;

// The line is formatted into a stack buffer and written with one call: no allocation, no stdio
// lock, nothing that outlives the callback.
void Report(const char* tag) {
    const int64_t cpu = ClockNs(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t at = ClockNs(CLOCK_MONOTONIC);
    char line[160];
    const int n = std::snprintf(line, sizeof(line), "%lld %lld %s\n", static_cast<long long>(at),
                                static_cast<long long>(cpu), tag);
    if (n > 0 && write(STDOUT_FILENO, line, static_cast<size_t>(n)) < 0) {
        _exit(1);
    }
}

long Allocations() {
    using Count = long (*)();
    const auto count = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "orvane_bench_allocations"));
    return count != nullptr ? count() : 0;
}

int Serve() {
    Report("ready");
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
        if (c == 'a') {
            const std::string tag = "allocs=" + std::to_string(Allocations());
            Report(tag.c_str());
        }
    }
    return 0;
}

int WatchClass() {
    OrvaneSDK sdk(
        [](const std::list<NetworkInfo>& networks) {
            const char* ip = "-";
            for (const NetworkInfo& info : networks) {
                if (info.adapterName == g_iface && !info.ip.empty()) {
                    ip = info.ip.c_str();
                }
            }
            Report(ip);
        },
        false);
    return Serve();
}

void ORVANE_CALL OnNetworks(void*, const orvane_network_list* networks) {
    const char* ip = "-";
    const size_t count = orvane_network_list_count(networks);
    for (size_t i = 0; i < count; ++i) {
        orvane_network record{};
        record.size = sizeof(record);
        if (orvane_network_list_get(networks, i, &record) == ORVANE_OK &&
            g_iface == record.adapter_name && record.ip != nullptr && record.ip[0] != '\0') {
            ip = record.ip;
        }
    }
    Report(ip);
}

int WatchC() {
    orvane_sdk* sdk = nullptr;
    if (orvane_sdk_create(0, &OnNetworks, nullptr, &sdk) != ORVANE_OK) {
        return 1;
    }
    const int status = Serve();
    orvane_sdk_destroy(sdk);
    return status;
}

// One answer at a time, from the class's callback thread to the measuring one.
class Answer {
public:
    void Arrived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_cv.notify_one();
    }
    bool Await(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

template <typename Trip>
int TimeBatches(int batches, int perBatch, const Trip& trip) {
    // The first trip waits for the connection: it is not timed.
    if (!trip()) {
        std::fprintf(stderr, "wol: no answer to the first request\n");
        return 1;
    }
    for (int b = 0; b < batches; ++b) {
        const int64_t start = ClockNs(CLOCK_MONOTONIC);
        for (int i = 0; i < perBatch; ++i) {
            if (!trip()) {
                std::fprintf(stderr, "wol: a request went unanswered\n");
                return 1;
            }
        }
        std::printf("%d %.1f\n", b, (ClockNs(CLOCK_MONOTONIC) - start) / 1e3 / perBatch);
        std::fflush(stdout);
    }
    return 0;
}

int WolC(const char* address, const char* device, int batches, int perBatch) {
    orvane_wol_session* session = nullptr;
    if (orvane_wol_session_open(address, device, "1.0", &session) != ORVANE_OK) {
        return 1;
    }
    const int status = TimeBatches(batches, perBatch, [&] {
        int32_t state = -1;
        return orvane_wol_session_get_state(session, 5000, &state) == ORVANE_OK && state >= 0;
    });
    orvane_wol_session_close(session);
    return status;
}

int WolClass(const char* address, const char* device, int batches, int perBatch) {
    OrvaneSDK sdk(false);
    sdk.SetMQTTParam(device, "1.0", address);
    Answer answer;
    int asked = 0;
    const auto callback = [&](const int& state) {
        if (state >= 0) {
            answer.Arrived();
        }
    };
    return TimeBatches(batches, perBatch, [&] {
        // The first request may come before the connection: ask again until one is answered.
        if (asked == 0) {
            for (int tries = 0; tries < 100; ++tries) {
                if (sdk.GetWakeOnLanState(callback)) {
                    asked = 1;
                    return answer.Await(1);
                }
                usleep(50000);
            }
            return false;
        }
        return sdk.GetWakeOnLanState(callback) && answer.Await(++asked);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "class" || mode == "c") && argc == 3) {
        g_iface = argv[2];
        return mode == "class" ? WatchClass() : WatchC();
    }
    if ((mode == "wol-c" || mode == "wol-class") && argc == 6) {
        const int batches = std::max(1, std::atoi(argv[4]));
        const int perBatch = std::max(1, std::atoi(argv[5]));
        return mode == "wol-c" ? WolC(argv[2], argv[3], batches, perBatch)
                               : WolClass(argv[2], argv[3], batches, perBatch);
    }
    std::fprintf(stderr,
                 "usage: %s class|c IFACE | wol-c|wol-class ADDRESS DEVICE BATCHES PER_BATCH\n",
                 argv[0]);
    return 2;
}
