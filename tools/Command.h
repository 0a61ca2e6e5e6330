// Subcommands of the orvane program. Each lives in its own file and registers itself with its
// option table; the program parses every command line with getopt_long against that table.
#ifndef ORVANE_TOOLS_COMMAND_H
#define ORVANE_TOOLS_COMMAND_H

#include <cstddef>
#include <string>
#include <vector>

namespace orvane_tool {

// Exit codes shared by every command.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
// The SDK could not start or answer at all (the system refused memory or a thread).
constexpr int kExitFailed = 5;
// The output could not be written (a full disk, say).
constexpr int kExitOutput = 6;

struct OptionEntry {
    const char* name;       // the long name, without dashes
    char shortName;         // 0: long form only
    const char* valueName;  // nullptr: a flag without a value
    const char* help;
};

// What getopt_long made of a command line.
class Arguments {
public:
    bool Has(const char* option) const;
    // The option's value; empty when it was not given or is a flag.
    std::string Value(const char* option) const;
    const std::vector<std::string>& Operands() const { return m_operands; }

    void Set(const char* option, const std::string& value);
    void AddOperand(const std::string& operand) { m_operands.push_back(operand); }

private:
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_operands;
};

struct Command {
    const char* name;
    std::vector<const char*> usage;    // lines after "orvane ": "networks [--json]"
    const char* summary;               // one line of what it does
    std::vector<OptionEntry> options;  // besides --verbose and --help, which every command has
    const char* notes;                 // more lines for --help, or nullptr
    // Returns the process exit code.
    int (*run)(const Arguments& arguments);
};

// Called from a static initialiser in the command's file.
bool RegisterCommand(const Command& command);

// A usage error of command: "orvane COMMAND: what", a pointer to --help, and kExitUsage.
int UsageError(const char* command, const std::string& what);

// Writes one of the SDK's log lines, with its level and source, on standard error (the log
// callback -v installs); its texts are shown as every text is (Output.h).
void ShowLogLine(const char* file, int line, const char* function, int level, const char* message);

// Whether -v/--verbose was given: the SDK's log lines and progress go to standard error.
bool Verbose();
// A progress line on standard error, only where someone watches (a terminal) or with -v, so
// scripts reading the program's output see only results and errors.
void Progress(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_COMMAND_H
