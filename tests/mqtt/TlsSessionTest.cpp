// The Wake-on-LAN session over TLS, against a mosquitto broker that speaks TLS only, with the
// broker's CA installed as a trusted root the way each target finds them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "mqtt/Eventually.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTWolClient.h"
#include "support/DisplaySession.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/MosquittoBroker.h"
#include "support/TrustedCa.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BrokerCertificate;
using testing_support::Eventually;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::MosquittoBroker;
using testing_support::TrustedCa;

const std::string kDevice = "TLSDEV01";

// The display's side over the same broker: answers a get request with "off" and a set request
// with a set response, and counts both.
class Display {
public:
    Display(const std::string& address)
        : m_session(address, kDevice, "display-" + kDevice, {"/iwb/request/" + kDevice + "/#"},
                    [this](const std::string& topic, const std::string&) {
                        if (topic == "/iwb/request/" + kDevice + "/GetWol") {
                            ++m_gets;
                            m_session.Publish("/iwb/response/" + kDevice + "/GetWol",
                                              testing_support::WolGetResponse("off"));
                        } else if (topic == "/iwb/request/" + kDevice + "/SetWol") {
                            ++m_sets;
                            m_session.Publish("/iwb/response/" + kDevice + "/SetWol", "{}");
                        }
                    }) {}

    bool Ready() { return m_session.Ready(1); }
    int Gets() const { return m_gets.load(); }
    int Sets() const { return m_sets.load(); }

private:
    std::atomic<int> m_gets{0};
    std::atomic<int> m_sets{0};
    // Last: its handler uses the members above.
    testing_support::DisplaySession m_session;
};

MQTT::MQTTConnectOptions Reconnecting() {
    MQTT::MQTTConnectOptions options;
    options.SetUsername(kDevice);
    options.SetPassword(kDevice);
    options.SetAutoReconnect(true, 1, 1);
    return options;
}

// The session may arm its next wait only after what the test sees (a failure logged, a loss
// reported), and a step taken before that would be lost on it: time moves on again every real
// second until shown holds. (A second is ample for a handshake, which the connect time-out
// would otherwise cut.)
bool AdvancingUntil(testing_support::ManualClock& clock, const std::function<bool()>& shown) {
    for (int step = 0; step < 10; ++step) {
        clock.Advance(std::chrono::seconds(5));
        if (testing_support::Eventually(shown, std::chrono::seconds(1))) {
            return true;
        }
    }
    return false;
}

// A failed handshake is one the caller survives: a level-2 line.
std::vector<LogLine> Errors(const LogCapture& log) {
    std::vector<LogLine> errors;
    for (const LogLine& line : log.Lines()) {
        if (line.level == LogLevel::Error ||
            line.message.rfind("MQTT TLS connection to ", 0) == 0) {
            EXPECT_EQ(LogLevel::Warning, line.level) << line.message;
            errors.push_back(line);
        }
    }
    return errors;
}

class TlsSessionTest : public ::testing::Test {
protected:
    // A broker whose certificate the test's CA vouches for, and the CA trusted.
    bool StartTrusted(BrokerCertificate certificate) {
        m_broker.SetCertificate(certificate);
        if (!m_broker.Start()) {
            return false;
        }
        m_trust.reset(new TrustedCa(m_broker.CaFile()));
        return m_trust->Installed();
    }
    void TearDown() override { m_trust.reset(); }

    std::string Url(const char* scheme, const char* host) const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(m_broker.Port());
    }

    MosquittoBroker m_broker{{kDevice}};
    std::unique_ptr<TrustedCa> m_trust;
};

TEST_F(TlsSessionTest, GetAndSetRoundTripOverBothSecureForms) {
    ASSERT_TRUE(StartTrusted(BrokerCertificate::Trusted));
    Display display(Url("ssl", "127.0.0.1"));
    ASSERT_TRUE(display.Ready());
    for (const std::string& url : {Url("ssl", "127.0.0.1"), Url("mqtts", "localhost")}) {
        SCOPED_TRACE(url);
        LogCapture log;
        const int gets = display.Gets();
        const int sets = display.Sets();
        MQTTWolClient client(kDevice, "1.0", url);
        ASSERT_TRUE(Eventually([&] { return log.Count("Subscribe topic") == 1; }, 10s));
        std::atomic<int> state{-1};
        ASSERT_TRUE(client.GetWakeOnLanState([&](const int& s) { state = s; }));
        EXPECT_TRUE(Eventually([&] { return state == 0; }));
        ASSERT_TRUE(client.SetWakeOnLanState(true));
        EXPECT_TRUE(
            Eventually([&] { return !log.StartingWith("Recv set wol response: ").empty(); }));
        EXPECT_EQ(gets + 1, display.Gets());
        EXPECT_EQ(sets + 1, display.Sets());
        EXPECT_TRUE(Errors(log).empty());
    }
    EXPECT_NE(std::string::npos, m_broker.Log().find("New client connected"));
}

