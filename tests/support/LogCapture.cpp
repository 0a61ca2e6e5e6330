/*
 * Collects log lines through a process-wide callback into one shared list, which a capture empties
 * at construction and queries copy under the mutex. The callback is a plain function, so the list
 * cannot belong to the object: a second capture would clear the first one's lines, and destroying
 * either would end recording for both.
 */
#include "support/LogCapture.h"

#include <mutex>

#include "OrvaneSDK.h"

namespace testing_support {
namespace {

// Never destroyed: threads of the SDK may still log while a test process exits.
std::mutex& g_mutex = *new std::mutex;
std::vector<LogLine>& g_lines = *new std::vector<LogLine>;

void Record(const char* file, int line, const char* function, int level, const char* message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back(LogLine{file, line, function, level, message});
}

}  // namespace

LogCapture::LogCapture() {
    // Emptied before the callback is set, so no line delivered through it is lost.
    Clear();
    SetOrvaneSDKLogCallback(&Record);
}

LogCapture::~LogCapture() {
    SetOrvaneSDKLogCallback(nullptr);
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

std::vector<LogLine> LogCapture::WithMessage(const std::string& text) const {
    return Matching([&](const std::string& m) { return m == text; });
}

std::vector<LogLine> LogCapture::StartingWith(const std::string& prefix) const {
    // A message shorter than the prefix compares unequal, so no length check is needed.
    return Matching([&](const std::string& m) { return m.compare(0, prefix.size(), prefix) == 0; });
}

std::vector<LogLine> LogCapture::Containing(const std::string& text) const {
    return Matching([&](const std::string& m) { return m.find(text) != std::string::npos; });
}

std::vector<LogLine> LogCapture::Matching(
    const std::function<bool(const std::string&)>& match) const {
    std::vector<LogLine> out;
    // Works on a copy, so the mutex is free while match runs and new lines can be recorded
    // meanwhile.
    for (const LogLine& l : Lines()) {
        if (match(l.message)) {
            out.push_back(l);
        }
    }
    return out;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace testing_support
