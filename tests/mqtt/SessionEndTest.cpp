// Ending a Wake-on-LAN session in every state its connection can be in, and what a session
// that cannot connect costs meanwhile; the waits of the C interface's session.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "OrvaneSDK.h"
#include "mqtt/Eventually.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTWolClient.h"
#include "orvane.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/TrustedCa.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing_support::BrokerCertificate;
using testing_support::Eventually;
using testing_support::LogCapture;
using testing_support::MosquittoBroker;

const std::string kDevice = "ENDDEV01";
constexpr auto kCloseBound = 100ms;

// CPU time of the whole process, user and system.
std::chrono::milliseconds CpuTime() {
#ifdef _WIN32
    FILETIME created, ended, system, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &system, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return std::chrono::milliseconds((ticks(system) + ticks(user)) / 10000);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000);
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

// Where a session stands when it is closed, and the broker that puts it there.
struct Setting {
    const char* name;
    bool tls;
    // Starts what the session talks to; returns its port, 0 when it failed.
    std::function<int()> start;
    // The log line (a prefix) that shows the session got there; empty: none needed.
    const char* reached;
};

class SessionEndTest : public ::testing::Test {
protected:
    void TearDown() override { m_trust.reset(); }

    int Broker(BrokerCertificate certificate) {
        m_broker.SetCertificate(certificate);
        if (!m_broker.Start()) {
            return 0;
        }
        if (certificate != BrokerCertificate::None) {
            m_trust.reset(new testing_support::TrustedCa(m_broker.CaFile()));
            if (!m_trust->Installed()) {
                return 0;
            }
        }
        return m_broker.Port();
    }

    MosquittoBroker m_broker{{kDevice}};
    std::unique_ptr<testing_support::TrustedCa> m_trust;
    std::unique_ptr<testing_support::SilentListener> m_silent;
};

// Whatever the connection is doing, closing returns within the bound, on both address forms.
TEST_F(SessionEndTest, ClosingReturnsAtOnceInEveryState) {
    const Setting settings[] = {
        {"refused", false, [] { return testing_support::FreeLoopbackPort(); }, "Connect timeout"},
        {"refused", true, [] { return testing_support::FreeLoopbackPort(); }, "Connect timeout"},
        {"stalled", false,
         [this] {
             m_silent.reset(new testing_support::SilentListener);
             return m_silent->Port();
         },
         ""},
        {"stalled mid-handshake", true,
         [this] {
             m_silent.reset(new testing_support::SilentListener);
             return m_silent->Port();
         },
         ""},
        {"handshake failed", true, [this] { return Broker(BrokerCertificate::None); },
         "MQTT TLS connection to "},
        {"certificate refused", true, [this] { return Broker(BrokerCertificate::OtherCa); },
         "MQTT TLS connection to "},
        {"connected", false, [this] { return Broker(BrokerCertificate::None); }, "Subscribe topic"},
        {"connected", true, [this] { return Broker(BrokerCertificate::Trusted); },
         "Subscribe topic"},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(std::string(s.name) + (s.tls ? " over TLS" : " over TCP"));
        const int port = s.start();
        ASSERT_NE(0, port);
        LogCapture log;
        auto client = std::make_unique<MQTTWolClient>(
            kDevice, "1.0",
            std::string(s.tls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(port));
        if (*s.reached != '\0') {
            ASSERT_TRUE(Eventually([&] { return !log.StartingWith(s.reached).empty(); }));
        }
        std::this_thread::sleep_for(50ms);
        const auto start = Steady::now();
        client.reset();
        EXPECT_LT(Steady::now() - start, kCloseBound);
        m_trust.reset();
        m_broker.Stop();
        m_silent.reset();
    }
}

// The broker drops the connection, or refuses it while the session pauses before its next
// attempt: closing does not wait for either.
TEST_F(SessionEndTest, ClosingReturnsAtOnceAfterTheBrokerWentAway) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        ASSERT_NE(0, Broker(tls ? BrokerCertificate::Trusted : BrokerCertificate::None));
        LogCapture log;
        auto client = std::make_unique<MQTTWolClient>(
            kDevice, "1.0",
            std::string(tls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(m_broker.Port()));
        ASSERT_TRUE(Eventually([&] { return log.Count("Subscribe topic") == 1; }));
        ASSERT_TRUE(m_broker.Stop());
        ASSERT_TRUE(Eventually([&] { return log.Count("DisConnected") == 1; }));
        // Inside the first pause before the next attempt.
        std::this_thread::sleep_for(200ms);
        const auto start = Steady::now();
        client.reset();
        EXPECT_LT(Steady::now() - start, kCloseBound);
        m_trust.reset();
    }
}

