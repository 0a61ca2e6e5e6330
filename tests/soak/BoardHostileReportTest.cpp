// Reports no sound board would send, read from the bus by the link's own reader: each ends in a
// logged rejection or is dropped as the protocol says, never a crash, an over-read or a hang;
// the request waiting meanwhile still takes a sound answer afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneSDK.h"
#include "mcu/McuHandler.h"
#include "mcu/McuHandlerWrap.h"
#include "mcu/McuReport.h"
#include "mcu/McuTestSupport.h"
#include "support/BoardSimulator.h"
#include "support/LogCapture.h"
#include "support/McuCallRecorder.h"

using testing_support::BoardSimulator;
using testing_support::LogCapture;
using testing_support::McuCallRecorder;
using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

const Strings kMacs = {"aa:bb:cc:dd:ee:ff", "11:22:33:44:55:66"};
// Each MAC is 17 characters and a semicolon, so two of them give the length 2 * 18 = 36 shown
// between the slashes.
const std::string kMacsCall = "mac:aa:bb:cc:dd:ee:ff;11:22:33:44:55:66;/36/;";

Bytes Plain(McuMsgType type, uint8_t subCode, const std::string& payload) {
    return BoardSimulator::PlainReport(type, subCode, payload);
}
Bytes Net(uint8_t subCode, const std::string& payload) {
    return Plain(McuMsgType::Net, subCode, payload);
}
// Uses the answer's sub-code, not the request's, because the report plays the board's side of the
// exchange.
Bytes Wol(const std::string& payload) {
    return Plain(McuMsgType::Wol, McuSubCode::AnswerTo(McuSubCode::kWolState), payload);
}
// The same report with byte `index` set to value.
Bytes With(Bytes report, size_t index, uint8_t value) {
    // The index is not checked against the size. The report is taken by value, so the caller's own
    // stays as it was.
    report[index] = value;
    return report;
}
Bytes WithLength(Bytes report, uint8_t length) {
    // Byte 3 is the report's length byte; the payload itself is left alone, so the report claims
    // more than it was given.
    return With(std::move(report), 3, length);
}
// What a read of only the first n bytes gives.
Bytes Cut(Bytes report, size_t n) {
    // Meant for n below the report's size; a larger n would pad with zeros instead of cutting.
    report.resize(n);
    return report;
}
// One MAC-list entry: sequence number, list size, text.
std::string Entry(int sequence, int size, const std::string& text) {
    return BoardSimulator::MacListEntry(sequence, size, text);
}

constexpr uint8_t kIpAnswer = McuSubCode::AnswerTo(McuSubCode::kIp);
constexpr uint8_t kNameAnswer = McuSubCode::AnswerTo(McuSubCode::kBoardName);
constexpr uint8_t kMacAnswer = McuSubCode::AnswerTo(McuSubCode::kMacList);
constexpr uint8_t kStateAnswer = McuSubCode::AnswerTo(McuSubCode::kNetworkState);

// The request waiting while the reports come, and a sound answer to it afterwards with the call
// it makes. Without a sender only the IP request waits, as it always does.
struct Waiting {
    McuMsgType kind;
    uint8_t requestSubCode;
    // Null means the case sends no request of its own; the test then skips both the request before
    // the reports and the sound answer after them.
    void (*request)();
    // A list, because an answer such as the MAC list may take several reports.
    Strings goodAnswer;
    std::string goodCall;
};

// The start of the warning or error line a rejection logs, and how often it comes.
struct Rejection {
    // Left empty when the reports are dropped silently; then any warning or error during the case
    // fails it.
    std::string line;
    size_t times = 0;
};

struct HostileCase {
    const char* what;
    std::vector<Bytes> reports;
    Waiting waiting;
    // Leaves out the call made by the marker report, which the test appends itself.
    Strings calls;  // what the reports lead to
    Rejection rejection;
};

