/*
 * Checks the small helpers under the network code: the address filter with its parser, the text
 * forms of MACs and GUIDs, and the conversions between wide and narrow text. One table of
 * addresses serves two tests, which compare the filter's answer with the expected one and the
 * parser's value with the platform's own inet_addr. The conversions are tested through the helper
 * functions and also directly on os::System, where the rules about buffer sizes show. Some
 * expectations differ between Windows and other platforms.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include <string>

#include "OrvaneSDK.h"
#include "network/AddressHelpers.h"
#include "os/System.h"

namespace {

struct IpCase {
    const char* text;
    bool valid;
};

// Refused are exactly 0.0.0.0, 127.0.0.1 and 169.254/16, in every form the parser reads;
// text it cannot read gives the all-ones value and is accepted.
const IpCase kIpCases[] = {
    {"0.0.0.0", false},
    {"127.0.0.1", false},
    {"169.254.10.20", false},
    {"169.254.0.0", false},
    {"169.254.255.255", false},
    {"127.0.0.2", true},
    {"169.255.0.1", true},
    {"169.253.255.255", true},
    {"192.168.1.5", true},
    {"10.0.0.1", true},
    // short forms
    {"127.1", false},
    {"0", false},
    {"127.0.1", false},
    {"169.254.4660", false},
    {"2130706433", false},
    {"3232235777", true},
    {"1.2.3", true},
    // octal and hexadecimal parts
    {"0177.0.0.1", false},
    {"0x7f.0.0.1", false},
    {"0x7F000001", false},
    {"0251.0376.1.1", false},
    {"0xa9.0xfe.0x1.0x1", false},
    {"00", false},
    {"0x0", false},
    {"010.0.0.1", true},
    // not readable: all ones, accepted
    {"", true},
    {"abc", true},
    {"255.255.255.255", true},
    {"256.1.1.1", true},
    {"1.2.3.4.5", true},
    {"1.2.3.", true},
    {".1.2.3", true},
    {"1..2.3", true},
    {"08.0.0.1", true},
    {"0x", true},
    {"1.2.3.256", true},
    {"1.2.65536", true},
    {"4294967296", true},
    {"-1", true},
    {"+1.2.3.4", true},
    {" 127.0.0.1", true},
    {"127.0.0.1x", true},
    // a blank ends the address; what follows is ignored
    {"127.0.0.1 trailing", false},
    {"169.254.1.1\tx", false},
};

uint32_t PlatformInetAddr(const char* text) {
    return ntohl(inet_addr(text));
}

}  // namespace

TEST(IsValidIpAddr, RefusesOnlyUnusableAddresses) {
    for (const IpCase& c : kIpCases) {
        EXPECT_EQ(NetworkUtils::IsValidIpAddr(c.text), c.valid) << '"' << c.text << '"';
    }
}

// Text that cannot be read gives all ones from both functions, so the unreadable cases are
// compared as well and not skipped.
TEST(IsValidIpAddr, ParserAgreesWithThePlatformInetAddr) {
    for (const IpCase& c : kIpCases) {
        EXPECT_EQ(OrvaneUtils::InetAddr(c.text), PlatformInetAddr(c.text)) << '"' << c.text << '"';
    }
}

// Null is accepted like the empty text. A true result therefore does not prove that there is an
// address.
TEST(IsValidIpAddr, NullIsUnreadableText) {
    EXPECT_TRUE(NetworkUtils::IsValidIpAddr(nullptr));
}

// The byte count comes from the caller and is not fixed at six. Colons stand only between pairs,
// so one byte has none, and a count of zero gives empty text.
TEST(FormatMac, LowerCasePairsJoinedByColons) {
    const unsigned char six[] = {0x00, 0xE0, 0x4C, 0x68, 0x01, 0x02};
    const unsigned char one[] = {0x0A};
    const unsigned char eight[] = {0xFF, 0, 1, 2, 3, 4, 5, 0xAB};
    EXPECT_EQ(FormatMac(six, 6), "00:e0:4c:68:01:02");
    EXPECT_EQ(FormatMac(one, 1), "0a");
    EXPECT_EQ(FormatMac(eight, 8), "ff:00:01:02:03:04:05:ab");
    EXPECT_EQ(FormatMac(six, 0), "");
}

// The first three fields are printed as numbers and data4 byte by byte, two bytes before the last
// dash and six after it. Adapter names carry braces, so this text does not equal one until they
// are added.
TEST(GuidToString, UpperCaseWithoutBraces) {
    os::Guid net;
    net.data1 = 0x4D36E972;
    net.data2 = 0xE325;
    net.data3 = 0x11CE;
    const uint8_t tail[8] = {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18};
    std::copy(tail, tail + 8, net.data4);
    EXPECT_EQ(GuidToString(net), "4D36E972-E325-11CE-BFC1-08002BE10318");
    EXPECT_EQ(GuidToString(os::Guid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(TextConversion, AsciiRoundTripsThroughEveryCodePage) {
    const std::wstring wide = L"Ethernet 2";
    EXPECT_EQ(WideToAnsi(wide), "Ethernet 2");
    EXPECT_EQ(WideToUtf8(wide), "Ethernet 2");
    EXPECT_EQ(AnsiToWide("Ethernet 2"), wide);
    EXPECT_EQ(WideToAnsi(L""), "");
    EXPECT_EQ(AnsiToWide(""), L"");
}

TEST(TextConversion, Utf8KeepsCharactersOutsideTheAnsiCodePage) {
    // U+00E9, U+4E2D U+6587 (BMP), U+20AC
    const std::wstring wide = L"caf\u00e9 \u4e2d\u6587 \u20ac";
    // The character U+00E9 takes two bytes and the other three take three bytes each.
    EXPECT_EQ(WideToUtf8(wide), "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xe2\x82\xac");
}

TEST(TextConversion, AnsiFollowsThePlatformCodePage) {
    const std::wstring wide = L"\u4e2d";
#ifdef _WIN32
    // Not in the Western code page: the converter substitutes its default character.
    EXPECT_EQ(WideToAnsi(wide), "?");
#else
    // Outside Windows the ANSI code page behaves as UTF-8, so the character survives the way there
    // and back.
    EXPECT_EQ(WideToAnsi(wide), "\xe4\xb8\xad");
    EXPECT_EQ(AnsiToWide("\xe4\xb8\xad"), wide);
#endif
}

// The converter first answers the size it needs (terminator included), then writes only into
// that much room: a buffer one short is a failure, not a cut text.
TEST(TextConversion, TheConverterWritesOnlyIntoRoomEnough) {
    const auto system = os::Get<os::System>();
    const wchar_t* wide = L"caf\u00e9";
    // Sizes are in bytes of the result: three letters, two bytes for U+00E9 and the terminator
    // make 6.
    ASSERT_EQ(system->WideToMultiByte(os::CodePage::Utf8, wide, nullptr, 0), 6);
    char narrow[6] = "xxxxx";
    // Five bytes would hold the text but not its terminator, and the answer is 0.
    EXPECT_EQ(system->WideToMultiByte(os::CodePage::Utf8, wide, narrow, 5), 0);
    EXPECT_EQ(system->WideToMultiByte(os::CodePage::Utf8, wide, narrow, 6), 6);
    EXPECT_STREQ(narrow, "caf\xc3\xa9");

    // In this direction the size counts wide characters: three and the terminator.
    ASSERT_EQ(system->MultiByteToWide(os::CodePage::Ansi, "abc", nullptr, 0), 4);
    wchar_t back[4] = L"xxx";
    EXPECT_EQ(system->MultiByteToWide(os::CodePage::Ansi, "abc", back, 3), 0);
    EXPECT_EQ(system->MultiByteToWide(os::CodePage::Ansi, "abc", back, 4), 4);
    EXPECT_EQ(std::wstring(back), L"abc");
}

// The explicit length 5 puts the zero inside the string. What follows it is lost without an error,
// so these helpers do not suit text with embedded zeros.
TEST(TextConversion, StopsAtTheFirstZeroCharacter) {
    const std::wstring withZero(L"ab\0cd", 5);
    EXPECT_EQ(WideToUtf8(withZero), "ab");
    EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5)), L"ab");
}

#ifndef _WIN32
TEST(TextConversion, MalformedInputIsReplacedNotTruncated) {
    // The literal is split because a hexadecimal escape would otherwise take in the b that
    // follows.
    EXPECT_EQ(AnsiToWide("a\xff"
                         "b"),
              L"a\ufffd"
              L"b");
    // The first two bytes of a three-byte character: each one is replaced by its own U+FFFD.
    EXPECT_EQ(AnsiToWide("\xe4\xb8"), L"\ufffd\ufffd");
    const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(WideToUtf8(surrogate), "\xef\xbf\xbd");
}
#endif
