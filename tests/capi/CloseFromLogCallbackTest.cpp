// Closing a broker session from the log callback, while the line comes from inside one of the
// session's own callbacks on the MQTT library's thread: the close returns, the session's
// callback goes on without touching what the close freed (AddressSanitizer sees to that).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "orvane.h"
#include "support/DisplaySession.h"
#include "support/MosquittoBroker.h"
#include "support/PollUntil.h"

namespace {

using namespace std::chrono_literals;

const std::string kDevice = "LOGCLOSE01";

// Closes its session, once, from the first log line that matches.
struct Closer {
    Closer(const char* line_, bool prefix_) : line(line_), prefix(prefix_) {}
    const char* line;
    bool prefix;
    std::atomic<orvane_wol_session*> session{nullptr};
    std::atomic<bool> matched{false};
    std::atomic<bool> closed{false};
    // What came, for a failure's message.
    std::mutex mutex;
    std::string seen;

    bool Matches(const char* message) const {
        return prefix ? std::strncmp(message, line, std::strlen(line)) == 0
                      : std::strcmp(message, line) == 0;
    }
    static void ORVANE_CALL OnLog(void* user, const char*, int32_t, const char*, int32_t,
                                  const char* message) {
        Closer* closer = static_cast<Closer*>(user);
        {
            std::lock_guard<std::mutex> lock(closer->mutex);
            closer->seen += std::string(message).substr(0, 120) + "\n";
        }
        if (!closer->Matches(message) || closer->matched.exchange(true)) {
            return;
        }
        // The line may come before open has handed the session out: it waits for it.
        testing_support::PollUntil([&] { return closer->session.load() != nullptr; },
                                   std::chrono::seconds(5), std::chrono::milliseconds(1));
        if (orvane_wol_session* own = closer->session.exchange(nullptr)) {
            orvane_wol_session_close(own);
            closer->closed = true;
        }
    }
};

TEST(CApiCloseFromLogCallbackTest, ClosesFromLinesOfTheSessionsOwnCallbacks) {
    testing_support::MosquittoBroker broker{{kDevice}};
    ASSERT_TRUE(broker.Start());
    testing_support::DisplaySession display(broker.Address(), kDevice, "display-" + kDevice, {},
                                            [](const std::string&, const std::string&) {});
    ASSERT_TRUE(display.Ready(1));
    const struct {
        const char* line;
        bool prefix;
    } cases[] = {
        {"Connected", false},
        {"Subscribe topic", false},
        {"Recv get wol response: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Closer closer(c.line, c.prefix);
        orvane_wol_session* session = nullptr;
        orvane_set_log_callback(&Closer::OnLog, &closer);
        ASSERT_EQ(ORVANE_OK, orvane_wol_session_open(broker.Address().c_str(), kDevice.c_str(),
                                                     "1.0", &session));
        closer.session = session;
        // An answer nobody asked for is still logged as it arrives.
        EXPECT_TRUE(testing_support::PollUntil(
            [&] {
                if (c.prefix) {
                    display.Publish("/iwb/response/" + kDevice + "/GetWol",
                                    testing_support::WolGetResponse("on"));
                }
                return closer.closed.load();
            },
            10s, 50ms))
            << closer.seen;
        orvane_set_log_callback(nullptr, nullptr);
        // Closed by the callback, or here when it never matched.
        orvane_wol_session_close(closer.session.exchange(nullptr));
    }
}

}  // namespace
