// The log statement every component uses: ORVANE_LOG(level) << pieces;
// One record per statement, delivered to the client's callback when the statement ends.
#ifndef ORVANE_UTILS_LOG_H
#define ORVANE_UTILS_LOG_H

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneSDK.h"

namespace OrvaneUtils {

// The C interface's callback: the same arguments, the text in UTF-8 on every platform.
using Utf8LogCallback = std::function<void(const char* file, int line, const char* function,
                                           int level, const char* message)>;

// Installs (or, empty, removes) the C interface's callback in the place of any callback; the
// setters' promise is SetOrvaneSDKLogCallback's.
void SetUtf8LogCallback(Utf8LogCallback callback);

struct LogTarget;

// Wide text in a record: converted for each callback, to the ANSI code page for the C++ one and
// to UTF-8 for the C interface's, so that neither loses what the other can carry.
struct WidePiece {
    const std::wstring& text;
};
inline WidePiece Wide(const std::wstring& text) {
    return WidePiece{text};
}
std::ostream& operator<<(std::ostream& stream, const WidePiece& piece);

class LogRecord {
public:
    // file and prettyFunction must outlive the record (they are the compiler's literals).
    LogRecord(const char* file, int line, const char* prettyFunction, int level);
    ~LogRecord();
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    std::ostream& Stream() { return m_text; }

    // Records under way on the calling thread that hold target; for the setters.
    static int HeldHere(const LogTarget* target);

private:
    friend std::ostream& operator<<(std::ostream& stream, const WidePiece& piece);
    std::string Text(bool utf8) const;

    const char* m_file;
    int m_line;
    const char* m_function;
    int m_level;
    LogTarget* m_target;  // held until the delivery has ended
    LogRecord* m_outer;   // the thread's record under way before this one that holds a target
    std::ostringstream m_text;
    // Where wide pieces go in the narrow text, in order.
    std::vector<std::pair<size_t, std::wstring>> m_wide;
};

// "void A::B::F(int) const" -> "A::B::F"; exposed for tests.
std::string QualifiedFunctionName(const char* prettyFunction);
// "/x/y/File.cpp" -> "File.cpp" (both separators, since __FILE__ may carry either).
const char* BaseFileName(const char* path);

}  // namespace OrvaneUtils

#define ORVANE_LOG(level) \
    ::OrvaneUtils::LogRecord(__FILE__, __LINE__, __PRETTY_FUNCTION__, (level)).Stream()

#endif  // ORVANE_UTILS_LOG_H
