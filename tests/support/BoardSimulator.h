// The board's side of the MCU protocol behind one fake HID interface: it decodes every report
// the PC writes (wrapped, or plain with its checksum checked), records it, and answers with the
// configured content after the configured delay on the seam's clock. It can stay silent, send
// wrong or oversized reports, spread a MAC list over several reports, report on its own, and be
// unplugged.
#ifndef ORVANE_TESTS_BOARDSIMULATOR_H
#define ORVANE_TESTS_BOARDSIMULATOR_H

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mcu/McuReport.h"
#include "support/FakeHidBus.h"

namespace testing_support {

struct BoardRequest {
    uint8_t type = 0;
    uint8_t subCode = 0;
    std::string payload;
    bool wrapped = false;
};

class BoardSimulator {
public:
    using Duration = os::Clock::Duration;

    explicit BoardSimulator(std::shared_ptr<FakeHidEndpoint> endpoint);
    ~BoardSimulator();

    // Answers every request (type, sub-code) with one report per payload, of the same type and
    // the sub-code plus one, after delay. Without an answer the board stays silent.
    void Answer(McuMsgType type, uint8_t requestSubCode, std::vector<std::string> payloads,
                Duration delay = Duration::zero());
    void Answer(McuMsgType type, uint8_t requestSubCode, const std::string& payload,
                Duration delay = Duration::zero()) {
        Answer(type, requestSubCode, std::vector<std::string>{payload}, delay);
    }
    void Silence(McuMsgType type, uint8_t requestSubCode);
    // Replies go out wrapped (the default) or plain.
    void WrapReplies(bool wrap) { m_wrapReplies = wrap; }

    // A report of the board's own, not asked for.
    void Send(McuMsgType type, uint8_t subCode, const std::string& payload,
              Duration delay = Duration::zero());
    // Any bytes at all, e.g. a short report or one with an unknown id.
    void SendRaw(std::vector<uint8_t> bytes, Duration delay = Duration::zero());
    // A report whose length byte claims more than a report holds.
    void SendOversized(McuMsgType type, uint8_t subCode, uint8_t claimedLength);
    void Unplug() { m_endpoint->Unplug(); }

    std::vector<BoardRequest> Received() const;
    size_t BadReports() const;

    // One plain report with this content; payload bytes past 59 are dropped.
    static std::vector<uint8_t> PlainReport(McuMsgType type, uint8_t subCode,
                                            const std::string& payload);
    static std::vector<uint8_t> WrappedReport(McuMsgType type, uint8_t subCode,
                                              const std::string& payload);
    // MAC-list answer payloads (52/29): entries of sequence number, count and 17-character
    // text, entriesPerReport to a report.
    static std::vector<std::string> MacListPayloads(const std::vector<std::string>& macs,
                                                    size_t entriesPerReport = 3);
    // One such entry, with any sequence number and count; the text is cut to 17 characters.
    static std::string MacListEntry(int sequence, int count, const std::string& text);

private:
    void OnPcReport(const std::vector<uint8_t>& bytes);

    std::shared_ptr<FakeHidEndpoint> m_endpoint;
    std::atomic<bool> m_wrapReplies{true};
    mutable std::mutex m_mutex;
    std::map<std::pair<uint8_t, uint8_t>, std::pair<std::vector<std::string>, Duration>> m_answers;
    std::vector<BoardRequest> m_received;
    size_t m_badReports = 0;
};

}  // namespace testing_support

#endif  // ORVANE_TESTS_BOARDSIMULATOR_H
