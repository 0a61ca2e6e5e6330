// orvane: the SDK's command-line program, a client of the SDK's public C interface like any
// other. Every command line is parsed by getopt_long against the command's own option table, so
// options may stand anywhere after the command, a bad one is named, and each command's --help
// lists exactly what it takes. -v, -V and -h mean the same to every command.
#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define ORVANE_ISATTY _isatty
#define ORVANE_FILENO _fileno
#else
#include <unistd.h>
#define ORVANE_ISATTY isatty
#define ORVANE_FILENO fileno
#endif

#include "Command.h"
#include "Output.h"
#include "orvane.h"

namespace orvane_tool {
namespace {

bool g_verbose = false;

void ORVANE_CALL LogToStandardError(void*, const char* file, int32_t line, const char* function,
                                    int32_t level, const char* message) {
    ShowLogLine(file, line, function, level, message);
}

int PrintVersion() {
    std::printf("orvane %s\n", ORVANE_VERSION);
    return kExitDone;
}

// getopt_long reports a long option by its val; these stay clear of every short option.
constexpr int kLongBase = 0x100;

const OptionEntry kVerbose = {"verbose", 'v', nullptr,
                              "show the SDK's log lines on standard error"};
const OptionEntry kHelp = {"help", 'h', nullptr, "show this help"};
const OptionEntry kVersion = {"version", 'V', nullptr, "print the program's version"};
// A command with this option also takes it as --version=V, its name before --version became the
// program's everywhere: a value given with '=' cannot be mistaken.
constexpr const char* kMessageVersion = "message-version";

std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

const Command* Find(const std::string& name) {
    for (const Command& c : Commands()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

std::string OptionTitle(const OptionEntry& option) {
    std::string title = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "";
    title += std::string("--") + option.name;
    if (option.valueName != nullptr) {
        title += std::string(" ") + option.valueName;
    }
    return title;
}

void PrintOptions(FILE* out, const std::vector<OptionEntry>& options) {
    for (const OptionEntry& option : options) {
        std::fprintf(out, "  %-24s %s\n", OptionTitle(option).c_str(), option.help);
    }
}

std::vector<OptionEntry> AllOptions(const Command& command) {
    std::vector<OptionEntry> all = command.options;
    all.push_back(kVerbose);
    all.push_back(kVersion);
    all.push_back(kHelp);
    return all;
}

void PrintCommandHelp(const Command& command) {
    for (size_t i = 0; i < command.usage.size(); ++i) {
        std::printf("%s orvane %s\n", i == 0 ? "usage:" : "      ", command.usage[i]);
    }
    std::printf("%s\n\noptions:\n", command.summary);
    PrintOptions(stdout, AllOptions(command));
    if (command.notes != nullptr) {
        std::printf("\n%s\n", command.notes);
    }
}

const std::vector<OptionEntry>& GlobalOptions() {
    static const std::vector<OptionEntry> options = {kVerbose, kVersion, kHelp};
    return options;
}

// Without a command the program shows the network list, so the options of that command are
// taken before any command too: `orvane --json`.
const char kDefaultCommand[] = "networks";

std::vector<OptionEntry> TopLevelOptions() {
    std::vector<OptionEntry> options = GlobalOptions();
    if (const Command* fallback = Find(kDefaultCommand)) {
        options.insert(options.end(), fallback->options.begin(), fallback->options.end());
    }
    return options;
}

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: orvane [options] [COMMAND] [ARGS]\n\ncommands:\n");
    for (const Command& c : Commands()) {
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    }
    std::fprintf(out,
                 "  (networks when no command is given; 'orvane help COMMAND' tells more)\n\n"
                 "options:\n");
    PrintOptions(out, GlobalOptions());
    if (const Command* fallback = Find(kDefaultCommand)) {
        for (const OptionEntry& option : fallback->options) {
            std::fprintf(out, "  %-24s %s: %s\n", OptionTitle(option).c_str(), kDefaultCommand,
                         option.help);
        }
    }
    std::fprintf(out,
                 "\nexit codes: 0 done, 1 'ip': not a usable address, 2 wrong usage,\n"
                 "  3 nothing can take a Wake-on-LAN request, 4 no answer in time,\n"
                 "  5 the SDK failed\n");
}

// Parses argv[1..argc) against options. inOrder stops at the first operand (the command's name)
// and leaves it and everything after it in rest; otherwise options and operands may mix, and
// "--" ends the options. False, after naming the fault on standard error, on a bad line.
bool Parse(const char* who, const std::vector<OptionEntry>& options, int argc, char** argv,
           bool inOrder, Arguments& out, std::vector<std::string>& rest) {
    std::vector<option> table;
    // '+' stops at the first operand; '-' hands operands back in order (so the one being looked
    // at is always known); ':' reports a missing value apart from an unknown option.
    std::string shortOptions = inOrder ? "+:" : "-:";
    bool takesMessageVersion = false;
    for (const OptionEntry& option : options) {
        takesMessageVersion = takesMessageVersion || std::strcmp(option.name, kMessageVersion) == 0;
    }
    for (size_t i = 0; i < options.size(); ++i) {
        const int hasValue = options[i].valueName != nullptr ? required_argument : no_argument;
        // --version=V: the value only with '=', so "--version" alone stays the program's.
        const bool oldSpelling =
            takesMessageVersion && std::strcmp(options[i].name, "version") == 0;
        table.push_back({options[i].name, oldSpelling ? optional_argument : hasValue, nullptr,
                         kLongBase + static_cast<int>(i)});
        if (options[i].shortName != 0) {
            shortOptions += options[i].shortName;
            shortOptions += hasValue == required_argument ? ":" : "";
        }
    }
    table.push_back({nullptr, 0, nullptr, 0});
    auto nameOf = [&](int code) -> std::string {
        if (code >= kLongBase && code < kLongBase + static_cast<int>(options.size())) {
            return std::string("--") + options[code - kLongBase].name;
        }
        return std::string("-") + static_cast<char>(code);
    };
    auto optionFor = [&](int code) -> const OptionEntry* {
        if (code >= kLongBase && code < kLongBase + static_cast<int>(options.size())) {
            return &options[code - kLongBase];
        }
        for (const OptionEntry& option : options) {
            if (option.shortName != 0 && option.shortName == code) {
                return &option;
            }
        }
        return nullptr;
    };

    opterr = 0;
    optind = 0;  // a full re-initialisation, in glibc and in MinGW-w64 alike
    int code = 0;
    while ((code = getopt_long(argc, argv, shortOptions.c_str(), table.data(), nullptr)) != -1) {
        if (code == 1) {
            out.AddOperand(optarg);
        } else if (code == ':' || code == '?') {
            // A known option went wrong by its value: missing, or given to a flag (glibc and
            // MinGW-w64 differ in which of the two codes that is). An unknown long option
            // leaves optopt 0 and has just been stepped over.
            if (const OptionEntry* option = optionFor(optopt)) {
                UsageError(who,
                           "option '" + nameOf(optopt) + "' " +
                               (option->valueName != nullptr ? "needs a value" : "takes no value"));
                return false;
            }
            const std::string given = optopt == 0 ? std::string(argv[optind - 1]) : nameOf(optopt);
            UsageError(who, "unknown option '" + Shown(given.substr(0, given.find('='))) + "'");
            return false;
        } else if (const OptionEntry* option = optionFor(code)) {
            const bool version = std::strcmp(option->name, "version") == 0;
            if (version && optarg != nullptr) {
                out.Set(kMessageVersion, optarg);
            } else if (version) {
                // Which spelling: only the long one ever meant something else.
                out.Set(option->name, code == option->shortName ? "-V" : "--version");
            } else {
                out.Set(option->name, optarg != nullptr ? optarg : "");
            }
        }
    }
    for (int i = optind; i < argc; ++i) {
        (inOrder ? rest.push_back(argv[i]) : out.AddOperand(argv[i]));
    }
    return true;
}

int RunCommand(const Command& command, std::vector<std::string> words) {
    const std::string who = std::string("orvane ") + command.name;
    std::vector<char*> argv = {const_cast<char*>(who.c_str())};
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    Arguments arguments;
    std::vector<std::string> rest;
    if (!Parse(command.name, AllOptions(command), static_cast<int>(argv.size()) - 1, argv.data(),
               false, arguments, rest)) {
        return kExitUsage;
    }
    if (arguments.Has("help")) {
        PrintCommandHelp(command);
        return kExitDone;
    }
    if (arguments.Has("version")) {
        // "--version V" was the messages' version before: with the options it went with, the
        // line is refused rather than answered with the program's version and nothing done.
        const bool longSpelling = arguments.Value("version") == "--version";
        if (longSpelling && (arguments.Has("mqtt") || arguments.Has("device-id"))) {
            return UsageError(command.name,
                              "--version alone is the program's version: give the requests' "
                              "version as --message-version V (or --version=V)");
        }
        return PrintVersion();
    }
    if (arguments.Has("verbose")) {
        g_verbose = true;
        orvane_set_log_callback(&LogToStandardError, nullptr);
    }
    return command.run(arguments);
}

int RunHelp(const Arguments& arguments) {
    const std::vector<std::string>& operands = arguments.Operands();
    if (operands.size() > 1) {
        return UsageError("help", "unexpected argument '" + Shown(operands[1]) + "'");
    }
    if (operands.empty()) {
        PrintUsage(stdout);
        return kExitDone;
    }
    const Command* command = Find(operands[0]);
    if (command == nullptr) {
        return UsageError("help", "unknown command '" + Shown(operands[0]) + "'");
    }
    PrintCommandHelp(*command);
    return kExitDone;
}

const bool registered = RegisterCommand({"help",
                                         {"help [COMMAND]"},
                                         "this overview, or what COMMAND does and takes",
                                         {},
                                         nullptr,
                                         &RunHelp});

}  // namespace

bool Arguments::Has(const char* option) const {
    for (const auto& entry : m_options) {
        if (entry.first == option) {
            return true;
        }
    }
    return false;
}

std::string Arguments::Value(const char* option) const {
    // The last one given counts, as with most programs.
    std::string value;
    for (const auto& entry : m_options) {
        if (entry.first == option) {
            value = entry.second;
        }
    }
    return value;
}

void Arguments::Set(const char* option, const std::string& value) {
    m_options.emplace_back(option, value);
}

bool RegisterCommand(const Command& command) {
    Commands().push_back(command);
    return true;
}

int UsageError(const char* command, const std::string& what) {
    const std::string who = command != nullptr ? std::string("orvane ") + command : "orvane";
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more.\n", who.c_str(), what.c_str(),
                 who.c_str());
    return kExitUsage;
}

void ShowLogLine(const char* file, int line, const char* function, int level, const char* message) {
    static const char* const kLevels[] = {"?", "info", "warning", "error"};
    const char* name = level >= 1 && level <= 3 ? kLevels[level] : kLevels[0];
    // A message may carry what a broker or the board sent: shown like any other text.
    std::fprintf(stderr, "[%s] %s:%d %s: %s\n", name, Shown(file).c_str(), line,
                 Shown(function).c_str(), Shown(message).c_str());
}

bool Verbose() {
    return g_verbose;
}

void Progress(const char* format, ...) {
    if (!g_verbose && !ORVANE_ISATTY(ORVANE_FILENO(stderr))) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    std::fputs("orvane: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

}  // namespace orvane_tool

namespace {

int Run(int argc, char** argv) {
    using namespace orvane_tool;
    const Command* fallback = Find(kDefaultCommand);
    Arguments global;
    std::vector<std::string> rest;
    if (fallback == nullptr || !Parse(nullptr, TopLevelOptions(), argc, argv, true, global, rest)) {
        return kExitUsage;
    }
    if (global.Has("help")) {
        PrintUsage(stdout);
        return kExitDone;
    }
    if (global.Has("version")) {
        return PrintVersion();
    }
    if (rest.empty()) {
        // The whole line, parsed again by the command's own table.
        return RunCommand(*fallback, std::vector<std::string>(argv + 1, argv + argc));
    }
    const std::string& name = rest.front();
    const Command* command = Find(name);
    if (command == nullptr) {
        return UsageError(nullptr, "unknown command '" + Shown(name) + "'");
    }
    for (const OptionEntry& option : fallback->options) {
        if (global.Has(option.name)) {
            return UsageError(nullptr, std::string("option '--") + option.name +
                                           "' belongs to a command: give it after '" + name + "'");
        }
    }
    std::vector<std::string> words(rest.begin() + 1, rest.end());
    if (global.Has("verbose")) {
        words.insert(words.begin(), "--verbose");
    }
    return RunCommand(*command, words);
}

}  // namespace

int main(int argc, char** argv) {
    return orvane_tool::FinishOutput(Run(argc, argv));
}
