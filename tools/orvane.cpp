// orvane: the SDK's command-line program, written against the public API only.
#include <cstdio>
#include <cstring>
#include <string>

#include "OrvaneSDK.h"

namespace {

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: orvane [--version] <command> [args]\n"
                 "commands:\n"
                 "  ip TEXT     tell whether TEXT is a usable IPv4 address for an adapter\n");
}

int RunIp(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "orvane ip: expects exactly one address text\n");
        return 2;
    }
    const bool valid = NetworkUtils::IsValidIpAddr(argv[0]);
    std::printf("%s: %s\n", argv[0], valid ? "valid" : "invalid");
    return valid ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--version") {
        std::printf("orvane %s\n", ORVANE_VERSION);
        return 0;
    }
    if (command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    if (command == "ip") {
        return RunIp(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "orvane: unknown command '%s'\n", command.c_str());
    PrintUsage(stderr);
    return 2;
}