// Two sessions with one device id: the broker drops one whenever the other connects. Both
// close at once, as does an SDK object whose session cannot come up.
TEST_F(SessionEndTest, SessionsSharingAnIdAndSdkObjectsCloseAtOnce) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        ASSERT_NE(0, Broker(tls ? BrokerCertificate::Trusted : BrokerCertificate::None));
        const std::string url =
            std::string(tls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(m_broker.Port());
        LogCapture log;
        auto first = std::make_unique<MQTTWolClient>(kDevice, "1.0", url);
        ASSERT_TRUE(Eventually([&] { return log.Count("Subscribe topic") == 1; }));
        auto second = std::make_unique<MQTTWolClient>(kDevice, "1.0", url);
        ASSERT_TRUE(Eventually([&] { return log.Count("DisConnected") >= 1; }));
        for (auto* client : {&first, &second}) {
            const auto start = Steady::now();
            client->reset();
            EXPECT_LT(Steady::now() - start, kCloseBound);
        }
        // The same broker behind the other form: the handshake fails or is never made.
        for (const std::string& address :
             {std::string(tls ? "tcp" : "ssl") + "://127.0.0.1:" + std::to_string(m_broker.Port()),
              "ssl://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort())}) {
            SCOPED_TRACE(address);
            auto sdk = std::make_unique<OrvaneSDK>(false);
            sdk->SetMQTTParam(kDevice, "1.0", address);
            std::this_thread::sleep_for(300ms);
            const auto start = Steady::now();
            sdk.reset();
            EXPECT_LT(Steady::now() - start, kCloseBound);
        }
        m_trust.reset();
        m_broker.Stop();
    }
}

// A session whose attempts fail keeps to its pauses instead of spinning: a refused port, and
// a plain broker behind a TLS address.
TEST_F(SessionEndTest, ASessionThatCannotConnectStaysIdle) {
    ASSERT_NE(0, Broker(BrokerCertificate::None));
    const std::string refused = std::to_string(testing_support::FreeLoopbackPort());
    const std::string plain = std::to_string(m_broker.Port());
    for (const std::string& url :
         {"tcp://127.0.0.1:" + refused, "ssl://127.0.0.1:" + refused, "ssl://127.0.0.1:" + plain}) {
        SCOPED_TRACE(url);
        LogCapture log;
        MQTTWolClient client(kDevice, "1.0", url);
        ASSERT_TRUE(Eventually([&] { return log.Count("Connect timeout") >= 1; }));
        const auto cpu = CpuTime();
        std::this_thread::sleep_for(1s);
        EXPECT_LT(CpuTime() - cpu, 150ms);
    }
}

// A refused certificate ends a waiting call at once; a broker that is only away does not.
TEST_F(SessionEndTest, ARefusedCertificateEndsTheWaitAtOnce) {
    ASSERT_NE(0, Broker(BrokerCertificate::OtherCa));
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(m_broker.Port());
    MQTTWolClient client(kDevice, "1.0", url);
    const auto start = Steady::now();
    EXPECT_FALSE(client.WaitForConnection(Steady::now() + 5s));
    EXPECT_LT(Steady::now() - start, 3s);
    EXPECT_EQ("certificate refused: unable to get local issuer certificate", client.Failure());

    orvane_wol_session* session = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_wol_session_open(url.c_str(), kDevice.c_str(), "1.0", &session));
    int32_t state = -1;
    const auto asked = Steady::now();
    EXPECT_EQ(ORVANE_ERROR_NOT_ACCEPTED, orvane_wol_session_get_state(session, 5000, &state));
    EXPECT_LT(Steady::now() - asked, 3s);
    orvane_wol_session_close(session);
}

// Time-outs are never cut short, time-out 0 sends nothing, and a wait tells of the missing
// connection once.
TEST(WolSessionWaitTest, WaitsTheWholeTimeOutAndSaysSoOnce) {
    const std::string url = "127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
    orvane_wol_session* session = nullptr;
    ASSERT_EQ(ORVANE_OK, orvane_wol_session_open(url.c_str(), kDevice.c_str(), "1.0", &session));
    for (const uint32_t timeout : {300u, 1000u}) {
        SCOPED_TRACE(timeout);
        LogCapture log;
        const auto start = Steady::now();
        EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_set_state(session, 1, timeout));
        EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(timeout));
        int32_t state = -1;
        const auto asked = Steady::now();
        EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_get_state(session, timeout, &state));
        EXPECT_GE(Steady::now() - asked, std::chrono::milliseconds(timeout));
        EXPECT_EQ(2u, log.Count("MQTT connection not ready"));
    }
    LogCapture log;
    int32_t state = -1;
    EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_get_state(session, 0, &state));
    // Nor can an acknowledgement come within no time.
    EXPECT_EQ(ORVANE_ERROR_TIMEOUT, orvane_wol_session_set_state(session, 1, 0));
    EXPECT_EQ(0u, log.Lines().size());
    orvane_wol_session_close(session);
}

