/*
 * Checks logging from the streamed pieces of one ORVANE_LOG line to the message, level, file, line
 * and function name that a callback gets, then checks the setter that swaps callbacks. The
 * installed callback is state shared by the whole process, so tests that install one by hand also
 * see that it is taken out again. The threaded tests hold a callback open or swap callbacks under
 * load, and use atomic flags to prove in which order the setter and the callback returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "os/Text.h"
#include "support/LogCapture.h"
#include "support/PollUntil.h"
#include "utils/Log.h"

using testing_support::LogCapture;

namespace {

struct Outer {
    struct Inner {
        static void Logs() { ORVANE_LOG(LogLevel::Warning) << "from inner"; }
    };
};

// The pointer return type stands before the name in the signature, and the compiler may add a
// template argument tail after it. Both must go to leave "{anonymous}::TemplateLogs".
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
    // The logging statement must stay on the very next line, or the line check at the end of the
    // test fails.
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
    // The stream has no boolalpha set, so true and false come out as 1 and 0, joined to "10".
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

// The cases pin where a name starts and ends. The space inside "map<int, int>&" does not end the
// return type, the first parenthesis of "Run(void (*)(int))" opens the parameters, and "[with T =
// int]" is dropped while the "<T>" in the class name stays.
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
    g_firstCalls = 0;
    g_secondCalls = 0;
    SetOrvaneSDKLogCallback(&First);
    {
        // The inner block sets the record's lifetime: it is built under First and ends after
        // Second is installed, yet its text must go to First. "next" then goes to Second and
        // "dropped" to neither, so both counts are 1.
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

namespace {

// A callback that stays inside until the test lets it go, and notes whether the setter that
// replaced it had returned by then.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> replaced{false};
    // Copied from replaced as the callback's last act; true would mean the setter returned while
    // the callback was still running.
    std::atomic<bool> replacedWhileInside{false};
};
// Slow reads this without a null check, so it must be set before Slow is installed.
Gate* g_gate = nullptr;

void Slow(const char*, int, const char*, int, const char*) {
    g_gate->entered = true;
    while (!g_gate->released) {
        std::this_thread::yield();
    }
    g_gate->replacedWhileInside = g_gate->replaced.load();
}

// Two callbacks the storm below swaps; each counts the calls that end after the setter that
// replaced it returned.
struct Tenant {
    // True while this tenant is not installed; a call that sees it set counts as late.
    std::atomic<bool> evicted{true};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
};
Tenant g_tenants[2];

// The index fixes at compile time which slot a callback counts in, as its arguments do not say
// which tenant it is.
template <int I>
void Tenanted(const char*, int, const char*, int, const char* message) {
    // Some work, so that calls overlap the swaps.
    volatile size_t length = std::string(message).size();
    (void)length;
    ++g_tenants[I].calls;
    if (g_tenants[I].evicted) {
        ++g_tenants[I].late;
    }
}
const LogCallback kTenanted[2] = {&Tenanted<0>, &Tenanted<1>};

int g_selfReplacements = 0;
void ReplacesItself(const char*, int, const char*, int, const char*) {
    ++g_selfReplacements;
    SetOrvaneSDKLogCallback(nullptr);
}

// Replaces itself once another thread has begun to replace it, which waits for this call.
std::atomic<bool> g_otherSetterStarted{false};
std::atomic<bool> g_inside{false};
void ReplacesItselfWhileAnotherSetterWaits(const char*, int, const char*, int, const char*) {
    // Only the first entry goes on to wait and replace; a later one returns at once. The flag also
    // tells the test that the call is under way, and it stays set until the test clears it.
    if (g_inside.exchange(true)) {
        return;
    }
    while (!g_otherSetterStarted) {
        std::this_thread::yield();
    }
    // Time for the other setter to be waiting for this call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetOrvaneSDKLogCallback(nullptr);
}

void Ignore(const char*, int, const char*, int, const char*) {}

}  // namespace

// The promise that lets a client free what its callback uses once the setter returns.
TEST(LogSetter, ReturnsOnlyOnceTheReplacedCallbackHasReturned) {
    Gate gate;
    g_gate = &gate;
    SetOrvaneSDKLogCallback(&Slow);
    std::thread writer([] { ORVANE_LOG(LogLevel::Info) << "slow"; });
    // The replacement may start only once Slow is running; earlier, the setter might find no call
    // to wait for.
    ASSERT_TRUE(testing_support::PollUntil([&] { return gate.entered.load(); }));
    std::thread replacer([&] {
        SetOrvaneSDKLogCallback(nullptr);
        gate.replaced = true;
    });
    // Time enough for a setter that does not wait to have returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(gate.replaced.load());
    // This must come before the joins: the replacer waits for Slow, and Slow spins until it is
    // released.
    gate.released = true;
    replacer.join();
    writer.join();
    EXPECT_FALSE(gate.replacedWhileInside.load());
    EXPECT_TRUE(gate.replaced.load());
}

TEST(LogSetter, AReplacedCallbackIsNeverCalledAfterItsSetterReturned) {
    for (Tenant& tenant : g_tenants) {
        tenant.evicted = true;
        tenant.calls = 0;
        tenant.late = 0;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!stop) {
                ORVANE_LOG(LogLevel::Info) << "storm " << 42;
            }
        });
    }
    int swaps = 0;
    const bool bothCalled = testing_support::PollUntil([&] {
        // Swaps run in batches of 100, even counts installing tenant 0 and odd ones tenant 1.
        // Polling ends after at least 1000 swaps, once both tenants have been called.
        for (int i = 0; i < 100; ++i, ++swaps) {
            const int next = swaps % 2;
            // Cleared before the install, or a rightful first call could be counted as late.
            g_tenants[next].evicted = false;
            SetOrvaneSDKLogCallback(kTenanted[next]);
            // Set only after the setter has returned; calls still running during the swap are
            // allowed.
            g_tenants[1 - next].evicted = true;
        }
        return swaps >= 1000 && g_tenants[0].calls > 0 && g_tenants[1].calls > 0;
    });
    SetOrvaneSDKLogCallback(nullptr);
    // The last tenant installed has index (swaps - 1) % 2: after 1000 swaps that is tenant 1. It
    // is marked while the writers still log, so a late call would still be counted.
    g_tenants[swaps % 2 == 0 ? 1 : 0].evicted = true;
    stop = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_TRUE(bothCalled);
    EXPECT_EQ(0, g_tenants[0].late.load());
    EXPECT_EQ(0, g_tenants[1].late.load());
}

// The caller's own call is not waited for: it could never return.
TEST(LogSetter, ACallbackMayReplaceItself) {
    g_selfReplacements = 0;
    SetOrvaneSDKLogCallback(&ReplacesItself);
    ORVANE_LOG(LogLevel::Info) << "once";
    ORVANE_LOG(LogLevel::Info) << "not delivered";
    EXPECT_EQ(1, g_selfReplacements);
}

// The C++ callback has always had its wide pieces in the ANSI code page; the C interface's gets
// them in UTF-8. The pieces land where they were streamed.
TEST(Log, WidePiecesReachEachCallbackInItsEncoding) {
    const std::wstring wide = L"Ger\u00e4t-\u0416";
    {
        LogCapture log;
        ORVANE_LOG(LogLevel::Info) << "desc: " << OrvaneUtils::Wide(wide) << ", n: " << 1;
        ASSERT_EQ(1u, log.Lines().size());
        EXPECT_EQ("desc: " + os::WideToAnsi(wide) + ", n: 1", log.Lines()[0].message);
    }
    std::vector<std::string> utf8;
    OrvaneUtils::SetUtf8LogCallback(
        [&](const char*, int, const char*, int, const char* message) { utf8.push_back(message); });
    ORVANE_LOG(LogLevel::Info) << OrvaneUtils::Wide(wide) << " and " << OrvaneUtils::Wide(wide);
    // The callback holds a reference to the local vector, so it is removed before the vector goes
    // away.
    OrvaneUtils::SetUtf8LogCallback(nullptr);
    ASSERT_EQ(1u, utf8.size());
    EXPECT_EQ("Ger\xc3\xa4t-\xd0\x96 and Ger\xc3\xa4t-\xd0\x96", utf8[0]);
}

// A setter that waits for a callback must not keep that callback's own setter out.
TEST(LogSetter, ACallbackMayReplaceItselfWhileAnotherThreadReplacesIt) {
    // Both flags are globals and must be cleared before the callback that reads them is installed.
    g_otherSetterStarted = false;
    g_inside = false;
    SetOrvaneSDKLogCallback(&ReplacesItselfWhileAnotherSetterWaits);
    std::atomic<int> finished{0};
    std::thread writer([&] {
        ORVANE_LOG(LogLevel::Info) << "replaces itself";
        ++finished;
    });
    ASSERT_TRUE(testing_support::PollUntil([&] { return g_inside.load(); }));
    std::thread other([&] {
        // Raised just before the setter is called, since nothing can be signalled from inside the
        // wait; the callback's short sleep covers the gap.
        g_otherSetterStarted = true;
        SetOrvaneSDKLogCallback(&Ignore);
        ++finished;
    });
    if (!testing_support::PollUntil([&] { return finished == 2; })) {
        // Both threads wait for each other for ever: nothing here can end them.
        std::fprintf(stderr, "the two setters deadlocked\n");
        // Leaving the test instead would destroy two joinable threads, which ends the program
        // anyway, through std::terminate.
        std::abort();
    }
    writer.join();
    other.join();
    // Either setter may have finished last, so Ignore may still be installed here.
    SetOrvaneSDKLogCallback(nullptr);
}
