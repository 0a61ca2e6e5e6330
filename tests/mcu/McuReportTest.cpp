/*
 * Checks the 64-byte reports exchanged with the board on plain byte arrays, without a device. A
 * plain report holds the id 0xFB, type, sub-code, payload length and a zero byte, then up to 59
 * payload bytes; the checksum goes into byte 63. An outgoing report is built, given its checksum
 * and then wrapped, in that order, while an incoming one is unwrapped before it is decoded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>

#include "mcu/McuReport.h"

namespace {

// Gives two digits a byte, upper half first, with a space between bytes but none after the last,
// so the result compares directly with a literal such as "FB 34 06 00".
std::string Hex(const uint8_t* bytes, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        out += i + 1 < n ? " " : "";
    }
    return out;
}

bool AllZero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

// Only kWolSet carries a payload here, one byte at index 5. The 58 bytes from 6 to 63 stay zero,
// which also shows that building alone writes no checksum.
TEST(McuReport, EveryRequestStartsWithItsHeader) {
    struct Case {
        McuMsgType type;
        uint8_t subCode;
        uint8_t payload;
        unsigned length;
        const char* header;
    } cases[] = {
        {McuMsgType::Net, McuSubCode::kNetworkType, 0, 0, "FB 34 06 00"},
        {McuMsgType::Net, McuSubCode::kNetworkState, 0, 0, "FB 34 08 00"},
        {McuMsgType::Net, McuSubCode::kBoardName, 0, 0, "FB 34 0C 00"},
        {McuMsgType::Net, McuSubCode::kIp, 0, 0, "FB 34 10 00"},
        {McuMsgType::Net, McuSubCode::kSsid, 0, 0, "FB 34 16 00"},
        {McuMsgType::Net, McuSubCode::kMacList, 0, 0, "FB 34 1C 00"},
        {McuMsgType::Net, McuSubCode::kNetFollowUp, 0, 0, "FB 34 02 00"},
        {McuMsgType::Wol, McuSubCode::kWolSet, 1, 1, "FB 35 01 01"},
        {McuMsgType::Wol, McuSubCode::kWolState, 0, 0, "FB 35 03 00"},
        {McuMsgType::WolMac, McuSubCode::kWolMac, 0, 0, "FB 2D 00 00"},
    };
    for (const Case& c : cases) {
        const McuReport report = BuildMcuRequest(c.type, c.subCode, &c.payload, c.length);
        EXPECT_EQ(Hex(report.data(), 4), c.header);
        EXPECT_EQ(report[4], 0);
        EXPECT_EQ(report[5], c.payload) << c.header;
        EXPECT_TRUE(AllZero(report.data() + 6, 58)) << c.header;
    }
}

// Bytes 0 to 62 are summed and the low byte is stored: FB + 34 + 0C = 13B gives 3B, and FB + 35 +
// 01 + 01 + 00 + 01 = 133 gives 33.
TEST(McuReport, ChecksumIsTheLowByteOfTheSumOfTheBody) {
    McuReport name = BuildMcuRequest(McuMsgType::Net, McuSubCode::kBoardName);
    ApplyMcuChecksum(name.data());
    EXPECT_EQ(Hex(name.data(), 4), "FB 34 0C 00");
    EXPECT_TRUE(AllZero(name.data() + 4, 59));
    EXPECT_EQ(name[63], 0x3B);

    const uint8_t on = 1;
    McuReport wolOn = BuildMcuRequest(McuMsgType::Wol, McuSubCode::kWolSet, &on, 1);
    ApplyMcuChecksum(wolOn.data());
    EXPECT_EQ(Hex(wolOn.data(), 6), "FB 35 01 01 00 01");
    EXPECT_EQ(wolOn[63], 0x33);
    EXPECT_TRUE(HasValidMcuChecksum(wolOn.data()));

    // The sum wraps around: a body of 0xFF bytes.
    McuReport full;
    full.fill(0xFF);
    ApplyMcuChecksum(full.data());
    // The first byte counts as 0xFB although the array was filled with 0xFF. The sum 0xFB + 62 *
    // 0xFF is 0x3EBD, so 0xBD is stored.
    EXPECT_EQ(full[63], static_cast<uint8_t>(0xFB + 62 * 0xFF));
    full[10] ^= 1;
    EXPECT_FALSE(HasValidMcuChecksum(full.data()));
}

// The report moves up five bytes to make room for the prefix, so its last five, 59 to 63, fall
// off. The checksum is applied first so that a surviving 3B would show among the bytes expected to
// be zero.
TEST(McuReport, WrappingPutsThePrefixFirstAndDropsTheChecksum) {
    McuReport report = BuildMcuRequest(McuMsgType::Net, McuSubCode::kBoardName);
    ApplyMcuChecksum(report.data());
    WrapMcuReport(report.data());
    EXPECT_EQ(Hex(report.data(), 9), "FC A5 05 3B 00 FB 34 0C 00");
    EXPECT_TRUE(AllZero(report.data() + 9, 55));
}

TEST(McuReport, WrappedReportOfTheBoardDecodesAfterUnwrapping) {
    McuReport report{};
    // The four bytes after 0xFC are arbitrary, since unwrapping does not look at them. Then come
    // the inner id, type 0x34 = 52, sub-code 0x11 = 17 and length 0x0C = 12, the length of the
    // address text, which starts at 5 + 5 = 10.
    const uint8_t head[] = {0xFC, 0x11, 0x22, 0x33, 0x44, 0xFB, 0x34, 0x11, 0x0C, 0x00};
    std::copy(std::begin(head), std::end(head), report.begin());
    const std::string ip = "192.168.1.20";
    std::copy(ip.begin(), ip.end(), report.begin() + 10);
    UnwrapMcuReport(report.data());
    ASSERT_EQ(report[0], kMcuReportId);

    const McuMessage message = DecodeMcuReport(report.data());
    EXPECT_EQ(message.type, 52);
    EXPECT_EQ(message.subCode, 17);
    EXPECT_EQ(message.payload, ip);
}

TEST(McuReport, UnwrapLeavesPlainReportsAndTheTailAlone) {
    McuReport plain = BuildMcuRequest(McuMsgType::Net, McuSubCode::kIp);
    const McuReport before = plain;
    UnwrapMcuReport(plain.data());
    EXPECT_EQ(plain, before);

    McuReport wrapped;
    // Byte i starts with the value i, so a value tells where it came from: bytes 5 to 62 move to 0
    // to 57, while 58 to 63 keep what they had.
    std::iota(wrapped.begin(), wrapped.end(), 0);
    wrapped[0] = kMcuWrappedId;
    UnwrapMcuReport(wrapped.data());
    for (unsigned i = 0; i < 58; ++i) {
        EXPECT_EQ(wrapped[i], i + 5) << i;
    }
    for (unsigned i = 58; i < 64; ++i) {
        EXPECT_EQ(wrapped[i], i) << i;
    }
}

TEST(McuReport, DecoderKeepsZeroBytesAndNeverReadsPastTheReport) {
    McuReport report = BuildMcuRequest(McuMsgType::Net, 23);
    // The explicit length of 20 keeps the ten zero bytes; without it the string would end at the
    // first of them.
    const std::string ssid("office-net\0\0\0\0\0\0\0\0\0\0", 20);
    std::copy(ssid.begin(), ssid.end(), report.begin() + 5);
    // Set by hand, because the builder was given no payload and wrote a length of 0.
    report[3] = 20;
    EXPECT_EQ(DecodeMcuReport(report.data()).payload, ssid);

    // 59 bytes fit between index 5 and the end, and larger claims are cut to that. The fill
    // overwrites the id as well, which the decoder does not check.
    for (uint8_t claimed : {59, 60, 200, 255}) {
        report.fill('p');
        report[3] = claimed;
        const McuMessage message = DecodeMcuReport(report.data());
        EXPECT_EQ(message.payload, std::string(59, 'p')) << int(claimed);
    }

    const McuMessage none = DecodeMcuReport(nullptr);
    EXPECT_EQ(none.type, 0);
    EXPECT_EQ(none.subCode, 0);
    EXPECT_TRUE(none.payload.empty());
}

TEST(McuReport, BuilderCutsAPayloadToWhatAReportHolds) {
    const std::string big(80, 'm');
    const McuReport report =
        BuildMcuRequest(McuMsgType::Net, 1, reinterpret_cast<const uint8_t*>(big.data()), 80);
    // The length byte is cut together with the payload, so it agrees with what the report really
    // holds.
    EXPECT_EQ(report[3], 59);
    EXPECT_EQ(std::string(report.begin() + 5, report.end()), std::string(59, 'm'));
}
