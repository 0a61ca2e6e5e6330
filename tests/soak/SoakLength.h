// How long a soak runs: ORVANE_SOAK_SECONDS, else a short default, so that every preset runs
// each soak briefly and the long entries (under ThreadSanitizer) set their minute.
#ifndef ORVANE_TESTS_SOAK_SOAKLENGTH_H
#define ORVANE_TESTS_SOAK_SOAKLENGTH_H

#include <chrono>
#include <cstdlib>

namespace soak {

inline std::chrono::seconds SoakLength(std::chrono::seconds fallback) {
    const char* text = std::getenv("ORVANE_SOAK_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? std::chrono::seconds(seconds) : fallback;
}

}  // namespace soak

#endif  // ORVANE_TESTS_SOAK_SOAKLENGTH_H
