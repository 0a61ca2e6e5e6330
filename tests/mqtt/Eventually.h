// Bounded real-time polling for what a real broker delivers in its own time.
#ifndef ORVANE_TESTS_MQTT_EVENTUALLY_H
#define ORVANE_TESTS_MQTT_EVENTUALLY_H

#include <chrono>

#include "support/PollUntil.h"

namespace testing_support {

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return PollUntil(pred, limit, std::chrono::milliseconds(5));
}

}  // namespace testing_support

#endif  // ORVANE_TESTS_MQTT_EVENTUALLY_H
