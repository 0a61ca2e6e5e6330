#include <gtest/gtest.h>

#include <atomic>

#include "support/LogCapture.h"
#include "utils/Log.h"

using testing_support::LogCapture;

namespace {

struct Outer {
    struct Inner {
        static void Logs() { ORVANE_LOG(LogLevel::Warning) << "from inner"; }
    };
};

template <class T>
const char* TemplateLogs(T value) {
    ORVANE_LOG(LogLevel::Info) << value;
    return "x";
}

void FreeFunctionLogs() {
    ORVANE_LOG(LogLevel::Error) << "free";
}

}  // namespace

TEST(Log, PiecesAreJoinedWithNothingBetweenOrAround) {
    LogCapture capture;
    const int line = __LINE__ + 1;
    ORVANE_LOG(LogLevel::Error) << "Mac size : " << 3 << ", while lastMacIndex : " << 5;

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Mac size : 3, while lastMacIndex : 5");
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].file, "LogTest.cpp");
    EXPECT_EQ(lines[0].line, line);
}

TEST(Log, StreamsValuesWithDefaultFormatting) {
    LogCapture capture;
    ORVANE_LOG(LogLevel::Info) << true << false;
    ORVANE_LOG(LogLevel::Warning) << "ReadFile Failed.ErrorCode:" << 997ul;
    ORVANE_LOG(LogLevel::Info) << "ends in a newline\n";

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "10");
    EXPECT_EQ(lines[1].message, "ReadFile Failed.ErrorCode:997");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[2].message, "ends in a newline\n");
}

TEST(Log, CarriesTheQualifiedFunctionName) {
    LogCapture capture;
    Outer::Inner::Logs();
    TemplateLogs(42);
    FreeFunctionLogs();

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].function, "{anonymous}::Outer::Inner::Logs");
    EXPECT_EQ(lines[1].function, "{anonymous}::TemplateLogs");
    EXPECT_EQ(lines[1].message, "42");
    EXPECT_EQ(lines[2].function, "{anonymous}::FreeFunctionLogs");
}

TEST(Log, QualifiedFunctionNameOfCompilerSignatures) {
    const struct {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"void OrvaneSDK::Impl::WorkingFunc()", "OrvaneSDK::Impl::WorkingFunc"},
        {"static bool MQTTWolClient::ParseResponse(const string&, int&)",
         "MQTTWolClient::ParseResponse"},
        {"void McuRequestMacCB(const char*, int, char)", "McuRequestMacCB"},
        {"void gTimeout(HWND, UINT, UINT_PTR, DWORD)", "gTimeout"},
        {"const char* NS::Get() const", "NS::Get"},
        {"std::map<int, int>& A::Table()", "A::Table"},
        {"void A::Run(void (*)(int))", "A::Run"},
        {"int Conv<T>::Size() [with T = int]", "Conv<T>::Size"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrvaneUtils::QualifiedFunctionName(c.pretty), c.expected) << c.pretty;
    }
}

TEST(Log, FileNameLosesItsDirectories) {
    EXPECT_STREQ(OrvaneUtils::BaseFileName("/a/b/McuMsgLoop.cpp"), "McuMsgLoop.cpp");
    EXPECT_STREQ(OrvaneUtils::BaseFileName("C:\\src\\mcu\\HidDevice.cpp"), "HidDevice.cpp");
    EXPECT_STREQ(OrvaneUtils::BaseFileName("plain.cpp"), "plain.cpp");
}

TEST(Log, WithoutCallbackNothingIsWrittenAnywhere) {
    SetOrvaneSDKLogCallback(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ORVANE_LOG(LogLevel::Warning) << "MQTT connection not ready";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace {
std::atomic<int> g_firstCalls{0};
std::atomic<int> g_secondCalls{0};
void First(const char*, int, const char*, int, const char*) {
    ++g_firstCalls;
}
void Second(const char*, int, const char*, int, const char*) {
    ++g_secondCalls;
}
}  // namespace

TEST(Log, RecordKeepsTheCallbackItWasBuiltWith) {
    SetOrvaneSDKLogCallback(&First);
    {
        OrvaneUtils::LogRecord record(__FILE__, __LINE__, __PRETTY_FUNCTION__, 1);
        record.Stream() << "built under the first callback";
        SetOrvaneSDKLogCallback(&Second);
    }
    ORVANE_LOG(LogLevel::Info) << "next";
    SetOrvaneSDKLogCallback(nullptr);
    ORVANE_LOG(LogLevel::Info) << "dropped";
    EXPECT_EQ(g_firstCalls.load(), 1);
    EXPECT_EQ(g_secondCalls.load(), 1);
}
