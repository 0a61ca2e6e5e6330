#include "utils/Log.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/Text.h"

namespace OrvaneUtils {

namespace {

constexpr unsigned kStripes = 16;

// A counter split by thread, so that threads that log at once do not contend for one line.
struct alignas(64) Stripe {
    std::atomic<int> count{0};
};

struct Striped {
    Stripe stripes[kStripes];

    int Sum() const {
        int sum = 0;
        for (const Stripe& stripe : stripes) {
            sum += stripe.count.load();
        }
        return sum;
    }
};

}  // namespace

// One installed callback, and the records that hold it: from a record's construction to the end
// of its delivery.
struct LogTarget {
    LogCallback ansi = nullptr;
    Utf8LogCallback utf8;
    Striped holders;
};

namespace {

// A record takes the current target inside a short window counted in the tally of the epoch it
// began in, and holds the target by the target's own count. A setter swaps the target, moves
// the epoch on, waits for the windows of the old epoch to close (they take no lock and call
// nothing, so this is brief), and then for the holders of the target it replaced, other than
// those of its own thread: a client may free what the old callback used once the setter
// returns. Logging takes no lock. Never destroyed: threads may still log while the process's
// statics go.
struct Slot {
    // Read by every record, written by setters only.
    alignas(64) std::atomic<LogTarget*> current{nullptr};
    std::atomic<unsigned> epoch{0};
    std::atomic<int> waiters{0};
    Striped windows[2];
    // Setters swap one at a time; those waiting are woken by records that end a window or a
    // delivery.
    std::mutex setters;
    std::mutex wakeMutex;
    std::condition_variable woken;
};

Slot& TheSlot() {
    static Slot* const slot = new Slot;
    return *slot;
}

thread_local LogRecord* t_innermost = nullptr;

// This thread's stripe of every count, handed out in turn.
std::atomic<unsigned>& NextStripe() {
    static std::atomic<unsigned>* const next = new std::atomic<unsigned>(0);
    return *next;
}
thread_local unsigned t_stripe = kStripes;

std::atomic<int>& Mine(Striped& counter) {
    if (t_stripe == kStripes) {
        t_stripe = NextStripe().fetch_add(1) % kStripes;
    }
    return counter.stripes[t_stripe].count;
}

// Targets replaced while records of this thread still held them, freed when its outermost
// record ends; a pointer, so that the thread's end has nothing to destroy.
thread_local std::vector<LogTarget*>* t_orphans = nullptr;

// The stream slot that points from a record's text stream to its record.
int RecordWord() {
    static const int index = std::ios_base::xalloc();
    return index;
}

void WakeSetters(Slot& slot) {
    if (slot.waiters.load() > 0) {
        // Taken and let go, so that a setter between its look at a count and its wait cannot
        // miss the news.
        { std::lock_guard<std::mutex> lock(slot.wakeMutex); }
        slot.woken.notify_all();
    }
}

template <class Condition>
void WaitFor(Slot& slot, Condition condition) {
    std::unique_lock<std::mutex> lock(slot.wakeMutex);
    ++slot.waiters;
    slot.woken.wait(lock, condition);
    --slot.waiters;
}

void Install(LogTarget* target) {
    Slot& slot = TheSlot();
    LogTarget* previous = nullptr;
    {
        std::lock_guard<std::mutex> setter(slot.setters);
        previous = slot.current.exchange(target);
        const unsigned old = slot.epoch.fetch_add(1) & 1u;
        WaitFor(slot, [&] { return slot.windows[old].Sum() == 0; });
    }
    if (previous == nullptr) {
        return;
    }
    // Without the setters' lock: a callback that another setter waits for may itself install
    // one. The records of this thread cannot end while it waits.
    const int here = LogRecord::HeldHere(previous);
    WaitFor(slot, [&] { return previous->holders.Sum() == here; });
    if (here == 0) {
        delete previous;
        return;
    }
    if (t_orphans == nullptr) {
        t_orphans = new std::vector<LogTarget*>;
    }
    t_orphans->push_back(previous);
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
    if (slot.current.load() == nullptr) {
        return;
    }
    for (;;) {
        const unsigned epoch = slot.epoch.load();
        std::atomic<int>& window = Mine(slot.windows[epoch & 1u]);
        ++window;
        // Inside the window only while its epoch lasts: a setter that moved it on meanwhile may
        // no longer be looking at that tally.
        if (slot.epoch.load() == epoch) {
            m_target = slot.current.load();
            if (m_target != nullptr) {
                ++Mine(m_target->holders);
            }
            --window;
            WakeSetters(slot);
            break;
        }
        --window;
        WakeSetters(slot);
    }
    if (m_target != nullptr) {
        m_outer = t_innermost;
        t_innermost = this;
    }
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
    --Mine(m_target->holders);
    WakeSetters(TheSlot());
    if (t_innermost == nullptr && t_orphans != nullptr) {
        for (LogTarget* orphan : *t_orphans) {
            delete orphan;
        }
        delete t_orphans;
        t_orphans = nullptr;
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
