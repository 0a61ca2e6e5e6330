// Subcommands of the orvane program. Each lives in its own file and registers itself.
#ifndef ORVANE_TOOLS_COMMAND_H
#define ORVANE_TOOLS_COMMAND_H

namespace orvane_tool {

struct Command {
    const char* name;
    const char* usage;    // one line: "networks [--json]"
    const char* summary;  // one line of what it does
    // argv[0] is the command name itself. Returns the process exit code.
    int (*run)(int argc, char** argv);
};

// Called from a static initialiser in the command's file.
bool RegisterCommand(const Command& command);

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_COMMAND_H
