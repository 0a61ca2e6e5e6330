// Get responses come from the broker, so from anyone who may publish there: any text must be
// rejected or read as 0 or 1, without a crash and without touching the state on rejection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mqtt/MQTTWolClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    int state = -7;
    const bool accepted = MQTTWolClient::ParseResponse(content, state);
    if (accepted ? (state != 0 && state != 1) : state != -7) {
        __builtin_trap();
    }
    return 0;
}
