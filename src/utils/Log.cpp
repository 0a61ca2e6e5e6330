#include "utils/Log.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "os/Text.h"

namespace OrvaneUtils {

// One installed callback. Records hold it from their construction to the end of their
// delivery; a setter waits until no record of another thread holds the one it replaced, so that
// a client may free what its callback uses as soon as the setter returns.
struct LogTarget {
    LogCallback ansi = nullptr;
    Utf8LogCallback utf8;
    int holders = 0;
    bool retired = false;
    bool awaited = false;  // a setter waits for the holders and frees the target after
};

namespace {

// Never destroyed: threads may still log while the process's statics go. The lock is held only
// to take and release a target, never across a callback.
struct Slot {
    std::mutex mutex;
    std::condition_variable released;
    LogTarget* current = nullptr;
    // Read without the lock, so that logging with no callback costs no lock.
    std::atomic<bool> installed{false};
};

Slot& TheSlot() {
    static Slot* const slot = new Slot;
    return *slot;
}

thread_local LogRecord* t_innermost = nullptr;

// The stream slot that points from a record's text stream to its record.
int RecordWord() {
    static const int index = std::ios_base::xalloc();
    return index;
}

void Install(LogTarget* target) {
    Slot& slot = TheSlot();
    std::unique_lock<std::mutex> lock(slot.mutex);
    LogTarget* previous = slot.current;
    slot.current = target;
    slot.installed = target != nullptr;
    if (previous == nullptr) {
        return;
    }
    previous->retired = true;
    // The records of this thread cannot end while it waits: a callback that installs another,
    // or a piece of a record that does, keeps its own target until it returns.
    const int here = LogRecord::HeldHere(previous);
    previous->awaited = true;
    slot.released.wait(lock, [&] { return previous->holders == here; });
    previous->awaited = false;
    if (previous->holders == 0) {
        delete previous;
    }
}

}  // namespace

void SetUtf8LogCallback(Utf8LogCallback callback) {
    LogTarget* target = nullptr;
    if (callback) {
        target = new LogTarget;
        target->utf8 = std::move(callback);
    }
    Install(target);
}

std::ostream& operator<<(std::ostream& stream, const WidePiece& piece) {
    auto* record = static_cast<LogRecord*>(stream.pword(RecordWord()));
    if (record == nullptr) {
        return stream << os::WideToUtf8(piece.text);
    }
    if (record->m_target != nullptr) {
        record->m_wide.emplace_back(static_cast<size_t>(record->m_text.tellp()), piece.text);
    }
    return stream;
}

LogRecord::LogRecord(const char* file, int line, const char* prettyFunction, int level)
    : m_file(file),
      m_line(line),
      m_function(prettyFunction),
      m_level(level),
      m_target(nullptr),
      m_outer(nullptr) {
    m_text.pword(RecordWord()) = this;
    Slot& slot = TheSlot();
    if (!slot.installed.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        m_target = slot.current;
        if (m_target == nullptr) {
            return;
        }
        ++m_target->holders;
    }
    m_outer = t_innermost;
    t_innermost = this;
}

LogRecord::~LogRecord() {
    if (m_target == nullptr) {
        return;
    }
    const std::string function = QualifiedFunctionName(m_function);
    if (m_target->ansi != nullptr) {
        m_target->ansi(BaseFileName(m_file), m_line, function.c_str(), m_level,
                       Text(false).c_str());
    } else {
        m_target->utf8(BaseFileName(m_file), m_line, function.c_str(), m_level, Text(true).c_str());
    }
    t_innermost = m_outer;
    Slot& slot = TheSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    --m_target->holders;
    if (m_target->retired) {
        if (m_target->awaited) {
            slot.released.notify_all();
        } else if (m_target->holders == 0) {
            delete m_target;
        }
    }
}

int LogRecord::HeldHere(const LogTarget* target) {
    int held = 0;
    for (const LogRecord* record = t_innermost; record != nullptr; record = record->m_outer) {
        held += record->m_target == target ? 1 : 0;
    }
    return held;
}

std::string LogRecord::Text(bool utf8) const {
    std::string narrow = m_text.str();
    if (m_wide.empty()) {
        return narrow;
    }
    std::string text;
    size_t at = 0;
    for (const auto& piece : m_wide) {
        text.append(narrow, at, piece.first - at);
        text += utf8 ? os::WideToUtf8(piece.second) : os::WideToAnsi(piece.second);
        at = piece.first;
    }
    text.append(narrow, at, std::string::npos);
    return text;
}

}  // namespace OrvaneUtils

void SetOrvaneSDKLogCallback(LogCallback callback) {
    OrvaneUtils::LogTarget* target = nullptr;
    if (callback != nullptr) {
        target = new OrvaneUtils::LogTarget;
        target->ansi = callback;
    }
    OrvaneUtils::Install(target);
}

namespace OrvaneUtils {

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
