// Bounded real-time polling for what a real broker delivers in its own time.
#ifndef ORVANE_TESTS_MQTT_EVENTUALLY_H
#define ORVANE_TESTS_MQTT_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace testing_support {

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support

#endif  // ORVANE_TESTS_MQTT_EVENTUALLY_H
