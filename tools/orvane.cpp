// orvane: the SDK's command-line program, written against the public API only.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Command.h"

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

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: orvane [--version] [--help] <command> [args]\ncommands:\n");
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
    if (argc < 2) {
        char* args[] = {const_cast<char*>(command->name), nullptr};
        return command->run(1, args);
    }
    return command->run(argc - 1, argv + 1);
}
