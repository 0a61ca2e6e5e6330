// The orvane program's command line, run as a user runs it: options anywhere, named faults,
// complete help, one version option everywhere, JSON that parses, and an end as soon as nobody
// reads the output.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSDK.h"
#include "orvane.h"
#include "support/ToolRunner.h"

namespace {

class OrvaneToolTest : public testing_support::ProgramTest {
protected:
    // Runs "orvane ARGS"; its standard output in out, standard error in err.
    int Run(const std::string& args, std::string& out, std::string& err) {
        out.clear();
        err.clear();
        // One file per test program: several may run at once.
        const std::string errFile =
            testing::TempDir() + "orvane-tool-stderr." + std::to_string(getpid());
        const int code = testing_support::RunCommand(m_tool + " " + args + " 2>" + errFile, out);
        testing_support::RunCommand("cat " + errFile + " && rm -f " + errFile, err);
        return code;
    }
};

bool ParseJson(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::istringstream in(text);
    std::string errors;
    return Json::parseFromStream(builder, in, &value, &errors);
}

TEST_F(OrvaneToolTest, NetworksJsonIsTheListTheSdkReports) {
    std::string text, err;
    ASSERT_EQ(Run("networks --json", text, err), 0) << err;
    Json::Value records;
    ASSERT_TRUE(ParseJson(text, records)) << text;
    ASSERT_TRUE(records.isArray());

    OrvaneSDK sdk(false);
    const std::list<NetworkInfo> networks = sdk.GetNetworkInfos();
    ASSERT_EQ(records.size(), networks.size()) << text;
    Json::ArrayIndex i = 0;
    for (const NetworkInfo& info : networks) {
        const Json::Value& r = records[i++];
        EXPECT_EQ(r["adapterName"].asString(), info.adapterName);
        EXPECT_EQ(r["mac"].asString(), info.mac);
        EXPECT_EQ(r["ip"].asString(), info.ip);
        EXPECT_EQ(r["index"].asUInt(), info.index);
        // Enumerations by name, as the table shows them.
        const char* type = info.type == NetworkType::Wired      ? "wired"
                           : info.type == NetworkType::Wireless ? "wireless"
                           : info.type == NetworkType::Board    ? "board"
                                                                : "none";
        EXPECT_EQ(r["type"], Json::Value(type)) << text;
        EXPECT_EQ(r["connected"].asBool(), info.connected);
        EXPECT_EQ(r["gateways"].size(), info.gateways.size());
    }

    std::string table;
    ASSERT_EQ(Run("", table, err), 0) << "networks is the default command";
    for (const NetworkInfo& info : networks) {
        EXPECT_NE(table.find(info.mac), std::string::npos) << table;
    }
}

TEST_F(OrvaneToolTest, OptionsMayStandAnywhere) {
    // networks is the default command, so its --json stands alone too.
    const char* const lines[] = {
        "networks --json -v",
        "-v networks --json",
        "networks -v --json",
        "--verbose networks --json",
        "networks --verbose --json --",
        "--json",
        "-v --json",
        "--json -v",
        "--json --",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        std::string out, err;
        ASSERT_EQ(Run(line, out, err), 0) << err;
        Json::Value records;
        EXPECT_TRUE(ParseJson(out, records) && records.isArray()) << out;
    }
    // A glance at the adapters logs nothing; a session with a closed port does.
    const std::string wol = "wol on --mqtt 127.0.0.1:1 --device-id d --message-version 1";
    const std::string wolLines[] = {
        wol + " -v", "-v " + wol, "wol -v on --mqtt 127.0.0.1:1 --device-id d --message-version 1"};
    for (const std::string& line : wolLines) {
        SCOPED_TRACE(line);
        std::string out, err;
        EXPECT_EQ(Run(line, out, err), 3) << err;
        // The system's own reason, read before anything else could overwrite it.
        EXPECT_NE(err.find("MQTT connect to 127.0.0.1:1 failed: Connection refused"),
                  std::string::npos)
            << "verbose: " << err;
    }
    for (const char* line : {"ip 192.0.2.1 -v", "ip -v 192.0.2.1", "-v ip -- 192.0.2.1"}) {
        SCOPED_TRACE(line);
        std::string out, err;
        EXPECT_EQ(Run(line, out, err), 0) << err;
        EXPECT_EQ(out, "192.0.2.1: valid\n");
    }
}

TEST_F(OrvaneToolTest, VerboseAloneShowsTheSdksLogLinesOnStandardError) {
    std::string out, quiet, verbose;
    ASSERT_EQ(Run("networks", out, quiet), 0);
    EXPECT_EQ(quiet, "") << "without -v the SDK is silent";
    // A session with a closed port: the SDK logs the attempt.
    const std::string wol = "wol on --mqtt 127.0.0.1:1 --device-id d --message-version 1";
    ASSERT_EQ(Run(wol, out, quiet), 3);
    EXPECT_EQ(quiet, "orvane wol: no connection to 127.0.0.1:1 (-v shows why)\n");
    ASSERT_EQ(Run("-v " + wol, out, verbose), 3);
    EXPECT_NE(verbose.find("[info] MQTTClient.cpp:"), std::string::npos) << verbose;
    // Shown the lines, the user is not sent for them again.
    EXPECT_EQ(verbose.find("-v shows"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("orvane wol: no connection to 127.0.0.1:1\n"), std::string::npos)
        << verbose;
    EXPECT_NE(
        verbose.find(" MQTT::Session::LogConnectFailure: MQTT connect to 127.0.0.1:1 failed: "),
        std::string::npos)
        << verbose;
}

// networks reads the adapters once: no SDK object, no monitor thread.
TEST_F(OrvaneToolTest, NetworksReadsOnceWithoutAThread) {
    std::string out, verbose;
    ASSERT_EQ(Run("-v networks --json", out, verbose), 0);
    EXPECT_EQ(verbose.find("Thread started"), std::string::npos) << verbose;
}

TEST_F(OrvaneToolTest, AFaultyCommandLineIsNamedAndRefused) {
    const struct {
        const char* line;
        const char* named;
    } cases[] = {
        {"networks --bogus", "orvane networks: unknown option '--bogus'"},
        {"networks -x", "orvane networks: unknown option '-x'"},
        {"networks -vq", "orvane networks: unknown option '-q'"},
        {"networks --json=yes", "orvane networks: option '--json' takes no value"},
        {"networks extra", "orvane networks: unexpected argument 'extra'"},
        // What the user typed comes back shown as the tables show text: no escape sequence
        // reaches the terminal.
        {"networks \"$(printf '\\033[31mx')\"",
         "orvane networks: unexpected argument '\\x1b[31mx'"},
        {"watch \"$(printf 'a\\tb')\"", "orvane watch: unexpected argument 'a\\x09b'"},
        {"ip 1 \"$(printf '\\033c')\"", "orvane ip: unexpected argument '\\x1bc'"},
        {"\"$(printf '\\033c')\"", "orvane: unknown command '\\x1bc'"},
        {"networks --\"$(printf '\\033c')\"", "orvane networks: unknown option '--\\x1bc'"},
        {"networks --version=3", "orvane networks: option '--version' takes no value"},
        {"watch --timeout 3", "orvane watch: unknown option '--timeout'"},
        {"wol state --timeout", "orvane wol: option '--timeout' needs a value"},
        {"wol state --timeout 0", "orvane wol: bad --timeout '0'"},
        {"wol state --timeout 5s", "orvane wol: bad --timeout '5s'"},
        // Seconds in plain decimals, from a millisecond to an hour.
        {"wol state --timeout 0.0001", "orvane wol: bad --timeout '0.0001'"},
        {"wol state --timeout 3600.5", "orvane wol: bad --timeout '3600.5'"},
        {"wol state --timeout -1", "orvane wol: bad --timeout '-1'"},
        {"wol state --timeout 1.2.3", "orvane wol: bad --timeout '1.2.3'"},
        {"wol state --timeout .", "orvane wol: bad --timeout '.'"},
        {"wol state --timeout 0x10", "orvane wol: bad --timeout '0x10'"},
        {"wol state --timeout 1e3", "orvane wol: bad --timeout '1e3'"},
        {"wol state --timeout nan", "orvane wol: bad --timeout 'nan'"},
        {"wol state --timeout inf", "orvane wol: bad --timeout 'inf'"},
        {"wol state --timeout ' 5'", "orvane wol: bad --timeout ' 5'"},
        {"wol", "orvane wol: an action is needed"},
        {"wol toggle", "orvane wol: unknown action 'toggle'"},
        {"wol on off", "orvane wol: unexpected argument 'off'"},
        {"wol state --mqtt 127.0.0.1",
         "orvane wol: --mqtt, --device-id and --message-version go together"},
        // An empty address is no broker, not a request for the board's route.
        {"wol state --mqtt '' --device-id d --message-version 1",
         "orvane wol: --mqtt cannot be empty"},
        {"wol on --mqtt= --device-id d --message-version 1", "orvane wol: --mqtt cannot be empty"},
        {"wol state --mqtt 'a b' --device-id d --message-version 1",
         "orvane wol: bad --mqtt 'a b': not a broker address"},
        {"wol state --mqtt h --device-id \"$(printf 'a\\377')\" --message-version 1",
         "orvane wol: bad --device-id 'a\\xff': UTF-8 text"},
        {"wol mac --mqtt h --device-id d --message-version 1",
         "orvane wol: mac has no MQTT meaning"},
        {"wol mac --mqtt h --device-id d --version=1", "orvane wol: mac has no MQTT meaning"},
        // The messages' version was --version V: that line now refuses rather than printing the
        // program's version and switching nothing.
        {"wol on --mqtt h --device-id d --version 1",
         "orvane wol: --version alone is the program's version: give the requests' version as "
         "--message-version V"},
        // The SDK's own address check: IPv6 addresses in brackets, as in a URL; bare, their
        // colons would hide the port.
        {"wol on --mqtt ::1 --device-id d --message-version 1",
         "orvane wol: bad --mqtt '::1': not a broker address"},
        {"wol on --mqtt 'mqtt://fe80::1:1883' --device-id d --message-version 1",
         "orvane wol: bad --mqtt 'mqtt://fe80::1:1883': not a broker address"},
        {"wol on --mqtt '[::1' --device-id d --message-version 1",
         "orvane wol: bad --mqtt '[::1': not a broker address"},
        {"wol on --mqtt '[broker]:1883' --device-id d --message-version 1",
         "orvane wol: bad --mqtt '[broker]:1883': not a broker address"},
        {"wol on --mqtt '[::1]1883' --device-id d --message-version 1",
         "orvane wol: bad --mqtt '[::1]1883': not a broker address"},
        {"wol on --mqtt 'ssl://[::1]:0' --device-id d --message-version 1",
         "orvane wol: bad --mqtt 'ssl://[::1]:0': not a broker address"},
        {"wol on --mqtt 'http://h' --device-id d --message-version 1",
         "orvane wol: bad --mqtt 'http://h': not a broker address"},
        {"help nope", "orvane help: unknown command 'nope'"},
        {"help wol ip", "orvane help: unexpected argument 'ip'"},
        {"ip", "orvane ip: an address is needed"},
        // Without a command the options of networks, the default one, stand alone; before
        // another command they are misplaced.
        {"--json wol state", "orvane: option '--json' belongs to a command: give it after 'wol'"},
        {"--json networks", "orvane: option '--json' belongs to a command"},
        {"--json extra", "orvane: unknown command 'extra'"},
        {"--json=yes", "orvane: option '--json' takes no value"},
        {"--service", "orvane: unknown option '--service'"},
        {"no-such-command", "orvane: unknown command 'no-such-command'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out, err;
        EXPECT_EQ(Run(c.line, out, err), 2);
        EXPECT_EQ(err.rfind(c.named, 0), 0u) << err;
        EXPECT_NE(err.find("--help"), std::string::npos) << "points to the help: " << err;
        EXPECT_EQ(out, "") << "nothing on standard output";
    }
}

TEST_F(OrvaneToolTest, EveryCommandsHelpListsEveryOptionItTakes) {
    const struct {
        const char* command;
        std::vector<std::string> options;
    } commands[] = {
        {"networks", {"--json"}},
        {"watch", {"--json", "--service"}},
        {"wol",
         {"--json", "--timeout SECONDS", "--mqtt ADDRESS", "--device-id ID",
          "--message-version V"}},
        {"ip", {}},
        {"help", {}},
    };
    std::string overview, err;
    ASSERT_EQ(Run("--help", overview, err), 0);
    EXPECT_EQ(overview.rfind("usage: orvane", 0), 0u) << overview;
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        EXPECT_NE(overview.find(std::string("\n  ") + c.command + " "), std::string::npos)
            << overview;
        std::string help;
        ASSERT_EQ(Run(std::string(c.command) + " --help", help, err), 0) << err;
        EXPECT_EQ(help.rfind(std::string("usage: orvane ") + c.command, 0), 0u) << help;
        std::vector<std::string> all = c.options;
        all.insert(all.end(), {"-v, --verbose", "-V, --version", "-h, --help"});
        for (const std::string& option : all) {
            EXPECT_NE(help.find("  " + option + " "), std::string::npos) << option << "\n" << help;
            // What the help lists, the parser takes (the help wins over the rest of the line).
            const std::string given = option.substr(option.rfind("--"));
            std::string again;
            EXPECT_EQ(Run(std::string(c.command) + " " + given + " --help", again, err), 0)
                << given << ": " << err;
        }
        std::string shortHelp, helpCommand;
        EXPECT_EQ(Run(std::string(c.command) + " -h", shortHelp, err), 0);
        EXPECT_EQ(shortHelp, help);
        EXPECT_EQ(Run(std::string("help ") + c.command, helpCommand, err), 0) << err;
        EXPECT_EQ(helpCommand, help);
    }
    std::string help;
    EXPECT_EQ(Run("help", help, err), 0) << err;
    EXPECT_EQ(help, overview);
}

// `ip` echoes its argument as a table cell: the same rule as adapter names in `networks`.
TEST_F(OrvaneToolTest, TextIsEchoedAsPrintableUtf8) {
    const struct {
        const char* what;
        std::string given;
        std::string shown;
    } cases[] = {
        {"plain", "10.0.0.1", "10.0.0.1"},
        {"two- and three-byte characters stay", "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
        {"a four-byte character stays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"a backslash is doubled", "a\\b", "a\\\\b"},
        {"control bytes", "a\x01\x1b[2J\x7f", "a\\x01\\x1b[2J\\x7f"},
        {"a C1 control", "\xc2\x9b", "\\xc2\\x9b"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a sequence cut short", "\xe2\x82", "\\xe2\\x82"},
        {"a stray continuation byte", "\x80z", "\\x80z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Through printf, so every byte reaches the program as it is.
        std::string escaped;
        for (const char byte : c.given) {
            char octal[8];
            std::snprintf(octal, sizeof(octal), "\\%03o", static_cast<unsigned char>(byte));
            escaped += octal;
        }
        std::string out, err;
        Run("ip -- \"$(printf '" + escaped + "')\"", out, err);
        EXPECT_EQ(out.substr(0, out.rfind(": ")), c.shown) << out;
    }
}

// --version and -V are the program's, before any command and after every one, whatever else
// stands on the line (as with --help).
TEST_F(OrvaneToolTest, VersionIsTheProgramsEverywhere) {
    const std::string version = std::string("orvane ") + orvane_version() + "\n";
    const char* lines[] = {
        "--version",
        "-V",
        "-v -V",
        "networks --version",
        "networks -V",
        "watch -V",
        "ip -V 1.2",
        "help --version",
        "wol --version",
        "wol -V",
        "wol state -V",
        "wol on --timeout 3 --version",
        "wol state -vV",
        // -V never meant anything else, so it stays the version beside the broker's options.
        "wol on --mqtt h --device-id d --message-version 1 -V",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        std::string out, err;
        EXPECT_EQ(Run(line, out, err), 0) << err;
        EXPECT_EQ(out, version);
        EXPECT_EQ(err.find("orvane:"), std::string::npos) << err;
    }
}

// The program is a client of the installed library, not a second copy of it.
TEST_F(OrvaneToolTest, IsLinkedToTheSharedLibrary) {
    std::string dynamic;
    ASSERT_EQ(testing_support::RunCommand("readelf -d " + m_tool, dynamic), 0);
    EXPECT_NE(dynamic.find("Shared library: [libOrvaneSDK.so.1]"), std::string::npos) << dynamic;
    std::string symbols;
    ASSERT_EQ(testing_support::RunCommand("nm -C " + m_tool, symbols), 0);
    EXPECT_EQ(symbols.find("MQTTWolClient"), std::string::npos) << "the core is linked in";
    EXPECT_EQ(symbols.find("OrvaneService"), std::string::npos) << "the core is linked in";
}

// `orvane watch [ARG]` with its standard output on a pipe whose reading end is in fd; -1 when it
// could not start.
pid_t StartWatch(const std::string& tool, const char* arg, int& fd) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(tool.c_str(), tool.c_str(), "watch", arg, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    fd = fds[0];
    return child;
}

// Waits a few seconds for child to end; else kills it and answers false.
bool AwaitExit(pid_t child, int& status) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    return done == child;
}

TEST_F(OrvaneToolTest, WatchEndsCleanlyOnInterrupt) {
    int fd = -1;
    const pid_t child = StartWatch(m_tool, nullptr, fd);
    ASSERT_GT(child, 0);
    // The first list is printed at once; then the program waits for changes.
    char first[64] = {};
    ASSERT_GT(read(fd, first, sizeof(first) - 1), 0);
    EXPECT_NE(std::string(first).find("networks:"), std::string::npos) << first;
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    const bool ended = AwaitExit(child, status);
    close(fd);
    ASSERT_TRUE(ended) << "watch did not end on SIGINT";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A reader that goes away ends the watch at once, not at the next change: `watch | head -1`.
TEST_F(OrvaneToolTest, WatchEndsAtOnceWhenItsOutputIsClosed) {
    for (const char* arg : {"--json", "--service"}) {
        SCOPED_TRACE(arg);
        int fd = -1;
        const pid_t child = StartWatch(m_tool, arg, fd);
        ASSERT_GT(child, 0);
        char first[64] = {};
        ASSERT_GT(read(fd, first, sizeof(first) - 1), 0);
        close(fd);
        int status = 0;
        ASSERT_TRUE(AwaitExit(child, status)) << "watch went on with its output closed";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Output the system refused (a full disk) is a failure, named on standard error: the last
// write of a short output fails only when the program's buffer is flushed at its end.
TEST_F(OrvaneToolTest, OutputThatCannotBeWrittenEndsWithItsOwnStatus) {
    for (const char* args :
         {"networks --json", "networks", "ip 192.0.2.1", "--version", "help networks", "--help"}) {
        SCOPED_TRACE(args);
        std::string out, err;
        EXPECT_EQ(Run(std::string(args) + " >/dev/full", out, err), 6);
        EXPECT_NE(err.find("cannot write the output: No space left on device"), std::string::npos)
            << err;
        EXPECT_EQ(Run(args, out, err) == 6, false) << "the same to a pipe: " << err;
    }
}

}  // namespace
