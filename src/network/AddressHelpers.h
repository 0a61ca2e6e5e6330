// Text forms of addresses and the code-page conversions the records are built with.
#ifndef ORVANE_NETWORK_ADDRESSHELPERS_H
#define ORVANE_NETWORK_ADDRESSHELPERS_H

#include <cstdint>
#include <string>

#include "os/System.h"
#include "os/Text.h"

// "00:e0:4c:68:01:02": lower-case byte pairs joined by ':'.
std::string FormatMac(const unsigned char* bytes, unsigned int length);
// "4D36E972-E325-11CE-BFC1-08002BE10318": upper case, no braces.
std::string GuidToString(const os::Guid& guid);

// The code-page conversions live below the seam, where the backends use them too.
using os::AnsiToWide;
using os::WideToAnsi;
using os::WideToUtf8;

namespace OrvaneUtils {

constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// The classic inet_addr reading of an IPv4 text: one to four parts, each decimal, octal
// (leading 0) or hexadecimal (0x); the last part fills the remaining bytes; trailing text is
// allowed after a blank. Returns the address in host order (first byte highest), or
// kInaddrNone for text it cannot read. One parser for both targets, so they agree.
uint32_t InetAddr(const char* text);

}  // namespace OrvaneUtils

#endif  // ORVANE_NETWORK_ADDRESSHELPERS_H