// A server the client must not trust: one level-2 line with the certificate check's reason,
// requests refused as without a broker, and nothing but the refused handshake reaches the
// broker. The connect time-out stays on the manual clock, so no second attempt is made.
TEST_F(TlsSessionTest, RefusesAServerItCannotTrust) {
    struct Case {
        BrokerCertificate certificate;
        const char* host;
        const char* reason;
    };
    const Case cases[] = {
        {BrokerCertificate::OtherCa, "127.0.0.1", "unable to get local issuer certificate"},
        {BrokerCertificate::Expired, "localhost", "certificate has expired"},
        {BrokerCertificate::WrongHost, "localhost", "hostname mismatch"},
        {BrokerCertificate::WrongHost, "127.0.0.1", "IP address mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_TRUE(StartTrusted(c.certificate));
        const std::string url = Url("mqtts", c.host);
        {
            testing_support::ScopedManualClock clock;
            LogCapture log;
            MQTTWolClient client(kDevice, "1.0", url);
            ASSERT_TRUE(Eventually([&] { return !Errors(log).empty(); }, 10s));
            const std::vector<LogLine> errors = Errors(log);
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ("MQTT TLS connection to " + std::string(c.host) + ":" +
                          std::to_string(m_broker.Port()) + " failed: " + c.reason,
                      errors[0].message);
            EXPECT_FALSE(client.SetWakeOnLanState(true));
            EXPECT_FALSE(client.GetWakeOnLanState([](const int&) {}));
            EXPECT_EQ(2u, log.Count("MQTT connection not ready"));
            EXPECT_EQ(0u, log.Count("Connected"));
        }
        // The broker writes its log in its own time; the session may be gone before. It tells
        // of the connection once its handshake ends, or of the handshake's failure alone when
        // the client ends it before the broker's side is done.
        EXPECT_TRUE(Eventually([&] {
            const std::string brokerLog = m_broker.Log();
            return brokerLog.find("New connection from 127.0.0.1") != std::string::npos ||
                   brokerLog.find("Client connection from 127.0.0.1 failed") != std::string::npos;
        })) << m_broker.Log();
        const std::string brokerLog = m_broker.Log();
        EXPECT_EQ(std::string::npos, brokerLog.find("New client connected")) << brokerLog;
        // A plain MQTT packet on a TLS listener fails as a bad TLS record.
        EXPECT_EQ(std::string::npos, brokerLog.find("wrong version number")) << brokerLog;
        m_trust.reset();
        ASSERT_TRUE(m_broker.Stop());
    }
}

// A plain broker behind a TLS address: the handshake fails, and no plain session is made.
TEST_F(TlsSessionTest, NeverFallsBackToPlain) {
    ASSERT_TRUE(m_broker.Start());
    testing_support::ScopedManualClock clock;
    LogCapture log;
    MQTTWolClient client(kDevice, "1.0", Url("ssl", "127.0.0.1"));
    ASSERT_TRUE(Eventually([&] { return !Errors(log).empty(); }, 10s));
    const std::vector<LogLine> errors = Errors(log);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].message.find("MQTT TLS connection to 127.0.0.1:" +
                                         std::to_string(m_broker.Port()) + " failed: "))
        << errors[0].message;
    EXPECT_FALSE(client.GetWakeOnLanState([](const int&) {}));
    EXPECT_EQ(std::string::npos, m_broker.Log().find("New client connected"));
}

// A handshake fails either while the attempt is made, which the session retries after its
// retry delay, or later in the library's network loop, which that failure ends: the session
// then starts a new one after the connect time-out. Which of the two happens, and so how many
// attempts fail, is the network's; either way the session comes up once the broker's
// certificate is put right.
TEST_F(TlsSessionTest, RetriesUntilTheCertificateIsPutRight) {
    ASSERT_TRUE(StartTrusted(BrokerCertificate::Expired));
    testing_support::ScopedManualClock clock;
    LogCapture log;
    std::atomic<int> connected{0};
    MQTT::MQTTClient client;
    MQTT::MQTTConnectOptions options = Reconnecting();
    options.SetConnectTimeout(5s);
    client.SetConnectOptions(options);
    client.SetConnectedCallBack([&] { ++connected; });
    ASSERT_TRUE(client.Start(Url("ssl", "localhost"), "retrying"));
    ASSERT_TRUE(Eventually([&] { return Errors(log).size() == 1; }, 10s));

    EXPECT_TRUE(AdvancingUntil(*clock, [&] { return Errors(log).size() >= 2; }));

    ASSERT_TRUE(m_broker.Stop());
    m_broker.SetCertificate(BrokerCertificate::Trusted);
    ASSERT_TRUE(m_broker.Start());
    EXPECT_TRUE(AdvancingUntil(*clock, [&] { return connected == 1; }));
    for (const LogLine& line : Errors(log)) {
        EXPECT_NE(std::string::npos, line.message.find("failed: certificate has expired"))
            << line.message;
    }
    EXPECT_TRUE(client.Stop());
}

// A broker that goes away ends the TLS connection without a word; the session comes back
// with the broker, through the library's reconnection or a new loop after the time-out.
TEST_F(TlsSessionTest, ReconnectsAfterTheBrokerComesBack) {
    ASSERT_TRUE(StartTrusted(BrokerCertificate::Trusted));
    testing_support::ScopedManualClock clock;
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    MQTT::MQTTClient client;
    client.SetConnectOptions(Reconnecting());
    client.SetConnectedCallBack([&] { ++connected; });
    client.SetDisConnectedCallBack([&] { ++disconnected; });
    ASSERT_TRUE(client.Start(Url("ssl", "localhost"), "returning"));
    ASSERT_TRUE(Eventually([&] { return connected == 1; }, 10s));

    ASSERT_TRUE(m_broker.Stop());
    EXPECT_TRUE(Eventually([&] { return disconnected == 1; }));
    ASSERT_TRUE(m_broker.Start());
    EXPECT_TRUE(AdvancingUntil(*clock, [&] { return connected == 2; }));
    EXPECT_EQ(1, disconnected.load());
    EXPECT_TRUE(client.Stop());
}

}  // namespace
