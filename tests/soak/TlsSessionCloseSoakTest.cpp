// Wake-on-LAN sessions and SDK objects opened and closed against a TLS broker that
// is killed and restarted, a listener that stalls every handshake and a port that refuses, two
// sessions at a time sharing one device id (the broker drops one whenever the other connects).
// Every close is timed; none may take longer than the bound. A minute under ThreadSanitizer,
// a few seconds elsewhere (ORVANE_SOAK_SECONDS).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "mqtt/MQTTWolClient.h"
#include "soak/SoakLength.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/TrustedCa.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

using Steady = std::chrono::steady_clock;

// What closing a session promises.
constexpr auto kCloseBound = 100ms;
// An SDK object's destruction also ends its monitor, and waits for the cycle under way (the
// system's adapter calls, slow on a busy machine under Wine) so that no callback follows it;
// what it must never wait for is the network: a connect time-out or a stalled handshake, each
// seconds long.
constexpr auto kSdkCloseBound = 1s;
constexpr int kWorkers = 4;

class Slowest {
public:
    void Add(Steady::duration took, const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_closes;
        if (took > m_took) {
            m_took = took;
            m_what = what;
        }
    }
    void Print() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::printf("%d closes, slowest %.1f ms (%s)\n", m_closes,
                    std::chrono::duration<double, std::milli>(m_took).count(), m_what.c_str());
    }
    Steady::duration Took() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_took;
    }

private:
    std::mutex m_mutex;
    int m_closes = 0;
    Steady::duration m_took{};
    std::string m_what;
};

TEST(TlsSessionCloseSoak, EveryCloseEndsWithinTheBound) {
    LogCapture log;  // the sessions' lines go nowhere else
    MosquittoBroker broker({"SHARED", "OWN0", "OWN1", "OWN2", "OWN3"}, BrokerCertificate::Trusted);
    ASSERT_TRUE(broker.Start()) << "no mosquitto broker";
    TrustedCa trust(broker.CaFile());
    ASSERT_TRUE(trust.Installed());
    SilentListener stall;
    const std::vector<std::string> addresses = {
        "ssl://localhost:" + std::to_string(broker.Port()),
        "mqtts://127.0.0.1:" + std::to_string(broker.Port()),
        "ssl://127.0.0.1:" + std::to_string(stall.Port()),
        "ssl://127.0.0.1:" + std::to_string(FreeLoopbackPort()),
        "tcp://127.0.0.1:" + std::to_string(stall.Port()),
    };
    // Sessions alone, and SDK objects (whose monitor ends too).
    Slowest slowestSession;
    Slowest slowestSdk;
    std::atomic<bool> running{true};
    const auto end = Steady::now() + soak::SoakLength(5s);

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 random(static_cast<unsigned>(w + 1));
            while (running) {
                const std::string& address = addresses[random() % addresses.size()];
                // Two workers of four share a device id.
                const std::string id = w < 2 ? "SHARED" : "OWN" + std::to_string(w);
                const auto life = std::chrono::milliseconds(random() % 400);
                auto t0 = Steady::now();
                if (random() % 2 == 0) {
                    auto client = std::make_unique<MQTTWolClient>(id, "1.0", address);
                    std::this_thread::sleep_for(life);
                    client->GetWakeOnLanState([](const int&) {});
                    t0 = Steady::now();
                    client.reset();
                    slowestSession.Add(Steady::now() - t0, "session " + id + " " + address);
                } else {
                    auto sdk = std::make_unique<OrvaneSDK>(false);
                    sdk->SetMQTTParam(id, "1.0", address);
                    std::this_thread::sleep_for(life);
                    t0 = Steady::now();
                    sdk.reset();
                    slowestSdk.Add(Steady::now() - t0, "sdk " + id + " " + address);
                }
            }
        });
    }
    // The broker is killed and restarted while the workers go on.
    std::mt19937 random(99);
    while (Steady::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 1500));
        ASSERT_TRUE(broker.Stop());
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        ASSERT_TRUE(broker.Start());
    }
    running = false;
    for (std::thread& worker : workers) {
        worker.join();
    }
    slowestSession.Print();
    slowestSdk.Print();
    EXPECT_LT(slowestSession.Took(), kCloseBound);
    EXPECT_LT(slowestSdk.Took(), kSdkCloseBound);
}

}  // namespace
