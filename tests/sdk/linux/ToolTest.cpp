// The orvane program's network commands, run as a client would run them.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "OrvaneSDK.h"
#include "support/ToolRunner.h"

namespace {

// Runs the built program as a separate process and judges it by its output, its exit code and its
// reaction to a signal. Most tests pass a shell command line to Output, while the watch test forks
// for itself because it needs the child's process id and a pipe it can read while the child still
// runs. An empty path from Tool means there is no program, and each test then skips before
// starting anything.
std::string Tool() {
    return testing_support::OrvaneTool();
}

// True only for exit code 0, so a caller can check success and collect the text in one step.
bool Output(const std::string& command, std::string& out) {
    return testing_support::RunCommand(command, out) == 0;
}

TEST(OrvaneTool, NetworksJsonIsTheListTheSdkReports) {
    const std::string tool = Tool();
    if (tool.empty()) {
        GTEST_SKIP() << "the orvane program is not built";
    }
    std::string text;
    ASSERT_TRUE(Output(tool + " networks --json", text));
    Json::Value records;
    ASSERT_TRUE(Json::Reader().parse(text, records)) << text;
    ASSERT_TRUE(records.isArray());

    OrvaneSDK sdk(false);
    const std::list<NetworkInfo> networks = sdk.GetNetworkInfos();
    // The sizes must agree before the loop, which pairs the records with the list by position; the
    // order is therefore checked as well.
    ASSERT_EQ(records.size(), networks.size()) << text;
    Json::ArrayIndex i = 0;
    for (const NetworkInfo& info : networks) {
        const Json::Value& r = records[i++];
        EXPECT_EQ(r["adapterName"].asString(), info.adapterName);
        EXPECT_EQ(r["mac"].asString(), info.mac);
        EXPECT_EQ(r["ip"].asString(), info.ip);
        EXPECT_EQ(r["type"].asInt(), info.type);
        EXPECT_EQ(r["connected"].asBool(), info.connected);
        EXPECT_EQ(r["gateways"].size(), info.gateways.size());
    }

    std::string table;
    ASSERT_TRUE(Output(tool, table)) << "networks is the default command";
    // Only the presence of each MAC is checked, which leaves the table's layout free to change.
    for (const NetworkInfo& info : networks) {
        EXPECT_NE(table.find(info.mac), std::string::npos) << table;
    }
}

TEST(OrvaneTool, VerboseShowsTheSdksLogLinesOnStandardError) {
    const std::string tool = Tool();
    if (tool.empty()) {
        GTEST_SKIP() << "the orvane program is not built";
    }
    // Standard error only: standard output goes nowhere.
    std::string quiet;
    // The order of the redirections matters: standard error is first joined to the captured
    // output, then standard output alone is sent away. The other way round, both would be
    // discarded.
    ASSERT_TRUE(Output(tool + " networks 2>&1 >/dev/null", quiet));
    EXPECT_EQ(quiet, "") << "without -v the SDK is silent";
    std::string verbose;
    ASSERT_TRUE(Output(tool + " -v networks 2>&1 >/dev/null", verbose));
    // What stands between the file name's colon and the function name is left out of both
    // searches, so it may vary.
    EXPECT_NE(verbose.find("[info] OrvaneSDKImpl.cpp:"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find(" OrvaneSDK::Impl::WorkingFunc: Thread started\n"), std::string::npos)
        << verbose;
}

TEST(OrvaneTool, EveryCommandHasHelpAndUnknownOnesFail) {
    const std::string tool = Tool();
    if (tool.empty()) {
        GTEST_SKIP() << "the orvane program is not built";
    }
    std::string help;
    ASSERT_TRUE(Output(tool + " --help", help));
    for (const char* command : {"networks", "watch", "wol", "ip"}) {
        // The two leading spaces tie the match to the start of a word; a bare "ip" would also be
        // found inside a word such as "description".
        EXPECT_NE(help.find(std::string("  ") + command), std::string::npos) << help;
        std::string own;
        EXPECT_TRUE(Output(tool + " " + command + " --help", own)) << command;
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ(own.rfind(std::string("usage: orvane ") + command, 0), 0u) << own;
    }
    std::string ignored;
    EXPECT_FALSE(Output(tool + " no-such-command 2>/dev/null", ignored));
}

TEST(OrvaneTool, WatchEndsCleanlyOnInterrupt) {
    const std::string tool = Tool();
    if (tool.empty()) {
        GTEST_SKIP() << "the orvane program is not built";
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(tool.c_str(), tool.c_str(), "watch", static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit ends the copy without running the test program's
        // exit handlers or its remaining tests.
        _exit(127);
    }
    // With the parent's write end closed, a child that dies before printing makes the read return
    // 0 instead of blocking for ever.
    close(fds[1]);
    // The first list is printed at once; then the program waits for changes.
    char first[64] = {};
    // At most 63 of the 64 zeroed bytes are filled, so the text stays terminated.
    ASSERT_GT(read(fds[0], first, sizeof(first) - 1), 0);
    EXPECT_NE(std::string(first).find("networks:"), std::string::npos) << first;
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    pid_t done = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With WNOHANG, waitpid returns 0 while the child runs, which lets the loop give up after five
    // real seconds.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The stuck child is killed and reaped before the failure is reported, so it does not outlive
    // the test.
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "watch did not end on SIGINT";
    }
    close(fds[0]);
    // Being killed by SIGINT would make this false; the program has to catch the signal and exit
    // by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
