// orvane wol --mqtt, run as a user runs it, against a real broker and a display that answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "support/DisplaySession.h"
#include "support/InstantResponder.h"
#include "support/MosquittoBroker.h"
#include "support/ToolRunner.h"

namespace {

using WolTool = testing_support::ProgramTest;

using testing_support::InstantResponder;
using testing_support::MosquittoBroker;

int RunTool(const std::string& command, std::string& out) {
    out.clear();
    return testing_support::RunCommand(command + " 2>/dev/null", out);
}

TEST_F(WolTool, AsksTheBrokerDirectly) {
    const std::string& tool = m_tool;
    MosquittoBroker broker({"display-7"});
    ASSERT_TRUE(broker.Start());
    InstantResponder display(broker.Address(), "display-7");
    ASSERT_TRUE(display.Ready(1));

    const std::string route =
        " --mqtt " + broker.Address() + " --device-id display-7 --message-version 1.0 --timeout 10";
    std::string out;
    EXPECT_EQ(RunTool(tool + " wol state" + route + " --json", out), 0);
    EXPECT_EQ(out, "{\"state\":\"on\"}\n");
    EXPECT_EQ(display.Requests(), 1);

    EXPECT_EQ(RunTool(tool + " wol off" + route, out), 0);
    EXPECT_EQ(out, "off\n");
    EXPECT_EQ(RunTool(tool + " wol --json on" + route, out), 0) << "options before the action";
    EXPECT_EQ(out, "{\"requested\":\"on\"}\n");
    EXPECT_EQ(RunTool(tool + " wol mac" + route, out), 2) << "mac has no MQTT meaning";

    // The messages' version under its old name, which a value after '=' keeps unambiguous.
    const std::string oldRoute =
        " --mqtt " + broker.Address() + " --device-id display-7 --version=1.0 --timeout 10";
    EXPECT_EQ(RunTool(tool + " wol state --json" + oldRoute, out), 0);
    EXPECT_EQ(out, "{\"state\":\"on\"}\n");
    EXPECT_EQ(display.Requests(), 2);
}

// Nothing listens on the port: the session's first attempt is refused, and the program says so
// then, not after its whole time-out.
TEST_F(WolTool, SaysAtOnceWhenThereIsNoConnection) {
    const std::string& tool = m_tool;
    const int port = testing_support::FreeLoopbackPort();
    std::string out;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(RunTool(tool + " wol state --mqtt 127.0.0.1:" + std::to_string(port) +
                          " --device-id d --message-version 1 --timeout 60",
                      out),
              3);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(out, "");
}

// --timeout takes fractions of a second: a display that never answers is given up after the
// time asked for, not after it was rounded to whole seconds.
TEST_F(WolTool, WaitsForFractionalSeconds) {
    const std::string& tool = m_tool;
    MosquittoBroker broker({"silent-display"});
    ASSERT_TRUE(broker.Start());
    std::string out;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(RunTool(tool + " wol state --mqtt " + broker.Address() +
                          " --device-id silent-display --message-version 1 --timeout 1.5",
                      out),
              4);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "never before the time asked for";
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(out, "");
}

// An IPv6 broker is written in brackets, as in a URL; nothing listens on the port, so the program
// gets as far as the connection.
TEST_F(WolTool, TakesAnIpv6BrokerInBrackets) {
    const std::string& tool = m_tool;
    const std::string port = std::to_string(testing_support::FreeLoopbackPort());
    for (const std::string& address : {"[::1]:" + port, "mqtt://[::1]:" + port}) {
        SCOPED_TRACE(address);
        std::string out;
        EXPECT_EQ(testing_support::RunCommand(tool + " wol state --mqtt '" + address +
                                                  "' --device-id d --message-version 1 "
                                                  "--timeout 5 2>&1",
                                              out),
                  3);
        EXPECT_NE(out.find("orvane wol: no connection to " + address), std::string::npos) << out;
    }
}

// With -v the SDK's lines reach the terminal, and they quote what a peer on the network sent:
// shown by the same rule as every other text, no escape sequence gets through.
TEST_F(WolTool, ShowsWhatTheBrokerSentAsPrintableText) {
    const std::string& tool = m_tool;
    MosquittoBroker broker({"display-8"});
    ASSERT_TRUE(broker.Start());
    std::atomic<testing_support::DisplaySession*> self{nullptr};
    testing_support::DisplaySession display(
        broker.Address(), "display-8", "odd-display-8", {"/iwb/request/display-8/GetWol"},
        [&self](const std::string&, const std::string&) {
            self.load()->Publish("/iwb/response/display-8/GetWol", "\x1b[2J\x1b]0;owned\x07");
        });
    self = &display;
    ASSERT_TRUE(display.Ready(1));
    std::string out;
    testing_support::RunCommand(tool + " -v wol state --mqtt " + broker.Address() +
                                    " --device-id display-8 --message-version 1 --timeout 2 2>&1",
                                out);
    EXPECT_NE(out.find("Recv get wol response: \\x1b[2J\\x1b]0;owned\\x07"), std::string::npos)
        << out;
    EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
}

// Progress lines are for someone watching: a terminal, or -v; a script reading standard error
// sees the result alone.
TEST_F(WolTool, ShowsProgressOnlyOnATerminalOrWithVerbose) {
    const std::string& tool = m_tool;
    const std::string port = std::to_string(testing_support::FreeLoopbackPort());
    const std::string args =
        " wol state --mqtt 127.0.0.1:" + port + " --device-id d --message-version 1 --timeout 30";
    const struct {
        const char* how;
        std::string command;
        bool progress;
    } cases[] = {
        {"standard error is a pipe", tool + args + " 2>&1", false},
        {"with -v", tool + args + " -v 2>&1", true},
        // script(1) gives the program a terminal of its own.
        {"on a terminal", "script -qec '" + tool + args + "' /dev/null", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::string out;
        EXPECT_EQ(testing_support::RunCommand(c.command, out), 3);
        EXPECT_NE(out.find("orvane wol: no connection to 127.0.0.1:" + port), std::string::npos)
            << out;
        EXPECT_EQ(out.find("orvane: connecting to 127.0.0.1:" + port) != std::string::npos,
                  c.progress)
            << out;
    }
}

}  // namespace
