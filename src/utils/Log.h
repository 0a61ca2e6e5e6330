// The log statement every component uses: ORVANE_LOG(level) << pieces;
// One record per statement, delivered to the client's callback when the statement ends.
#ifndef ORVANE_UTILS_LOG_H
#define ORVANE_UTILS_LOG_H

#include <sstream>
#include <string>

#include "OrvaneSDK.h"

namespace OrvaneUtils {

class LogRecord {
public:
    // file and prettyFunction must outlive the record (they are the compiler's literals).
    LogRecord(const char* file, int line, const char* prettyFunction, int level);
    ~LogRecord();
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    std::ostream& Stream() { return m_text; }

private:
    const char* m_file;
    int m_line;
    const char* m_function;
    int m_level;
    LogCallback m_callback;
    std::ostringstream m_text;
};

// "void A::B::F(int) const" -> "A::B::F"; exposed for tests.
std::string QualifiedFunctionName(const char* prettyFunction);
// "/x/y/File.cpp" -> "File.cpp" (both separators, since __FILE__ may carry either).
const char* BaseFileName(const char* path);

}  // namespace OrvaneUtils

#define ORVANE_LOG(level) \
    ::OrvaneUtils::LogRecord(__FILE__, __LINE__, __PRETTY_FUNCTION__, (level)).Stream()

#endif  // ORVANE_UTILS_LOG_H
