// Records every log line the SDK delivers while it lives (one capture at a time).
#ifndef ORVANE_TESTS_LOGCAPTURE_H
#define ORVANE_TESTS_LOGCAPTURE_H

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct LogLine {
    std::string file;
    int line = 0;
    std::string function;
    int level = 0;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    // Lines whose message equals text exactly.
    std::vector<LogLine> WithMessage(const std::string& text) const;
    // Lines whose message starts with prefix.
    std::vector<LogLine> StartingWith(const std::string& prefix) const;
    // Lines whose message holds text anywhere.
    std::vector<LogLine> Containing(const std::string& text) const;
    size_t Count(const std::string& text) const { return WithMessage(text).size(); }
    void Clear();

private:
    std::vector<LogLine> Matching(const std::function<bool(const std::string&)>& match) const;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_LOGCAPTURE_H
