/*
 * Converts hardware addresses and GUIDs to text, and IPv4 text to a number. The IPv4 reader takes
 * one part at a time through ReadPart, checks each against the room its position leaves, and then
 * shifts them into one 32-bit value.
 */
#include "network/AddressHelpers.h"

#include <cstdio>

std::string FormatMac(const unsigned char* bytes, unsigned int length) {
    static const char kDigits[] = "0123456789abcdef";
    // Handled first because length * 3 - 1 would wrap around for zero. Six bytes give 17
    // characters.
    if (length == 0) {
        return std::string();
    }
    // Two digits per byte, the separators already in place.
    std::string text(length * 3 - 1, ':');
    for (unsigned int i = 0; i < length; ++i) {
        text[i * 3] = kDigits[bytes[i] >> 4];
        text[i * 3 + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string GuidToString(const os::Guid& g) {
    // The text takes 36 characters and a terminating NUL, so 40 is enough.
    char text[40];
    std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

namespace OrvaneUtils {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c, int base) {
    int v = -1;
    if (IsDigit(c)) {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    // A digit too large for the base is refused like any other character: '8' is -1 in base 8,
    // which ends an octal part there.
    return v < base ? v : -1;
}

// One part, as strtoul with base 0 reads it: "0x" prefix hexadecimal, leading 0 octal. A lone
// "0x" reads as 0 and leaves the 'x' unread, as the C library does.
bool ReadPart(const char*& p, uint64_t& value) {
    if (!IsDigit(*p)) {
        return false;
    }
    int base = 10;
    if (p[0] == '0') {
        // The prefix is skipped only when a hexadecimal digit follows it; otherwise the '0' is
        // read as an octal digit.
        if ((p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }
    value = 0;
    for (int d; (d = DigitValue(*p, base)) >= 0; ++p) {
        value = value * base + static_cast<uint64_t>(d);
        // Checked after each digit, so value is at most 32 bits wide before the next
        // multiplication and the 64-bit arithmetic cannot overflow.
        if (value > 0xFFFFFFFFull) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t InetAddr(const char* text) {
    if (text == nullptr) {
        return kInaddrNone;
    }
    uint64_t parts[4] = {0, 0, 0, 0};
    int count = 0;
    const char* p = text;
    for (;;) {
        uint64_t value = 0;
        if (!ReadPart(p, value)) {
            return kInaddrNone;
        }
        parts[count++] = value;
        if (*p != '.') {
            break;
        }
        // A dot after the fourth part is refused before a fifth could be written past the array. A
        // part followed by a dot fills one byte, so it may not exceed 255.
        if (count == 4 || value > 0xFF) {
            return kInaddrNone;
        }
        ++p;
    }
    if (*p != '\0' && !IsBlank(*p)) {
        return kInaddrNone;
    }
    static const uint64_t kLastPartMax[4] = {0xFFFFFFFFull, 0xFFFFFFull, 0xFFFFull, 0xFFull};
    // The fewer the parts, the more bytes the last one fills: after one part before it, three
    // bytes are left.
    if (parts[count - 1] > kLastPartMax[count - 1]) {
        return kInaddrNone;
    }
    uint64_t address = parts[count - 1];
    for (int i = 0; i < count - 1; ++i) {
        // For "10.1.2" the last part gives 2, then 10 goes to bit 24 and 1 to bit 16: 0x0A010002,
        // which is 10.1.0.2.
        address |= parts[i] << (24 - 8 * i);
    }
    return static_cast<uint32_t>(address);
}

}  // namespace OrvaneUtils
