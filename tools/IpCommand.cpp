#include <cstdio>

#include "Command.h"
#include "OrvaneSDK.h"

namespace orvane_tool {
namespace {

int RunIp(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane ip TEXT\n");
        return 2;
    }
    const bool valid = NetworkUtils::IsValidIpAddr(argv[1]);
    std::printf("%s: %s\n", argv[1], valid ? "valid" : "invalid");
    return valid ? 0 : 1;
}

const bool registered = RegisterCommand(
    {"ip", "ip TEXT", "whether TEXT is an IPv4 address the SDK keeps for an adapter", &RunIp});

}  // namespace
}  // namespace orvane_tool
