#include <gtest/gtest.h>

#include "service/UsableIpAddress.h"

TEST(IsUsableIpAddress, RejectsOnlyUnspecifiedLoopbackAndEmptyTexts) {
    const struct {
        const char* ip;
        bool usable;
    } cases[] = {
        {"192.168.1.20", true},
        {"0.0.0.0", false},
        {"127.0.0.1", false},
        {"", false},
        // Only '.', '/' and the digits are kept before the address is read.
        {"no address", false},
        {"ip: 127.0.0.1\n", false},
        {"ip: 10.0.0.7", true},
        // The classic reading: short forms count as the address they stand for.
        {"0", false},
        {"127.1", false},
        {"127.0.0.2", true},
        // Texts that do not read as an address are not refused.
        {"300.1.1.1", true},
        {"1/2", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUsableIpAddress(c.ip), c.usable) << '"' << c.ip << '"';
    }
}
