// orvane wol --mqtt, run as a user runs it, against a real broker and a display that answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/InstantResponder.h"
#include "support/MosquittoBroker.h"
#include "support/ToolRunner.h"

namespace {

using testing_support::InstantResponder;
using testing_support::MosquittoBroker;

std::string Tool() {
    return testing_support::OrvaneTool();
}

// Error output is thrown away, so out holds just what the program prints on standard output. The
// result is the exit code the tests compare.
int RunTool(const std::string& command, std::string& out) {
    out.clear();
    return testing_support::RunCommand(command + " 2>/dev/null", out);
}

TEST(WolTool, AsksTheBrokerDirectly) {
    const std::string tool = Tool();
    if (tool.empty()) {
        GTEST_SKIP() << "the orvane program is not built";
    }
    MosquittoBroker broker({"display-7"});
    ASSERT_TRUE(broker.Start());
    // The responder connects to the broker's address, so the broker has to be started first. The
    // request below goes out once the display reports ready, or nobody would be there to answer
    // it.
    InstantResponder display(broker.Address(), "display-7");
    ASSERT_TRUE(display.Ready(1));

    const std::string route =
        " --mqtt " + broker.Address() + " --device-id display-7 --version 1.0 --timeout 10";
    std::string out;
    EXPECT_EQ(RunTool(tool + " wol state" + route + " --json", out), 0);
    EXPECT_EQ(out, "{\"state\": \"on\"}\n");
    // Counted before the next command runs, so the one request belongs to the state query alone.
    EXPECT_EQ(display.Requests(), 1);

    EXPECT_EQ(RunTool(tool + " wol off" + route, out), 0);
    EXPECT_EQ(out, "off\n");
    EXPECT_EQ(RunTool(tool + " wol mac" + route, out), 2) << "mac has no MQTT meaning";
}

TEST(WolTool, SaysWhenThereIsNoConnection) {
    const std::string tool = Tool();
    if (tool.empty()) {
        GTEST_SKIP() << "the orvane program is not built";
    }
    // A free port of this machine stands for a broker that is not there. Exit code 3 marks the
    // missing connection, as against 2 for the command refused above.
    const int port = testing_support::FreeLoopbackPort();
    std::string out;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(RunTool(tool + " wol state --mqtt 127.0.0.1:" + std::to_string(port) +
                          " --device-id d --version 1 --timeout 1",
                      out),
              3);
    // The tool is given a timeout of 1 second. The limit of 5 leaves room for a slow start, yet
    // still catches a tool that ignores its timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(out, "");
}

}  // namespace
