/*
 * Plays the board's end of a fake HID endpoint. What the PC writes arrives through the endpoint's
 * write hook, is checked, decoded and recorded, and is then answered with the payloads a test has
 * scripted for that type and sub-code. Scripted answers and messages the test sends unasked leave
 * by the same delivery call. A script has to be set before the request it answers, since a request
 * without one is recorded and gets no reply later. One mutex guards the scripts, the record and
 * the count of bad reports.
 */
#include "support/BoardSimulator.h"

#include <algorithm>

namespace testing_support {

BoardSimulator::BoardSimulator(std::shared_ptr<FakeHidEndpoint> endpoint)
    : m_endpoint(std::move(endpoint)) {
    // The hook is set through the member because the parameter has been moved from. It captures a
    // plain this, which is why the destructor has to clear it: the endpoint is shared and may
    // outlive the simulator.
    m_endpoint->OnWrite([this](const std::vector<uint8_t>& bytes) { OnPcReport(bytes); });
}

BoardSimulator::~BoardSimulator() {
    m_endpoint->OnWrite(nullptr);
}

// Replaces any earlier script for the same pair. Each payload becomes a report of its own, all
// with the same delay; an empty list leaves the request unanswered.
void BoardSimulator::Answer(McuMsgType type, uint8_t requestSubCode,
                            std::vector<std::string> payloads, Duration delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[{static_cast<uint8_t>(type), requestSubCode}] = {std::move(payloads), delay};
}

void BoardSimulator::Silence(McuMsgType type, uint8_t requestSubCode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.erase({static_cast<uint8_t>(type), requestSubCode});
}

// m_wrapReplies alone decides the form; whether the request came wrapped plays no part.
void BoardSimulator::Send(McuMsgType type, uint8_t subCode, const std::string& payload,
                          Duration delay) {
    m_endpoint->Deliver(
        m_wrapReplies ? WrappedReport(type, subCode, payload) : PlainReport(type, subCode, payload),
        delay);
}

void BoardSimulator::SendRaw(std::vector<uint8_t> bytes, Duration delay) {
    m_endpoint->Deliver(std::move(bytes), delay);
}

void BoardSimulator::SendOversized(McuMsgType type, uint8_t subCode, uint8_t claimedLength) {
    std::vector<uint8_t> report = PlainReport(type, subCode, std::string(kMcuMaxPayload, 'x'));
    // Overwritten once the report is built, so BuildMcuRequest works with the real payload length
    // and only the receiver meets the claimed one.
    report[3] = claimedLength;
    m_endpoint->Deliver(std::move(report));
}

std::vector<BoardRequest> BoardSimulator::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

size_t BoardSimulator::BadReports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badReports;
}

std::vector<uint8_t> BoardSimulator::PlainReport(McuMsgType type, uint8_t subCode,
                                                 const std::string& payload) {
    const McuReport report =
        BuildMcuRequest(type, subCode, reinterpret_cast<const uint8_t*>(payload.data()),
                        static_cast<unsigned>(payload.size()));
    return std::vector<uint8_t>(report.begin(), report.end());
}

std::vector<uint8_t> BoardSimulator::WrappedReport(McuMsgType type, uint8_t subCode,
                                                   const std::string& payload) {
    std::vector<uint8_t> report = PlainReport(type, subCode, payload);
    WrapMcuReport(report.data());
    return report;
}

// entriesPerReport must not be 0, as it is a divisor. Five MACs at three per report give payloads
// of 57 and 38 bytes; the sequence runs from 1 to 5 across both and each entry carries the count
// 5. An empty list gives no payloads.
std::vector<std::string> BoardSimulator::MacListPayloads(const std::vector<std::string>& macs,
                                                         size_t entriesPerReport) {
    std::vector<std::string> payloads;
    for (size_t i = 0; i < macs.size(); ++i) {
        if (i % entriesPerReport == 0) {
            payloads.emplace_back();
        }
        payloads.back() +=
            MacListEntry(static_cast<int>(i + 1), static_cast<int>(macs.size()), macs[i]);
    }
    return payloads;
}

// Two leading bytes leave 17 for the text, exactly a MAC written with separators. Shorter text is
// padded with NULs and longer text is cut, so the entry keeps its 19 bytes.
std::string BoardSimulator::MacListEntry(int sequence, int count, const std::string& text) {
    constexpr size_t kEntrySize = 19;
    std::string entry(kEntrySize, '\0');
    entry[0] = static_cast<char>(sequence);
    entry[1] = static_cast<char>(count);
    entry.replace(2, std::min<size_t>(text.size(), kEntrySize - 2), text, 0, kEntrySize - 2);
    return entry;
}

void BoardSimulator::OnPcReport(const std::vector<uint8_t>& bytes) {
    McuReport report{};
    // The copy is bounded because the size is checked only afterwards.
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), report.size()), report.begin());
    BoardRequest request;
    if (bytes.size() != kMcuReportSize) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_badReports;
        return;
    }
    if (report[0] == kMcuWrappedId) {
        request.wrapped = true;
        UnwrapMcuReport(report.data());
    } else if (report[0] != kMcuReportId || !HasValidMcuChecksum(report.data())) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_badReports;
        return;
    }
    const McuMessage message = DecodeMcuReport(report.data());
    request.type = message.type;
    request.subCode = message.subCode;
    request.payload = message.payload;

    std::vector<std::string> payloads;
    Duration delay{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the lookup, so a silenced request still shows in Received.
        m_received.push_back(request);
        const auto it = m_answers.find({request.type, request.subCode});
        if (it == m_answers.end()) {
            return;
        }
        // Copied so that the replies go out with the mutex released. It is not recursive, and a
        // delivery that led to another write on this thread would otherwise deadlock.
        payloads = it->second.first;
        delay = it->second.second;
    }
    for (const std::string& payload : payloads) {
        Send(static_cast<McuMsgType>(request.type), McuSubCode::AnswerTo(request.subCode), payload,
             delay);
    }
}

}  // namespace testing_support
