// GLib's network monitor: one line per "network-changed" ("<monotonic ns> changed"). Built by
// scripts/bench on its own, against libglib2.0-dev.
#include <gio/gio.h>

#include <cstdio>

namespace {
void OnChanged(GNetworkMonitor*, gboolean, gpointer) {
    std::printf("%lld changed\n", static_cast<long long>(g_get_monotonic_time()) * 1000);
    std::fflush(stdout);
}
}  // namespace

int main() {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_signal_connect(monitor, "network-changed", G_CALLBACK(OnChanged), nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
