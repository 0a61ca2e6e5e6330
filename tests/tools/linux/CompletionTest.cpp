// The shell completion the package installs: it offers what the program takes, command by
// command, and nothing the program would refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ToolRunner.h"

namespace {

std::string SourceDir() {
    const char* dir = std::getenv("ORVANE_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        words.insert(word);
    }
    return words;
}

// bash-completion's framework, which an interactive shell on Debian loads; the completion also
// works without it.
const char kFramework[] = "/usr/share/bash-completion/bash_completion";

// What bash completion offers for the words typed so far, the last one being completed, with or
// without the framework.
std::set<std::string> BashOffers(const std::string& typed, bool framework) {
    const std::string script = SourceDir() + "/tools/completion/orvane.bash";
    std::string out;
    testing_support::RunCommand(
        std::string("bash -c '") + (framework ? std::string("source ") + kFramework + "; " : "") +
            "source \"" + script + "\"; COMP_LINE=\"" + typed + "\"; COMP_POINT=${#COMP_LINE}; " +
            "COMP_WORDS=(" + typed + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " + "[[ \"" +
            typed + "\" == *\" \" ]] && COMP_WORDS+=(\"\") " +
            "&& COMP_CWORD=${#COMP_WORDS[@]}-1; _orvane; printf \"%s\\n\" \"${COMPREPLY[@]}\"'",
        out);
    return Words(out);
}

// Without the framework, and with it where it is installed.
std::vector<bool> Setups() {
    std::vector<bool> setups = {false};
    if (std::ifstream(kFramework).good()) {
        setups.push_back(true);
    }
    return setups;
}

// The options a command's help lists: "-v", "--verbose", "--timeout", ...
std::set<std::string> HelpOptions(const std::string& tool, const std::string& command) {
    std::string help;
    testing_support::RunCommand(tool + " " + command + " --help", help);
    std::set<std::string> options;
    std::istringstream in(help);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        std::istringstream words(line);
        std::string word;
        while (words >> word && word[0] == '-') {
            if (word.back() == ',') {
                word.pop_back();
            }
            options.insert(word);
        }
    }
    return options;
}

using CompletionTest = testing_support::ProgramTest;

TEST_F(CompletionTest, BashOffersWhatEachPlaceOnTheLineTakes) {
    const struct {
        const char* typed;
        std::set<std::string> offered;
    } cases[] = {
        {"orvane ", {"networks", "watch", "wol", "ip", "help"}},
        {"orvane w", {"watch", "wol"}},
        {"orvane -v w", {"watch", "wol"}},
        {"orvane wol ", {"state", "on", "off", "mac"}},
        {"orvane wol o", {"on", "off"}},
        {"orvane wol --m", {"--mqtt", "--message-version"}},
        {"orvane wol state --timeout ", {}},
        {"orvane help ", {"networks", "watch", "wol", "ip", "help"}},
        {"orvane watch --s", {"--service"}},
        {"orvane --v", {"--verbose", "--version"}},
    };
    for (const bool framework : Setups()) {
        SCOPED_TRACE(framework ? "with bash-completion" : "bash alone");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            EXPECT_EQ(BashOffers(c.typed, framework), c.offered);
        }
    }
}

TEST_F(CompletionTest, EveryOptionOfEveryCommandIsOffered) {
    std::ifstream zshFile(SourceDir() + "/tools/completion/_orvane");
    ASSERT_TRUE(zshFile.good());
    const std::string zsh((std::istreambuf_iterator<char>(zshFile)),
                          std::istreambuf_iterator<char>());
    for (const char* command : {"networks", "watch", "wol", "ip"}) {
        SCOPED_TRACE(command);
        const std::set<std::string> options = HelpOptions(m_tool, command);
        ASSERT_FALSE(options.empty());
        for (const bool framework : Setups()) {
            EXPECT_EQ(BashOffers(std::string("orvane ") + command + " -", framework), options)
                << (framework ? "with bash-completion" : "bash alone");
        }
        for (const std::string& option : options) {
            EXPECT_TRUE(zsh.find("'" + option + "[") != std::string::npos ||
                        zsh.find("," + option + "}") != std::string::npos ||
                        zsh.find("{" + option + ",") != std::string::npos)
                << "zsh lacks " << option;
        }
    }
}

// zsh reads the file as a function body when it first completes orvane; one that does not parse
// completes nothing.
TEST_F(CompletionTest, ZshReadsItsCompletion) {
    std::string found;
    if (testing_support::RunCommand("command -v zsh", found) != 0) {
        GTEST_SKIP() << "zsh is not installed";
    }
    const std::string file = SourceDir() + "/tools/completion/_orvane";
    std::string out;
    EXPECT_EQ(testing_support::RunCommand("zsh -n " + file + " 2>&1", out), 0) << out;
    // What the package installs is a completion function: compinit takes it by its first line.
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "#compdef orvane");
}

}  // namespace
