/*
 * Turns the SDK's log lines into a small record of the Wake-on-LAN route that other code can query
 * or wait on. The log callback hands each line to one shared recorder, which matches it against
 * known functions and message openings, updates the record under a mutex and wakes waiters.
 * Readers see only what was logged while the callback was installed, so following must start
 * before the SDK work of interest.
 */
#include "WolRoute.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Command.h"
#include "orvane.h"

namespace orvane_tool {
namespace {

class RouteLog {
public:
    static RouteLog& Instance() {
        static RouteLog log;
        return log;
    }
    // Returns a copy made under the lock, since a logging thread may rewrite the reason string
    // meanwhile.
    WolRoute Now() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_route;
    }
    unsigned BoardRequests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boardRequests;
    }
    void Await(std::chrono::milliseconds pause) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The count is taken on entry: a change made before this call does not end the wait, and a
        // spurious wake-up leaves it equal and keeps waiting.
        const unsigned seen = m_changes;
        m_changed.wait_for(lock, pause, [&] { return m_changes != seen; });
    }
    // The lines that carry a fact, by the function that writes them.
    void Note(const char* function, const char* message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::strcmp(function, "McuStartupCB") == 0) {
            // "McuStartupCB: 1" or "McuStartupCB: 0", the start-up's outcome.
            const char* outcome = std::strrchr(message, ' ');
            // "McuStartupCB: 1" leaves " 1" and means ready; " 0", or a message without a space,
            // means failed.
            m_route.board = outcome != nullptr && std::strcmp(outcome, " 1") == 0
                                ? WolRoute::Board::kReady
                                : WolRoute::Board::kFailed;
        } else if (std::strncmp(message, "Not v machine, ", 15) == 0) {
            ++m_boardRequests;
        } else if (std::strncmp(message, "Is v machine, ", 14) == 0) {
            m_route.vMachine = true;
        } else if (std::strcmp(function, "MQTTWolClient::OnConnectedCallback") == 0) {
            m_route.broker = WolRoute::Broker::kConnected;
            m_route.reason.clear();
        } else if (std::strcmp(function, "MQTTWolClient::OnConnectTimeoutCallback") == 0) {
            // The reason stays as it is, because the TLS line that supplies it comes first.
            m_route.broker = WolRoute::Broker::kRefused;
        } else if (std::strstr(message, "MQTT TLS connection to ") == message) {
            // "... failed: REASON": the reason of the refusal that follows.
            const char* reason = std::strstr(message, " failed: ");
            // Skips the 9 characters of " failed: ", keeping only what follows.
            m_route.reason = reason != nullptr ? reason + 9 : "";
        } else if (std::strncmp(message, "Invalid MQTT server address: ", 29) == 0) {
            m_route.broker = WolRoute::Broker::kRefused;
            m_route.reason = "the SDK does not take this address form";
        } else {
            return;
        }
        // Reached only by recognised lines; others return above and wake nobody.
        ++m_changes;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_changes = 0;
    unsigned m_boardRequests = 0;
    WolRoute m_route;
};

void ORVANE_CALL OnLogLine(void*, const char* file, int32_t line, const char* function,
                           int32_t level, const char* message) {
    if (Verbose()) {
        ShowLogLine(file, line, function, level, message);
    }
    RouteLog::Instance().Note(function, message);
}

}  // namespace

void FollowWolRoute() {
    RouteLog::Instance();
    orvane_set_log_callback(&OnLogLine, nullptr);
}

void StopFollowingWolRoute() {
    orvane_set_log_callback(nullptr, nullptr);
}

WolRoute WolRouteNow() {
    return RouteLog::Instance().Now();
}

void AwaitWolRouteChange(std::chrono::milliseconds pause) {
    RouteLog::Instance().Await(pause);
}

unsigned BoardRouteRequests() {
    return RouteLog::Instance().BoardRequests();
}

}  // namespace orvane_tool
