// Runs the orvane program as a user would, through the shell (POSIX builds only).
#ifndef ORVANE_TESTS_TOOLRUNNER_H
#define ORVANE_TESTS_TOOLRUNNER_H

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

// The built program's path, or empty when it is not built.
std::string OrvaneTool();
// Runs a shell command line; its standard output is appended to out. Returns the exit code,
// or -1 when it could not run or did not exit normally.
int RunCommand(const std::string& command, std::string& out);

// A test of the built program, m_tool; skipped where the program is not built.
class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        m_tool = OrvaneTool();
        if (m_tool.empty()) {
            GTEST_SKIP() << "the orvane program is not built";
        }
    }
    std::string m_tool;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_TOOLRUNNER_H