// Ids the broker cannot carry are refused before anything connects, with one line.
TEST(WolSessionDeviceIdTest, RefusesIdsNoTopicCanCarry) {
    struct Case {
        std::string id;
        const char* fault;
    };
    const Case cases[] = {
        {"\xff", "not UTF-8"},
        {"ab\xc3", "not UTF-8"},
        {"\xc0\x80", "not UTF-8"},
        {"\xed\xa0\x80", "not UTF-8"},
        {std::string("a\0b", 3), "holds a NUL"},
        {std::string(MQTTWolClient::kMaxDeviceIdBytes + 1, 'd'), "longer than 65514 bytes"},
        // The library refuses every topic and user name holding one of these.
        {"a\x01", "holds a control character or a noncharacter"},
        {"line\nbreak", "holds a control character or a noncharacter"},
        {"\x7f", "holds a control character or a noncharacter"},
        {"c1\xc2\x85", "holds a control character or a noncharacter"},
        {"\xef\xb7\x90", "holds a control character or a noncharacter"},
        {"\xef\xbf\xbe", "holds a control character or a noncharacter"},
        {"\xf4\x8f\xbf\xbf", "holds a control character or a noncharacter"},
        // Wildcards: no topic one publishes to may hold them, anywhere.
        {"+", "holds '+' or '#', which no MQTT topic one publishes to may hold"},
        {"#", "holds '+' or '#', which no MQTT topic one publishes to may hold"},
        {"display/+", "holds '+' or '#', which no MQTT topic one publishes to may hold"},
        {"d#1", "holds '+' or '#', which no MQTT topic one publishes to may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(c.fault, MQTTWolClient::DeviceIdFault(c.id));
        {
            LogCapture log;
            MQTTWolClient client(c.id, "1.0", "127.0.0.1:1");
            EXPECT_EQ(std::string("device id ") + c.fault, client.Failure());
            EXPECT_FALSE(client.WaitForConnection(Steady::now()));
            // This client's lines only: a session of an earlier test may still be ending.
            std::vector<testing_support::LogLine> own;
            for (const testing_support::LogLine& line : log.Lines()) {
                if (line.file == "MQTTWolClient.cpp" || line.file == "MQTTClient.cpp") {
                    own.push_back(line);
                }
            }
            ASSERT_EQ(1u, own.size()) << (own.empty() ? "" : own.back().message);
            EXPECT_EQ(LogLevel::Warning, own[0].level);
            EXPECT_EQ(std::string("MQTT device id refused: ") + c.fault, own[0].message);
        }
        if (c.id.find('\0') == std::string::npos) {
            LogCapture log;
            orvane_wol_session* session = nullptr;
            EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT,
                      orvane_wol_session_open("127.0.0.1:1", c.id.c_str(), "1.0", &session));
            EXPECT_EQ(nullptr, session);
            EXPECT_EQ(1u, log.Count(std::string("MQTT device id refused: ") + c.fault));
        }
    }
    for (const std::string& id :
         {std::string(), std::string("Gerät-Ж"), std::string("site/display"), std::string("a b"),
          std::string("\xc2\xa0\xef\xbf\xbd"),
          std::string(MQTTWolClient::kMaxDeviceIdBytes, 'd')}) {
        EXPECT_EQ("", MQTTWolClient::DeviceIdFault(id));
    }
}

// Null strings are empty ones: an empty address is refused, an empty device id is not.
TEST(WolSessionDeviceIdTest, NullStringsCountAsEmptyOnes) {
    orvane_wol_session* session = nullptr;
    EXPECT_EQ(ORVANE_ERROR_INVALID_ARGUMENT,
              orvane_wol_session_open(nullptr, kDevice.c_str(), "1.0", &session));
    EXPECT_EQ(nullptr, session);
    ASSERT_EQ(ORVANE_OK, orvane_wol_session_open("127.0.0.1:1", nullptr, nullptr, &session));
    ASSERT_NE(nullptr, session);
    orvane_wol_session_close(session);
}

}  // namespace
