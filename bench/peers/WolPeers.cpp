// The display's side and the bare client of the Wake-on-LAN round trip, on the system's
// libmosquitto and JsonCpp. Built by scripts/bench on its own. CAFILE "-" means plain TCP.
//   WolPeers responder HOST PORT CAFILE USER  plays the display: answers every
//       "/iwb/request/<device>/GetWol" on "/iwb/response/<device>/GetWol" with the state "on";
//       prints "ready" once subscribed, ends with stdin
//   WolPeers bare HOST PORT CAFILE DEVICE BATCHES PER_BATCH  the same round trip as the SDK
//       makes it, on the device's own topics: the request built as the SDK builds it (styled
//       JSON with a fresh trace id), the answer parsed and checked as the SDK checks it;
//       prints "<batch> <µs per trip>" per batch
#include <json/json.h>
#include <mosquitto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    mosquitto* mosq = nullptr;
    std::atomic<bool> subscribed{false};
    std::string subscribe;
    std::mutex mutex;
    std::condition_variable cv;
    int answers = 0;
};

mosquitto* Connect(Connection& c, const char* host, int port, const char* cafile,
                   const std::string& user, const std::string& id) {
    mosquitto* mosq = mosquitto_new(id.c_str(), true, &c);
    mosquitto_username_pw_set(mosq, user.c_str(), user.c_str());
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (std::string(cafile) != "-" &&
        mosquitto_tls_set(mosq, cafile, nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "wol peers: TLS cannot be set up\n");
        std::exit(1);
    }
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int) {
        mosquitto_subscribe(m, nullptr, static_cast<Connection*>(self)->subscribe.c_str(), 2);
    });
    mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int, int, const int*) {
        static_cast<Connection*>(self)->subscribed = true;
    });
    if (mosquitto_connect(mosq, host, port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "wol peers: no broker at %s:%d\n", host, port);
        std::exit(1);
    }
    for (int i = 0; i < 500 && !c.subscribed; ++i) {
        usleep(10000);
    }
    if (!c.subscribed) {
        std::fprintf(stderr, "wol peers: not subscribed\n");
        std::exit(1);
    }
    return mosq;
}

int Responder(const char* host, int port, const char* cafile, const std::string& user) {
    Connection c;
    c.subscribe = "/iwb/request/+/GetWol";
    mosquitto_lib_init();
    c.mosq = Connect(c, host, port, cafile, user, "bench-display");
    mosquitto_message_callback_set(c.mosq, [](mosquitto* m, void*, const mosquitto_message* msg) {
        std::string topic = msg->topic;
        const std::string head = "/iwb/request/";
        topic.replace(0, head.size(), "/iwb/response/");
        static const std::string answer = R"({"code":0,"data":{"wake_on_lan":"on"}})";
        mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(answer.size()), answer.data(),
                          1, false);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    char ch;
    while (read(STDIN_FILENO, &ch, 1) > 0) {
    }
    mosquitto_disconnect(c.mosq);
    mosquitto_loop_stop(c.mosq, false);
    mosquitto_destroy(c.mosq);
    return 0;
}

// 36 characters of a fresh random GUID, as the SDK's trace ids.
std::string TraceId(std::mt19937_64& random) {
    const uint64_t a = random();
    const uint64_t b = random();
    char text[40];
    std::snprintf(text, sizeof(text), "%08X-%04X-%04x-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                  static_cast<unsigned>(b >> 48),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return text;
}

// The answer's state as the SDK reads it: an object whose "data" object holds "wake_on_lan"
// as "on" or "off".
bool ParseState(const char* text, int length, int& state) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text, text + length, &root, &errors) || !root.isObject()) {
        return false;
    }
    const Json::Value& data = root["data"];
    if (!data.isObject() || !data["wake_on_lan"].isString()) {
        return false;
    }
    const std::string value = data["wake_on_lan"].asString();
    if (value != "on" && value != "off") {
        return false;
    }
    state = value == "on" ? 1 : 0;
    return true;
}

int Bare(const char* host, int port, const char* cafile, const std::string& device, int batches,
         int perBatch) {
    Connection c;
    c.subscribe = "/iwb/response/" + device + "/GetWol";
    const std::string request = "/iwb/request/" + device + "/GetWol";
    mosquitto_lib_init();
    c.mosq = Connect(c, host, port, cafile, device, "bare-" + device);
    mosquitto_message_callback_set(
        c.mosq, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* conn = static_cast<Connection*>(self);
            int state = -1;
            if (ParseState(static_cast<const char*>(msg->payload), msg->payloadlen, state)) {
                std::lock_guard<std::mutex> lock(conn->mutex);
                ++conn->answers;
                conn->cv.notify_one();
            }
        });
    std::mt19937_64 random(std::random_device{}());
    int asked = 0;
    const auto trip = [&] {
        Json::Value root;
        root["version"] = "1.0";
        root["traceId"] = TraceId(random);
        root["method"] = "thing.property.get";
        root["params"]["attrs"].append("wake_on_lan");
        const std::string payload = root.toStyledString();
        mosquitto_publish(c.mosq, nullptr, request.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
        ++asked;
        std::unique_lock<std::mutex> lock(c.mutex);
        return c.cv.wait_for(lock, std::chrono::seconds(5), [&] { return c.answers >= asked; });
    };
    if (!trip()) {
        return 1;
    }
    for (int b = 0; b < batches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < perBatch; ++i) {
            if (!trip()) {
                std::fprintf(stderr, "wol peers: a request went unanswered\n");
                return 1;
            }
        }
        std::printf(
            "%d %.1f\n", b,
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perBatch);
        std::fflush(stdout);
    }
    mosquitto_disconnect(c.mosq);
    mosquitto_loop_stop(c.mosq, false);
    mosquitto_destroy(c.mosq);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "responder" && argc == 6) {
        return Responder(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
    }
    if (mode == "bare" && argc == 8) {
        return Bare(argv[2], std::atoi(argv[3]), argv[4], argv[5], std::atoi(argv[6]),
                    std::atoi(argv[7]));
    }
    std::fprintf(stderr,
                 "usage: %s responder HOST PORT CAFILE USER | bare HOST PORT CAFILE DEVICE "
                 "BATCHES PER_BATCH\n",
                 argv[0]);
    return 2;
}
