// orvane wol --mqtt with a TLS address, run as a user runs it, against a TLS broker whose CA
// the program's environment trusts.
#include <gtest/gtest.h>

#include <string>

#include "support/InstantResponder.h"
#include "support/MosquittoBroker.h"
#include "support/ToolRunner.h"
#include "support/TrustedCa.h"

namespace {

using TlsWolTool = testing_support::ProgramTest;

using testing_support::BrokerCertificate;
using testing_support::InstantResponder;
using testing_support::MosquittoBroker;
using testing_support::TrustedCa;

// One broker serves both halves, first with a trusted certificate and then, restarted, with an
// expired one. The route is built once, so the second half relies on the port staying the same.
TEST_F(TlsWolTool, AsksATlsBrokerAndRefusesOneItCannotTrust) {
    const std::string& tool = m_tool;
    MosquittoBroker broker({"display-9"}, BrokerCertificate::Trusted);
    ASSERT_TRUE(broker.Start());
    // Stays in force to the end of the test, so the later refusal is down to the expiry and not to
    // an unknown CA.
    TrustedCa trust(broker.CaFile());
    ASSERT_TRUE(trust.Installed());
    const std::string url = "ssl://localhost:" + std::to_string(broker.Port());
    const std::string route = " --mqtt " + url + " --device-id display-9 --message-version 1.0";
    {
        // Scoped so that the responder is gone before its broker is stopped.
        InstantResponder display(url, "display-9");
        ASSERT_TRUE(display.Ready(1));
        std::string out;
        EXPECT_EQ(testing_support::RunCommand(
                      tool + " wol state" + route + " --json --timeout 10 2>/dev/null", out),
                  0);
        EXPECT_EQ(out, "{\"state\":\"on\"}\n");
        EXPECT_EQ(display.Requests(), 1);
    }

    ASSERT_TRUE(broker.Stop());
    broker.SetCertificate(BrokerCertificate::Expired);
    ASSERT_TRUE(broker.Start());
    std::string out;
    // Here stderr is merged into the output, because the reason for the failure is searched for
    // there; the first run drops it to compare the JSON exactly.
    EXPECT_EQ(
        testing_support::RunCommand(tool + " -v wol state" + route + " --timeout 1 2>&1", out), 3);
    EXPECT_NE(out.find("MQTT TLS connection to localhost:" + std::to_string(broker.Port()) +
                       " failed: certificate has expired"),
              std::string::npos)
        << out;
}

}  // namespace
