/*
 * Registers the `ip` command, which passes its single operand to the SDK's address check and
 * reports the verdict both as a line of text and as the exit code.
 */
#include <cstdio>

#include "Command.h"
#include "Output.h"
#include "orvane.h"

namespace orvane_tool {
namespace {

int RunIp(const Arguments& arguments) {
    const std::vector<std::string>& operands = arguments.Operands();
    if (operands.size() != 1) {
        // With several operands the second is the one named: `ip a b` complains about 'b'.
        return UsageError("ip", operands.empty()
                                    ? "an address is needed"
                                    : "unexpected argument '" + Shown(operands[1]) + "'");
    }
    const bool valid = orvane_is_valid_ip_addr(operands[0].c_str()) != 0;
    std::printf("%s: %s\n", Shown(operands[0]).c_str(), valid ? "valid" : "invalid");
    // 1 means an invalid address and stays distinct from kExitUsage, so scripts can tell the two
    // apart.
    return valid ? kExitDone : 1;
}

const bool registered = RegisterCommand(
    {"ip",
     {"ip TEXT"},
     "whether TEXT is an IPv4 address the SDK keeps for an adapter",
     {},
     "Exits 1 for 0.0.0.0, 127.0.0.1 and 169.254.0.0/16, in any form inet_addr takes; 0 for\n"
     "any other text (the SDK keeps those addresses, checking nothing more).",
     &RunIp});

}  // namespace
}  // namespace orvane_tool
