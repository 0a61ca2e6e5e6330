// The broker session on its own: the Wake-on-LAN client the SDK object keeps on a v machine,
// with the waiting a caller without callbacks needs.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "capi/Boundary.h"
#include "mqtt/MQTTWolClient.h"
#include "orvane.h"
#include "os/Clock.h"

struct orvane_wol_session {
    orvane_wol_session(const std::string& serverAddress, const std::string& deviceId,
                       const std::string& version)
        : client(deviceId, version, serverAddress) {}
    MQTTWolClient client;
    // One state request at a time: the client keeps only the latest request's callback.
    std::mutex getMutex;
};

namespace {

// The connection comes up in the background; the client refuses requests until then.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

// The one answer a state request gets, on the MQTT library's thread. Shared with the callback,
// which the client may keep after the request has ended.
struct StateAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    bool delivered = false;
    int state = 0;
};

template <class Request>
bool AcceptedBy(os::Clock& clock, os::Clock::TimePoint deadline, Request request) {
    while (!request()) {
        if (clock.Now() + kRetryPause >= deadline) {
            return false;
        }
        clock.SleepFor(kRetryPause);
    }
    return true;
}

}  // namespace

extern "C" {

orvane_status orvane_wol_session_open(const char* server_address, const char* device_id,
                                      const char* version, orvane_wol_session** session) {
    if (!server_address || !device_id || !session) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        *session = new orvane_wol_session(server_address, device_id, capi::Text(version));
        return ORVANE_OK;
    });
}

orvane_status orvane_wol_session_set_state(orvane_wol_session* session, int32_t on,
                                           uint32_t timeout_ms) {
    if (!session) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        const auto clock = os::Get<os::Clock>();
        const auto deadline = clock->Now() + std::chrono::milliseconds(timeout_ms);
        return AcceptedBy(*clock, deadline,
                          [&] { return session->client.SetWakeOnLanState(on != 0); })
                   ? ORVANE_OK
                   : ORVANE_ERROR_TIMEOUT;
    });
}

orvane_status orvane_wol_session_get_state(orvane_wol_session* session, uint32_t timeout_ms,
                                           int32_t* state) {
    if (!session || !state) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        const auto clock = os::Get<os::Clock>();
        const auto deadline = clock->Now() + std::chrono::milliseconds(timeout_ms);
        std::lock_guard<std::mutex> one(session->getMutex);
        const auto answer = std::make_shared<StateAnswer>();
        const bool sent = AcceptedBy(*clock, deadline, [&] {
            return session->client.GetWakeOnLanState([answer](const int& value) {
                std::lock_guard<std::mutex> lock(answer->mutex);
                if (!answer->delivered) {
                    answer->state = value;
                    answer->delivered = true;
                    answer->changed.notify_all();
                }
            });
        });
        if (!sent) {
            return ORVANE_ERROR_TIMEOUT;
        }
        std::unique_lock<std::mutex> lock(answer->mutex);
        if (!clock->WaitUntil(lock, answer->changed, deadline, [&] { return answer->delivered; })) {
            return ORVANE_ERROR_TIMEOUT;
        }
        *state = answer->state;
        return ORVANE_OK;
    });
}

void orvane_wol_session_close(orvane_wol_session* session) {
    delete session;
}

}  // extern "C"
