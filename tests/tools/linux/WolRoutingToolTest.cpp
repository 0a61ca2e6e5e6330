// `orvane wol` run as a client would run it, on a PC that is neither a v machine nor attached
// to a display board: nothing can take the request, and the program says so at once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/ToolRunner.h"

namespace {

using OrvaneWolTool = testing_support::ProgramTest;

// Standard error joined to standard output; returns the exit code.
int RunTool(const std::string& args, std::string& out) {
    out.clear();
    return testing_support::RunCommand(testing_support::OrvaneTool() + " " + args + " 2>&1", out);
}

TEST_F(OrvaneWolTool, SaysAtOnceThatThereIsNoRoute) {
    for (const char* action : {"state", "on", "off", "mac"}) {
        SCOPED_TRACE(action);
        std::string out;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(3, RunTool(std::string("wol ") + action + " --timeout 60", out));
        // The board MCU's start-up fails within a couple of seconds; the time-out is a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
        EXPECT_NE(std::string::npos, out.find("orvane wol: no route: ")) << out;
    }
}

TEST_F(OrvaneWolTool, RefusesADeviceIdNoTopicCanHold) {
    for (const char* id : {"a+b", "#", "display/+", "d#1"}) {
        SCOPED_TRACE(id);
        std::string out;
        EXPECT_EQ(2,
                  RunTool(std::string("wol on --mqtt 127.0.0.1 --message-version 1 --device-id '") +
                              id + "'",
                          out));
        EXPECT_NE(std::string::npos, out.find("an MQTT topic cannot hold '+' or '#'")) << out;
        EXPECT_EQ(std::string::npos, out.find("requested")) << out;
    }
}

}  // namespace
