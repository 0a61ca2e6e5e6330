// A Wake-on-LAN state round trip through MQTTWolClient against a bare libmosquitto
// request/response between the same two topics, over one local broker with an instant
// responder; pairs of batches of the two, back to back, in one run.
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/Eventually.h"
#include "mqtt/MQTTWolClient.h"
#include "mqtt/WolMessages.h"
#include "support/InstantResponder.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kDevice = "BENCH01";
const std::string kRequest = "/iwb/request/BENCH01/GetWol";
const std::string kResponse = "/iwb/response/BENCH01/GetWol";

// One answer at a time, handed from a callback thread to the measuring one.
class Answer {
public:
    void Arrived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_cv.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count = 0;
    }
    bool Await(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, 5s, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

// The bare library: publish the same request text, wait for the response message.
class BareClient {
public:
    explicit BareClient(int port) {
        mosquitto_lib_init();
        m_mosq = mosquitto_new("bare-BENCH01", true, this);
        mosquitto_username_pw_set(m_mosq, kDevice.c_str(), kDevice.c_str());
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);  // as the SDK's client
        mosquitto_connect_callback_set(m_mosq, [](mosquitto* m, void*, int) {
            mosquitto_subscribe(m, nullptr, kResponse.c_str(), 2);
        });
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<BareClient*>(self)->m_subscribed = true;
        });
        mosquitto_message_callback_set(m_mosq,
                                       [](mosquitto*, void* self, const mosquitto_message*) {
                                           static_cast<BareClient*>(self)->m_answer.Arrived();
                                       });
        mosquitto_connect(m_mosq, "127.0.0.1", port, 60);
        mosquitto_loop_start(m_mosq);
    }
    ~BareClient() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    bool Ready() {
        return testing_support::Eventually([&] { return m_subscribed.load(); }, 10s);
    }
    void Reset() { m_answer.Reset(); }
    bool RoundTrip(int n) {
        const std::string payload = BuildGetWolRequest(GenerateTraceId(), "1.0");
        mosquitto_publish(m_mosq, nullptr, kRequest.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
        return m_answer.Await(n);
    }

private:
    mosquitto* m_mosq;
    std::atomic<bool> m_subscribed{false};
    Answer m_answer;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    return sum / v.size();
}

}  // namespace

int main(int argc, char** argv) {
    const int batches = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    constexpr int kPerBatch = 50;
    testing_support::MosquittoBroker broker({kDevice});
    if (!broker.Start()) {
        std::fprintf(stderr, "wol round trip: no mosquitto broker (ORVANE_SOURCE_DIR set?)\n");
        return 1;
    }
    testing_support::LogCapture log;  // the client's lines go here, not to the terminal
    testing_support::InstantResponder responder(broker.Address(), kDevice);
    MQTTWolClient client(kDevice, "1.0", broker.Address());
    BareClient bare(broker.Port());
    if (!responder.Ready(1) || !bare.Ready() ||
        !testing_support::Eventually([&] { return log.Count("Subscribe topic") == 1; }, 10s)) {
        std::fprintf(stderr, "wol round trip: the clients did not come up\n");
        return 1;
    }
    Answer sdkAnswer;
    const auto callback = [&](const int&) { sdkAnswer.Arrived(); };
    std::vector<double> sdkUs;
    std::vector<double> bareUs;
    // Both clients read the response topic, so each also sees the other's answers: a batch
    // starts counting afresh once the other's last answer has gone by.
    const auto settle = [&] {
        std::this_thread::sleep_for(20ms);
        sdkAnswer.Reset();
        bare.Reset();
    };
    // One batch of a client's round trips, in microseconds per trip; below zero when a
    // request went unanswered.
    const auto timeBatch = [&](const auto& roundTrip) {
        settle();
        const auto start = Clock::now();
        for (int i = 1; i <= kPerBatch; ++i) {
            if (!roundTrip(i)) {
                return -1.0;
            }
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kPerBatch;
    };
    const auto sdkTrip = [&](int count) {
        return client.GetWakeOnLanState(callback) && sdkAnswer.Await(count);
    };
    const auto bareTrip = [&](int count) { return bare.RoundTrip(count); };
    // The machine's pace drifts over a run by more than the clients differ: each pair of
    // batches runs back to back, the first of the pair alternating, and the ratio is the
    // median of the pairs' ratios.
    std::vector<double> pairRatios;
    for (int b = 0; b < batches; ++b) {
        const bool sdkFirst = b % 2 == 0;
        const double first = sdkFirst ? timeBatch(sdkTrip) : timeBatch(bareTrip);
        const double second =
            first < 0 ? -1.0 : (sdkFirst ? timeBatch(bareTrip) : timeBatch(sdkTrip));
        if (first < 0 || second < 0) {
            std::fprintf(stderr, "wol round trip: a request went unanswered\n");
            return 1;
        }
        sdkUs.push_back(sdkFirst ? first : second);
        bareUs.push_back(sdkFirst ? second : first);
        pairRatios.push_back(sdkUs.back() / bareUs.back());
    }
    std::printf("wol_round_trip batches=%d per_batch=%d\n", batches, kPerBatch);
    std::printf("wol_round_trip sdk  mean_us=%.1f median_batch_us=%.1f\n", Mean(sdkUs),
                Median(sdkUs));
    std::printf("wol_round_trip bare mean_us=%.1f median_batch_us=%.1f\n", Mean(bareUs),
                Median(bareUs));
    std::printf("wol_round_trip ratio sdk/bare mean=%.2fx median=%.2fx median_pair=%.3fx\n",
                Mean(sdkUs) / Mean(bareUs), Median(sdkUs) / Median(bareUs), Median(pairRatios));
    return 0;
}
