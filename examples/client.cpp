// A small OrvaneSDK client: lists the adapters, watches for changes for a few seconds and asks
// for the display's Wake-on-LAN state.
//   orvane_example [SECONDS]
#include <OrvaneSDK.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

void PrintNetworks(const std::list<NetworkInfo>& networks) {
    for (const NetworkInfo& n : networks) {
        const char* kind = n.type == NetworkType::Wireless ? "wireless"
                           : n.type == NetworkType::Board  ? "board"
                                                           : "wired";
        std::printf("%-8s %-17s %-15s %s\n", kind, n.mac.c_str(), n.ip.c_str(), n.ssid.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    // Declared before the SDK so that they outlive any callback it still delivers.
    std::mutex mutex;
    std::condition_variable answered;
    int state = -2;

    // The SDK calls back on its own threads; this client only prints.
    OrvaneSDK sdk(
        [](const std::list<NetworkInfo>& networks) {
            std::printf("-- network change\n");
            PrintNetworks(networks);
        },
        true);
    PrintNetworks(sdk.GetNetworkInfos());

    const bool asked = sdk.GetWakeOnLanState([&](const int& s) {
        std::lock_guard<std::mutex> lock(mutex);
        state = s;
        answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!asked) {
        std::printf("wake-on-lan: no route to the display\n");
    } else if (answered.wait_for(lock, std::chrono::seconds(seconds),
                                 [&] { return state != -2; })) {
        std::printf("wake-on-lan: %s\n", state == 1 ? "on" : state == 0 ? "off" : "unknown");
    } else {
        std::printf("wake-on-lan: no answer\n");
    }
    lock.unlock();

    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
