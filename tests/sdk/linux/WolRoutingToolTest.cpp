// `orvane wol` run as a client would run it, on a PC that is neither a v machine nor attached
// to a display board: nothing takes the request, and the program says so.

#include <gtest/gtest.h>

#include <string>

#include "support/ToolRunner.h"

namespace {

std::string Tool() {
    return testing_support::OrvaneTool();
}

// Standard error joined to standard output; returns the exit code.
int RunTool(const std::string& command, std::string& out) {
    return testing_support::RunCommand(command + " 2>&1", out);
}

TEST(OrvaneWolTool, SaysWhenNothingTakesTheRequest) {
    const std::string tool = Tool();
    if (tool.empty()) {
        GTEST_SKIP() << "the orvane program is not built";
    }
    for (const char* action : {"state", "on", "off", "mac"}) {
        SCOPED_TRACE(action);
        std::string out;
        EXPECT_EQ(3, RunTool(tool + " wol " + action + " --timeout 1", out));
        EXPECT_NE(std::string::npos, out.find("no route or no connection")) << out;
    }
}

TEST(OrvaneWolTool, RefusesWhatItDoesNotKnow) {
    const std::string tool = Tool();
    if (tool.empty()) {
        GTEST_SKIP() << "the orvane program is not built";
    }
    for (const char* args : {"", "toggle", "state --timeout 0", "state --timeout", "on off"}) {
        SCOPED_TRACE(args);
        std::string out;
        EXPECT_EQ(2, RunTool(tool + " wol " + args, out));
        EXPECT_NE(std::string::npos, out.find("usage: orvane wol")) << out;
    }
}

}  // namespace
