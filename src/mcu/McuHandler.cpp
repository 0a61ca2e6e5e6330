/*
 * Turns messages from the board into calls of the functions in the answer slots, on the thread
 * that delivers the message. Start installs OnMcuMessage as the link's callback; it picks a
 * handler by message type, and the handler picks a slot by sub code and calls what it holds unless
 * that is null. MAC lists can span several payloads, so ParseMacList gathers them in one
 * process-wide assembly first. The mutex covers the start count and the link's start and stop; the
 * slots are atomic and are read without it.
 */
#include "mcu/McuHandler.h"

#include <atomic>
#include <cstdint>

#include "mcu/McuReport.h"
#include "utils/Log.h"

const std::string kMcuBoardModelName = "KXAB741_2G_512";

namespace {

// An entry is two leading bytes, its own index and the index of the list's last entry, followed by
// 17 characters of text: 2 + 17 = 19.
constexpr size_t kMacEntrySize = 19;
constexpr size_t kMacTextOffset = 2;
constexpr size_t kMacTextSize = 17;
constexpr char kMacDelimiter = ';';

// The list being assembled from the board's MAC-list reports. The text and the index are the
// reader thread's alone; other threads only ask for a discard.
struct MacListAssembly {
    std::string text;
    int lastIndex = -1;
    std::atomic<bool> discardRequested{false};
};

MacListAssembly& Assembly() {
    static MacListAssembly assembly;
    return assembly;
}

// Reads the byte as signed whatever the platform's char is, so 0xFF gives -1. An index past the
// end gives 0, which a caller cannot tell from a real zero byte.
int SignedByte(const std::string& payload, size_t index) {
    return index < payload.size() ? static_cast<int8_t>(payload[index]) : 0;
}

std::atomic<McuHandler*> s_instance{nullptr};
std::mutex s_instanceMutex;

}  // namespace

// Entries are counted across payloads, and the list is complete when an entry's own index equals
// the last index. With last index 2, a 38-byte payload holding entries 0 and 1 leaves lastIndex at
// 1 and returns false; a 19-byte payload with entry 2 then returns true.
bool ParseMacList(const std::string& payload) {
    MacListAssembly& list = Assembly();
    // Taking the flag with exchange makes one request discard once. The clearing happens here, on
    // the reader thread, so the string itself needs no lock.
    if (list.discardRequested.exchange(false)) {
        list.text.clear();
        list.lastIndex = -1;
    }
    if (payload.empty()) {
        return false;
    }
    const int size = SignedByte(payload, 1);
    for (size_t offset = 0; offset < payload.size(); offset += kMacEntrySize) {
        ++list.lastIndex;
        if (list.lastIndex > size) {
            ORVANE_LOG(LogLevel::Error)
                << "Mac size : " << size << ", while lastMacIndex : " << list.lastIndex;
        }
        const size_t begin = offset + kMacTextOffset;
        for (size_t i = begin; i < payload.size() && i < begin + kMacTextSize && payload[i] != '\0';
             ++i) {
            list.text += payload[i];
        }
        list.text += kMacDelimiter;
        if (SignedByte(payload, offset) == size) {
            list.lastIndex = -1;
            return true;
        }
    }
    return false;
}

std::string McuTakeMacList() {
    std::string text;
    // The swap leaves the assembly's text empty without copying it. The index is not touched,
    // because ParseMacList has already put it back to -1 when it returns true.
    text.swap(Assembly().text);
    return text;
}

void McuDiscardMacList() {
    Assembly().discardRequested = true;
}

McuHandler::McuHandler() : m_state(std::make_unique<State>()) {}

McuHandler& McuHandler::GetInstance() {
    McuHandler* instance = s_instance.load();
    if (instance == nullptr) {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        instance = s_instance.load();
        if (instance == nullptr) {
            // Lives until the process ends: answers may reach it from any thread up to then.
            instance = new McuHandler();
            s_instance = instance;
        }
    }
    return *instance;
}

bool McuHandler::Start() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->startCount > 0) {
        ++m_state->startCount;
        return true;
    }
    // Installed before the link starts, so the first message already finds its handler. A failed
    // start leaves the count at 0, and the next call tries again.
    m_state->mcu.SetMessageCallback(
        [this](unsigned char type, unsigned char subCode, const std::string& payload) {
            OnMcuMessage(type, subCode, payload);
        });
    if (!m_state->mcu.Start()) {
        return false;
    }
    m_state->startCount = 1;
    return true;
}

