/*
 * Finds the orvane program and runs shell command lines through a pipe, collecting their output
 * and exit code.
 */
#include "support/ToolRunner.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

std::string OrvaneTool() {
    const char* dir = std::getenv("ORVANE_BINARY_DIR");
    // Without the variable the path is ./bin/orvane, relative to the working directory.
    const std::string path = std::string(dir != nullptr ? dir : ".") + "/bin/orvane";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

int RunCommand(const std::string& command, std::string& out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t n = 0;
    // Reads to the end first: pclose shuts the pipe, which could kill a program still writing.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
#endif
