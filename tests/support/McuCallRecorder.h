// The service's side of the MCU wrapper in a test: installs callbacks that record every call as
// one text ("startup:1", "ip:10.0.0.5/8", "ip:<null>/0", "mac:aa;/3/;", "wolState:-1"), in the
// order they came, from whichever thread delivered them. One recorder at a time.
#ifndef ORVANE_TESTS_MCUCALLRECORDER_H
#define ORVANE_TESTS_MCUCALLRECORDER_H

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class McuCallRecorder {
public:
    McuCallRecorder();
    // Puts an empty callback table back.
    ~McuCallRecorder();
    McuCallRecorder(const McuCallRecorder&) = delete;
    McuCallRecorder& operator=(const McuCallRecorder&) = delete;

    std::vector<std::string> Calls() const;
    void Clear();
    // Real-time bounded wait until at least n calls have come.
    bool WaitForCalls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_MCUCALLRECORDER_H
