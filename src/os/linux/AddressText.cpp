/*
 * Writes four bytes as dotted decimal digits, without leading zeros, into a stack buffer and
 * returns the filled part.
 */
#include "os/linux/AddressText.h"

namespace os {
namespace linux_backend {

std::string Ipv4Text(const unsigned char* bytes) {
    char text[16];  // "255.255.255.255"
    char* end = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            *end++ = '.';
        }
        const unsigned value = bytes[i];
        if (value >= 100) {
            *end++ = static_cast<char>('0' + value / 100);
        }
        // Tests the whole value, not the tens digit, so 105 keeps its middle zero (105 / 10 % 10
        // is 0).
        if (value >= 10) {
            *end++ = static_cast<char>('0' + value / 10 % 10);
        }
        *end++ = static_cast<char>('0' + value % 10);
    }
    // The buffer holds no terminator, so end alone sets the length.
    return std::string(text, end);
}

}  // namespace linux_backend
}  // namespace os