void McuHandler::Stop() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->startCount == 1) {
        m_state->startCount = 0;
        m_state->mcu.Stop();
    } else if (m_state->startCount > 1) {
        --m_state->startCount;
    }
}

int McuHandler::StartCount() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->startCount;
}

void McuHandler::OnMcuMessage(unsigned char type, unsigned char subCode,
                              const std::string& payload) {
    switch (static_cast<McuMsgType>(type)) {
        case McuMsgType::WolMac:
            HandleMcuWolMacInfo(subCode, payload);
            break;
        case McuMsgType::Net:
            HandleMcuNetInfo(subCode, payload);
            break;
        case McuMsgType::Wol:
            HandleMcuWolInfo(subCode, payload);
            break;
        default:
            break;
    }
}

void McuHandler::HandleMcuNetInfo(unsigned char subCode, const std::string& payload) {
    McuAnswerSlots& slots = m_state->answerSlots;
    const int value = SignedByte(payload, 0);
    switch (subCode) {
        case McuSubCode::kNetStatus:
            if (value == 1) {
                SendNetFollowUp();
            }
            break;
        case McuSubCode::AnswerTo(McuSubCode::kNetworkType):
            if (McuValueAnswer answer = slots.networkType.load()) {
                answer(value);
            }
            break;
        case McuSubCode::AnswerTo(McuSubCode::kNetworkState):
            // Other values are dropped without an answer, so a waiting request stays armed until
            // its time-out reports -1.
            if (value >= 0 && value <= 3) {
                if (McuValueAnswer answer = slots.networkState.load()) {
                    answer(value);
                }
            }
            break;
        case McuSubCode::AnswerTo(McuSubCode::kBoardName):
            ORVANE_LOG(LogLevel::Info) << "board name: " << payload;
            if (McuFlagAnswer answer = slots.boardName.load()) {
                answer(payload == kMcuBoardModelName);
            }
            break;
        case McuSubCode::AnswerTo(McuSubCode::kIp):
            if (McuTextAnswer answer = slots.ip.load()) {
                answer(payload.data(), static_cast<int>(payload.size()));
            }
            break;
        case McuSubCode::AnswerTo(McuSubCode::kSsid): {
            const std::string ssid = payload.substr(0, payload.find('\0'));
            if (McuTextAnswer answer = slots.ssid.load()) {
                answer(ssid.data(), static_cast<int>(ssid.size()));
            }
            break;
        }
        case McuSubCode::AnswerTo(McuSubCode::kMacList):
            if (ParseMacList(payload)) {
                // Taken even when no function is installed, so the next list starts empty. The
                // pointer handed on is valid only during the call.
                const std::string list = McuTakeMacList();
                if (McuListAnswer answer = slots.macList.load()) {
                    answer(list.data(), static_cast<int>(list.size()), kMacDelimiter);
                }
            }
            break;
        default:
            break;
    }
}

void McuHandler::HandleMcuWolInfo(unsigned char subCode, const std::string& payload) {
    if (subCode != McuSubCode::AnswerTo(McuSubCode::kWolState)) {
        return;
    }
    // Without this check an empty payload would read as state 0. No answer goes out, so a waiting
    // request ends in its time-out.
    if (payload.empty()) {
        ORVANE_LOG(LogLevel::Error) << "Wol state response error";
        return;
    }
    const int value = SignedByte(payload, 0);
    ORVANE_LOG(LogLevel::Info) << "Get wol state: " << value;
    if (McuValueAnswer answer = m_state->answerSlots.wolState.load()) {
        answer(value);
    }
}

void McuHandler::HandleMcuWolMacInfo(unsigned char subCode, const std::string& payload) {
    if (subCode != McuSubCode::AnswerTo(McuSubCode::kWolMac)) {
        return;
    }
    ORVANE_LOG(LogLevel::Info) << "Get wol mac: " << payload;
    if (McuTextAnswer answer = m_state->answerSlots.wolMac.load()) {
        answer(payload.data(), static_cast<int>(payload.size()));
    }
}

void McuHandler::SendNetFollowUp() {
    McuReport report = BuildMcuRequest(McuMsgType::Net, McuSubCode::kNetFollowUp);
    // The local shared pointer keeps the manager alive through the send even if a stop releases it
    // meanwhile; without a manager nothing is sent.
    if (const std::shared_ptr<HidManager> manager = m_state->mcu.GetHidManager()) {
        manager->SendReport(report.data());
    }
}
