#include "utils/Log.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<LogCallback> g_logCallback{nullptr};
}

void SetOrvaneSDKLogCallback(LogCallback callback) {
    g_logCallback.store(callback);
}

namespace OrvaneUtils {

LogRecord::LogRecord(const char* file, int line, const char* prettyFunction, int level)
    : m_file(file),
      m_line(line),
      m_function(prettyFunction),
      m_level(level),
      m_callback(g_logCallback.load()) {}

LogRecord::~LogRecord() {
    if (m_callback == nullptr) {
        return;
    }
    const std::string function = QualifiedFunctionName(m_function);
    const std::string text = m_text.str();
    m_callback(BaseFileName(m_file), m_line, function.c_str(), m_level, text.c_str());
}

const char* BaseFileName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

std::string QualifiedFunctionName(const char* prettyFunction) {
    std::string s(prettyFunction);
    // Template details the compiler appends: " [with T = int]".
    const size_t with = s.find(" [with ");
    if (with != std::string::npos) {
        s.erase(with);
    }
    // The parameter list is the last top-level parenthesised group.
    size_t open = std::string::npos;
    int depth = 0;
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == ')') {
            ++depth;
        } else if (s[i] == '(') {
            if (--depth == 0) {
                open = i;
                break;
            }
        }
    }
    if (open == std::string::npos) {
        return s;
    }
    // The name runs back to the first blank outside template brackets.
    size_t begin = 0;
    int angle = 0;
    for (size_t i = open; i-- > 0;) {
        const char c = s[i];
        if (c == '>') {
            ++angle;
        } else if (c == '<') {
            --angle;
        } else if (c == ' ' && angle == 0) {
            begin = i + 1;
            break;
        }
    }
    std::string name = s.substr(begin, open - begin);
    // Pointer and reference return types put their sigil right before the name.
    while (!name.empty() && (name[0] == '*' || name[0] == '&')) {
        name.erase(0, 1);
    }
    return name;
}

}  // namespace OrvaneUtils
