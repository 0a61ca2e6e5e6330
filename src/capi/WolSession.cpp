// The broker session on its own: the Wake-on-LAN client the SDK object keeps on a v machine,
// with the waiting a caller without callbacks needs.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "capi/Boundary.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTWolClient.h"
#include "orvane.h"
#include "os/Clock.h"
#include "sdk/OrvaneSDKImpl.h"

struct orvane_wol_session {
    orvane_wol_session(const std::string& serverAddress, const std::string& deviceId,
                       const std::string& version)
        : client(deviceId, version, serverAddress) {}
    MQTTWolClient client;
    // One state request at a time: the client keeps only the latest request's callback. A
    // request waits for its turn within its own time-out, on the seam's clock.
    std::mutex getMutex;
    std::condition_variable getDone;
    bool getting = false;
};

namespace {

// The one answer a state request gets, on the MQTT library's thread. Shared with the callback,
// which the client may keep after the request has ended.
struct StateAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    bool delivered = false;
    int state = 0;
};

// Makes request until the client takes it or the deadline passes, waiting for the connection
// in between: the client refuses requests until one is up, and says so once per wait. Ends
// early, refused, once the client knows no connection will come up (its certificate check
// refused the broker) or the MQTT library refused the request itself.
template <class Request>
orvane_status AcceptedBy(MQTTWolClient& client, os::Clock::TimePoint deadline, Request request) {
    bool told = false;
    while (true) {
        if (client.IsConnected() || !told) {
            MQTTWolClient::Request outcome = MQTTWolClient::Request::kNotConnected;
            request(outcome);
            switch (outcome) {
                case MQTTWolClient::Request::kSent:
                    return ORVANE_OK;
                case MQTTWolClient::Request::kRefused:
                    return ORVANE_ERROR_NOT_ACCEPTED;
                case MQTTWolClient::Request::kNotConnected:
                    break;
            }
            told = true;
        }
        if (!client.WaitForConnection(deadline)) {
            return client.Failure().empty() ? ORVANE_ERROR_TIMEOUT : ORVANE_ERROR_NOT_ACCEPTED;
        }
    }
}

os::Clock::TimePoint DeadlineIn(os::Clock& clock, uint32_t timeoutMs) {
    return clock.Now() + std::chrono::milliseconds(timeoutMs);
}

// The session's one state request at a time, taken within the caller's own deadline.
class GetTurn {
public:
    GetTurn(orvane_wol_session& session, os::Clock& clock, os::Clock::TimePoint deadline)
        : m_session(session) {
        std::unique_lock<std::mutex> lock(session.getMutex);
        m_taken =
            clock.WaitUntil(lock, session.getDone, deadline, [&] { return !session.getting; });
        if (m_taken) {
            session.getting = true;
        }
    }
    ~GetTurn() {
        if (!m_taken) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_session.getMutex);
        m_session.getting = false;
        m_session.getDone.notify_all();
    }
    GetTurn(const GetTurn&) = delete;
    GetTurn& operator=(const GetTurn&) = delete;

    bool Taken() const { return m_taken; }

private:
    orvane_wol_session& m_session;
    bool m_taken = false;
};

}  // namespace

extern "C" {

orvane_status orvane_wol_session_open(const char* server_address, const char* device_id,
                                      const char* version, orvane_wol_session** session) {
    if (!session) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        const std::string address = capi::Text(server_address);
        const std::string deviceId = capi::Text(device_id);
        if (!MQTTWolClient::Accepts(deviceId, address)) {
            return ORVANE_ERROR_INVALID_ARGUMENT;
        }
        *session = new orvane_wol_session(address, deviceId, capi::Text(version));
        return ORVANE_OK;
    });
}

orvane_status orvane_wol_session_set_state(orvane_wol_session* session, int32_t on,
                                           uint32_t timeout_ms) {
    if (!session) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    // No acknowledgement can come within no time: nothing is sent.
    if (timeout_ms == 0) {
        return ORVANE_ERROR_TIMEOUT;
    }
    return capi::Guarded(__func__, [&] {
        const auto clock = os::Get<os::Clock>();
        const auto deadline = DeadlineIn(*clock, timeout_ms);
        std::unique_ptr<MQTT::PendingPublication> sent;
        const orvane_status accepted =
            AcceptedBy(session->client, deadline, [&](MQTTWolClient::Request& outcome) {
                session->client.SetWakeOnLanState(on != 0, &sent, &outcome);
            });
        if (accepted != ORVANE_OK) {
            return accepted;
        }
        return sent->AwaitAcknowledgement(deadline) ? ORVANE_OK : ORVANE_ERROR_NOT_ACKNOWLEDGED;
    });
}

orvane_status orvane_wol_session_get_state(orvane_wol_session* session, uint32_t timeout_ms,
                                           int32_t* state) {
    if (!session || !state) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    // No answer can come within no time: nothing is sent.
    if (timeout_ms == 0) {
        return ORVANE_ERROR_TIMEOUT;
    }
    return capi::Guarded(__func__, [&] {
        // The deadline starts with the call: waiting for an earlier request's turn counts.
        const auto clock = os::Get<os::Clock>();
        const auto deadline = DeadlineIn(*clock, timeout_ms);
        const GetTurn turn(*session, *clock, deadline);
        if (!turn.Taken()) {
            return ORVANE_ERROR_TIMEOUT;
        }
        const auto answer = std::make_shared<StateAnswer>();
        const orvane_status sent =
            AcceptedBy(session->client, deadline, [&](MQTTWolClient::Request& outcome) {
                session->client.GetWakeOnLanState(
                    [answer](const int& value) {
                        std::lock_guard<std::mutex> lock(answer->mutex);
                        if (!answer->delivered) {
                            answer->state = value;
                            answer->delivered = true;
                            answer->changed.notify_all();
                        }
                    },
                    &outcome);
            });
        if (sent != ORVANE_OK) {
            return sent;
        }
        std::unique_lock<std::mutex> lock(answer->mutex);
        if (!clock->WaitUntil(lock, answer->changed, deadline, [&] { return answer->delivered; })) {
            return ORVANE_ERROR_TIMEOUT;
        }
        *state = answer->state;
        return ORVANE_OK;
    });
}

orvane_status orvane_wol_session_get_route(orvane_wol_session* session, orvane_wol_route* route) {
    if (!session || !route || route->size < sizeof(size_t)) {
        return ORVANE_ERROR_INVALID_ARGUMENT;
    }
    return capi::Guarded(__func__, [&] {
        capi::WriteRoute(WolRoute::OfBroker(session->client), *route);
        return ORVANE_OK;
    });
}

void orvane_wol_session_close(orvane_wol_session* session) {
    delete session;
}

}  // extern "C"