std::vector<HostileCase> Cases() {
    const Strings goodList = BoardSimulator::MacListPayloads(kMacs, 2);
    // Two entries go into a report, so the first payload holds MACs 1 and 2 of 4. The list stays
    // incomplete and no call is due from it.
    const Strings fourMacs = BoardSimulator::MacListPayloads(
        {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03", "00:00:00:00:00:04"}, 2);
    const Waiting ipOnly{McuMsgType::Net, 0, nullptr, {}, ""};
    const Waiting boardCheck{
        McuMsgType::Net, McuSubCode::kBoardName, &McuCheckBoard, {kMcuBoardModelName}, "board:1"};
    const Waiting macList{McuMsgType::Net, McuSubCode::kMacList, &McuRequestMac, goodList,
                          kMacsCall};
    const Waiting wolState{McuMsgType::Wol,
                           McuSubCode::kWolState,
                           &McuRequestWolState,
                           {std::string(1, '\0')},
                           "wolState:0"};
    const Waiting netState{
        McuMsgType::Net, McuSubCode::kNetworkState, &McuRequestNetworkState, {"\x03"}, "state:3"};
    return {
        {"length byte 255 on an IP report",
         {WithLength(Net(kIpAnswer, "10.0.0.9"), 255)},
         ipOnly,
         {"ip:" + std::string("10.0.0.9") + std::string(51, '\0') + "/59"},
         {}},
        {"length byte 255 on the board's name",
         {WithLength(Net(kNameAnswer, kMcuBoardModelName), 255)},
         boardCheck,
         {"board:0"},
         {}},
        {"length byte 255 on a MAC list",
         {WithLength(Net(kMacAnswer, fourMacs[0]), 255)},
         macList,
         {},
         {}},
        {"length byte 255 on a Wake-on-LAN state",
         {WithLength(Wol("\x01"), 255)},
         wolState,
         {"wolState:1"},
         {}},
        {"an empty Wake-on-LAN state", {Wol("")}, wolState, {}, {"Wol state response error", 1}},
        {"a MAC list whose sequence never reaches its count",
         {Net(kMacAnswer, Entry(3, 2, "00:00:00:00:00:03") + Entry(4, 2, "00:00:00:00:00:04") +
                              Entry(5, 2, "00:00:00:00:00:05")),
          Net(kMacAnswer, Entry(6, 2, "00:00:00:00:00:06") + Entry(7, 2, "00:00:00:00:00:07") +
                              Entry(8, 2, "00:00:00:00:00:08"))},
         macList,
         {},
         {"Mac size : 2, while lastMacIndex : ", 3}},
        {"a negative MAC count",
         {Net(kMacAnswer, Entry(1, -1, "00:00:00:00:00:01"))},
         macList,
         {},
         {"Mac size : -1, while lastMacIndex : 0", 1}},
        {"a MAC entry cut at the end of the report",
         {Net(kMacAnswer, Entry(1, 2, kMacs[0]) + Entry(2, 2, kMacs[1]).substr(0, 10))},
         macList,
         {"mac:aa:bb:cc:dd:ee:ff;11:22:33;/27/;"},
         {}},
        {"a MAC entry of its sequence number alone",
         {Net(kMacAnswer, Entry(1, 2, kMacs[0]) + std::string(1, '\2'))},
         macList,
         {"mac:aa:bb:cc:dd:ee:ff;;/19/;"},
         {}},
        // An empty state reads as 0, a state the protocol knows.
        {"network states out of range",
         {Net(kStateAnswer, "\x07"), Net(kStateAnswer, "\xff"), Net(kStateAnswer, "")},
         netState,
         {"state:0"},
         {}},
        {"short reports",
         {Cut(Net(kIpAnswer, "10.0.0.7"), 10), Cut(Net(kIpAnswer, "10.0.0.7"), 63)},
         ipOnly,
         {},
         {}},
        {"unknown report ids",
         {With(Net(kIpAnswer, "10.0.0.6"), 0, 0x00), With(Net(kIpAnswer, "10.0.0.6"), 0, 0xFA)},
         ipOnly,
         {},
         {}},
        {"a wrapped report hiding another id",
         {With(BoardSimulator::WrappedReport(McuMsgType::Net, kIpAnswer, "10.0.0.5"), 5, 0x01)},
         ipOnly,
         {},
         {}},
        {"types and sub-codes nobody waits for",
         {Plain(static_cast<McuMsgType>(0x7F), 0x7F, "x"), Plain(McuMsgType::BoardId, 1, "id"),
          Net(0xFF, "x"), Plain(McuMsgType::Wol, 0, ""), Plain(McuMsgType::WolMac, 0, "")},
         ipOnly,
         {},
         {}},
    };
}

// Every case runs the same way: arm its request, send the bad reports, send a marker, compare
// calls and log lines, then ask again with a sound answer. The link is started once and shared by
// all cases, so damage done by one shows in those after it.
TEST(BoardHostileReports, EachIsRejectedOrDroppedAndTheLinkGoesOn) {
    mcu_test::FakeBoardWorld world;
    LogCapture log;
    McuCallRecorder recorder;
    auto endpoint = world.AddInterface(0x2A7D, 0x0F15, "&mi_00");
    BoardSimulator board(endpoint);
    McuStartup();
    ASSERT_TRUE(recorder.WaitForCalls(1));
    // The IP request stays waiting for every later IP report: each case ends with one, so what
    // came before it has been handled.
    board.Answer(McuMsgType::Net, McuSubCode::kIp, "10.9.9.9");
    McuRequestIp();
    ASSERT_TRUE(recorder.WaitForCalls(2));
    ASSERT_EQ(recorder.Calls(), (Strings{"startup:1", "ip:10.9.9.9/8"}));
    // From here on IP reports come only from the cases and their markers.
    board.Silence(McuMsgType::Net, McuSubCode::kIp);

    int n = 0;
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        recorder.Clear();
        log.Clear();
        const Waiting& waiting = c.waiting;
        if (waiting.request != nullptr) {
            // The count is taken before the request so that the wait sees this request's write.
            // The request has to be out before the bad reports come, or they would find nobody
            // waiting for them.
            const size_t writes = endpoint->Writes().size();
            waiting.request();
            ASSERT_TRUE(endpoint->WaitForWrites(writes + 1));
        }
        for (const Bytes& report : c.reports) {
            // Sent exactly as built, with the wrong lengths, ids and sizes left in.
            board.SendRaw(report);
        }
        // The number makes each marker unique, so one case's marker cannot pass for another's. The
        // first one gives the call "ip:mark-1/6".
        const std::string mark = "mark-" + std::to_string(++n);
        board.Send(McuMsgType::Net, kIpAnswer, mark);
        const std::string markCall = "ip:" + mark + "/" + std::to_string(mark.size());
        ASSERT_TRUE(mcu_test::WaitUntil([&] {
            const Strings calls = recorder.Calls();
            // Reports are handled in the order they were sent, so once the marker is the last
            // call, everything the bad reports led to is already recorded.
            return !calls.empty() && calls.back() == markCall;
        }));
        Strings expected = c.calls;
        expected.push_back(markCall);
        // Compares the whole list in order, so an extra call fails the case as surely as a missing
        // one.
        EXPECT_EQ(recorder.Calls(), expected);

        size_t rejections = 0;
        for (const auto& line : log.Lines()) {
            if (line.level < LogLevel::Warning) {
                continue;
            }
            // Matches the start of the message only, since the rest may vary: the sequence case
            // gives just the text before the changing index.
            if (!c.rejection.line.empty() && line.message.rfind(c.rejection.line, 0) == 0) {
                ++rejections;
            } else {
                ADD_FAILURE() << "unexpected " << line.function << ": " << line.message;
            }
        }
        EXPECT_EQ(rejections, c.rejection.times);

        if (waiting.request != nullptr) {
            // The answer is set before the request goes out, and the recorder is cleared in
            // between, so the single call awaited below belongs to this request.
            board.Answer(waiting.kind, waiting.requestSubCode, waiting.goodAnswer);
            recorder.Clear();
            waiting.request();
            ASSERT_TRUE(recorder.WaitForCalls(1));
            EXPECT_EQ(recorder.Calls(), Strings{waiting.goodCall});
            // Silent again, so that a later case with the same request finds it unanswered while
            // its bad reports arrive.
            board.Silence(waiting.kind, waiting.requestSubCode);
        }
    }
    // The log was last cleared when the final case began, so this looks at that case; a reader
    // that had ended earlier would have kept the following markers from arriving.
    EXPECT_EQ(log.Count("ReadTamberDev failed ! exit this thread !"), 0u);

    McuShutdown();
    EXPECT_EQ(endpoint->OpenHandles(), 0);
    // The handler is one object for the whole process and its IP request is still waiting, so the
    // slots are emptied for whichever test runs next.
    mcu_test::ClearAnswerSlots(McuHandler::GetInstance().AnswerSlots());
    // The bad MAC lists may leave a half-built list behind, which must not mix with a later test's
    // entries.
    McuDiscardMacList();
}

}  // namespace
