// GLib's network monitor: one line per "network-changed" ("<monotonic ns> <process cpu ns>
// changed"), the first "ready"; end of stdin ends it. Built by scripts/bench on its own, against
// libglib2.0-dev.
#include <gio/gio.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <thread>

namespace {
int64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
void Report(const char* tag) {
    const int64_t cpu = ClockNs(CLOCK_PROCESS_CPUTIME_ID);
    std::printf("%lld %lld %s\n", static_cast<long long>(ClockNs(CLOCK_MONOTONIC)),
                static_cast<long long>(cpu), tag);
    std::fflush(stdout);
}
void OnChanged(GNetworkMonitor*, gboolean, gpointer) {
    Report("changed");
}
}  // namespace

int main() {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_signal_connect(monitor, "network-changed", G_CALLBACK(OnChanged), nullptr);
    Report("ready");
    std::thread([] {
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        _exit(0);
    }).detach();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
