// A Wake-on-LAN state round trip through MQTTWolClient over TLS beside the same over a plain
// connection: two local brokers (one TLS only), each with an instant responder; batches of the
// two taken in turn, in one run. Also the time from construction to the first subscription,
// which holds the TLS handshake.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt/Eventually.h"
#include "mqtt/MQTTWolClient.h"
#include "support/InstantResponder.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/PollUntil.h"
#include "support/TrustedCa.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::BrokerCertificate;
using testing_support::MosquittoBroker;

namespace {

const std::string kDevice = "BENCH01";

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One route: its broker's responder and an SDK client, with the answers it has had.
class Route {
public:
    Route(const std::string& address, testing_support::LogCapture& log)
        : m_responder(address, kDevice), m_log(log) {
        const size_t before = log.Count("Subscribe topic");
        const auto start = Clock::now();
        m_client.reset(new MQTTWolClient(kDevice, "1.0", address));
        m_up = testing_support::Eventually([&] { return m_log.Count("Subscribe topic") > before; },
                                           10s);
        m_connectUs = Micros(Clock::now() - start);
    }

    bool Up() { return m_up && m_responder.Ready(1); }
    double ConnectUs() const { return m_connectUs; }

    // Mean microseconds of n round trips one after the other; negative when one went unanswered.
    double Batch(int n) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers = 0;
        }
        const auto start = Clock::now();
        for (int i = 1; i <= n; ++i) {
            if (!m_client->GetWakeOnLanState([this](const int&) { Arrived(); }) || !Await(i)) {
                return -1;
            }
        }
        return Micros(Clock::now() - start) / n;
    }

private:
    void Arrived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_answers;
        m_cv.notify_one();
    }
    bool Await(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, 5s, [&] { return m_answers >= count; });
    }

    testing_support::InstantResponder m_responder;
    testing_support::LogCapture& m_log;
    std::unique_ptr<MQTTWolClient> m_client;
    bool m_up = false;
    double m_connectUs = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_answers = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int batches = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    constexpr int kPerBatch = 50;
    MosquittoBroker plainBroker({kDevice});
    MosquittoBroker tlsBroker({kDevice}, BrokerCertificate::Trusted);
    if (!plainBroker.Start() || !tlsBroker.Start()) {
        std::fprintf(stderr, "wol round trip tls: no mosquitto broker (ORVANE_SOURCE_DIR set?)\n");
        return 1;
    }
    testing_support::TrustedCa trust(tlsBroker.CaFile());
    testing_support::LogCapture log;  // the clients' lines go here, not to the terminal
    Route plain(plainBroker.Address(), log);
    Route tls("ssl://localhost:" + std::to_string(tlsBroker.Port()), log);
    if (!trust.Installed() || !plain.Up() || !tls.Up()) {
        std::fprintf(stderr, "wol round trip tls: the clients did not come up\n");
        return 1;
    }
    std::vector<double> plainUs;
    std::vector<double> tlsUs;
    for (int b = 0; b < batches; ++b) {
        plainUs.push_back(plain.Batch(kPerBatch));
        tlsUs.push_back(tls.Batch(kPerBatch));
        if (plainUs.back() < 0 || tlsUs.back() < 0) {
            std::fprintf(stderr, "wol round trip tls: a request went unanswered\n");
            return 1;
        }
    }
    std::printf("wol_round_trip_tls batches=%d per_batch=%d\n", batches, kPerBatch);
    std::printf("wol_round_trip_tls plain median_batch_us=%.1f connect_us=%.0f\n", Median(plainUs),
                plain.ConnectUs());
    std::printf("wol_round_trip_tls tls   median_batch_us=%.1f connect_us=%.0f\n", Median(tlsUs),
                tls.ConnectUs());
    std::printf("wol_round_trip_tls ratio tls/plain median=%.2fx\n",
                Median(tlsUs) / Median(plainUs));
    return 0;
}
