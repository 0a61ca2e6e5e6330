// The service's side of the MCU link in a test: records every answer as one text ("startup:1",
// "ip:10.0.0.5/8", "ip:<null>/0", "mac:aa;/3/;", "wolState:-1"), in the order they came, from
// whichever thread delivered them. It installs itself as the wrapper's callbacks, and can fill
// the handler's answer slots with the same recording functions. One recorder at a time.
#ifndef ORVANE_TESTS_MCUCALLRECORDER_H
#define ORVANE_TESTS_MCUCALLRECORDER_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct McuAnswerSlots;

namespace testing_support {

class McuCallRecorder {
public:
    McuCallRecorder();
    // Puts an empty callback table back.
    ~McuCallRecorder();
    McuCallRecorder(const McuCallRecorder&) = delete;
    McuCallRecorder& operator=(const McuCallRecorder&) = delete;

    // Puts the recording functions into the handler's slots, as the request loop would put the
    // wrapper's relays there.
    void FillSlots(McuAnswerSlots& slots) const;
    // Runs on the delivering thread after each call is recorded (outside the recorder's lock),
    // until replaced; nullptr for none.
    void AfterEachCall(std::function<void(const std::string& call)> hook);

    // For a test's own plain-function callbacks: records the text as one call.
    static void Record(const std::string& call);

    std::vector<std::string> Calls() const;
    void Clear();
    // Real-time bounded wait until at least n calls have come.
    bool WaitForCalls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_MCUCALLRECORDER_H
