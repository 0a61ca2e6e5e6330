// orvane: the SDK's command-line program, written against the public API only.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Command.h"
#include "OrvaneSDK.h"

namespace orvane_tool {
namespace {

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

// -v: the SDK's own log lines, with their level and source, on standard error.
void PrintLogLine(const char* file, int line, const char* function, int level,
                  const char* message) {
    static const char* const kLevels[] = {"?", "info", "warning", "error"};
    const char* name = level >= 1 && level <= 3 ? kLevels[level] : kLevels[0];
    std::fprintf(stderr, "[%s] %s:%d %s: %s\n", name, file, line, function, message);
}

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: orvane [-v] [--version] [--help] <command> [args]\n"
                 "  -v  show the SDK's log lines on standard error\n"
                 "  COMMAND --help  describes a command\n"
                 "commands:\n");
    for (const Command& c : Commands()) {
        std::fprintf(out, "  %-24s %s\n", c.usage, c.summary);
    }
}

}  // namespace

bool RegisterCommand(const Command& command) {
    Commands().push_back(command);
    return true;
}

}  // namespace orvane_tool

int main(int argc, char** argv) {
    using namespace orvane_tool;
    if (argc >= 2 && std::strcmp(argv[1], "-v") == 0) {
        SetOrvaneSDKLogCallback(&PrintLogLine);
        --argc;
        ++argv;
        argv[0] = const_cast<char*>("orvane");
    }
    // Without a command the program shows the network list, where that command exists.
    const std::string first = argc >= 2 ? argv[1] : "networks";
    if (first == "--version") {
        std::printf("orvane %s\n", ORVANE_VERSION);
        return 0;
    }
    if (first == "--help" || first == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    const Command* command = Find(first);
    if (command == nullptr) {
        std::fprintf(stderr, "orvane: unknown command '%s'\n", first.c_str());
        PrintUsage(stderr);
        return 2;
    }
    if (argc >= 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        std::printf("usage: orvane %s\n  %s\n", command->usage, command->summary);
        return 0;
    }
    if (argc < 2) {
        char* args[] = {const_cast<char*>(command->name), nullptr};
        return command->run(1, args);
    }
    return command->run(argc - 1, argv + 1);
}
