/*
 * Finds one of the known MCU devices, opens it and passes its reports to a callback from a
 * dedicated reader thread. Start tries the kinds in order and runs the reader on the first one
 * found; Stop cancels the pending read, ends the reader and only then closes the device. m_mutex
 * serialises Start and Stop, while m_hidMutex covers just the shared device pointer, which the
 * reader and senders copy before use. Classifying a path goes by its text alone, so it needs no
 * open device and none of this state.
 */
#include "mcu/McuManager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "mcu/McuReport.h"
#include "os/Clock.h"
#include "utils/Log.h"

namespace {

constexpr uint16_t kVendorMain = 0x2A7D;
constexpr uint16_t kVendor309 = 0x10E0;
constexpr uint16_t kCommonFirst = 0x0F20;
constexpr uint32_t kCommonCount = 32;

const uint32_t kCandidates638[] = {HidCandidate(kVendorMain, 0x0F15)};
const uint32_t kCandidates309[] = {HidCandidate(kVendor309, 0xAA55)};
const uint32_t kCandidatesTouch[] = {HidCandidate(kVendorMain, 0x0001)};

// The 32 consecutive product ids 0x0F20 to 0x0F3F, built on first use. The table is static, so the
// pointer handed to HidManager stays valid afterwards.
const std::array<uint32_t, kCommonCount>& CommonCandidates() {
    static const std::array<uint32_t, kCommonCount> table = [] {
        std::array<uint32_t, kCommonCount> t{};
        for (uint32_t i = 0; i < kCommonCount; ++i) {
            t[i] = HidCandidate(kVendorMain, static_cast<uint16_t>(kCommonFirst + i));
        }
        return t;
    }();
    return table;
}

struct McuKind {
    McuType type;
    const uint32_t* candidates;
    uint32_t count;
    const char* interfaceTag;
    const char* openedText;
};

bool Contains(const std::string& text, const char* piece) {
    return text.find(piece) != std::string::npos;
}

}  // namespace

McuManager::~McuManager() {
    // A std::thread destroyed while still joinable terminates the process, so the reader is ended
    // here first.
    Stop();
}

bool McuManager::Start() {
    ORVANE_LOG(LogLevel::Info) << "excute !";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) {
        return true;
    }
    if (!OpenOneTamberHidDev()) {
        return false;
    }
    m_started = true;
    // Cleared before the thread exists: Stop leaves it set, and a reader that saw it would end at
    // its first check.
    m_stopRequest = false;
    m_readerThread = std::thread(&McuManager::ReadMcuThreadRun, this);
    return true;
}

bool McuManager::OpenOneTamberHidDev() {
    ORVANE_LOG(LogLevel::Info) << "excute !";
    m_mcuType = McuTypeNone;
    const McuKind kinds[] = {
        {McuType638, kCandidates638, 1, "mi_00", "The MCU is 638 type: 0x2A7D 0x0F15 \n"},
        {McuType309, kCandidates309, 1, "col01", "The MCU is 309 type: 0x10E0 0xAA55 \n"},
        {McuTypeTouchAdapter, kCandidatesTouch, 1, "col03",
         "The MCU is  adapter by  Kerrow_TOUCH type: 0x2A7D 0x0001 \n"},
        {McuTypeCommon, CommonCandidates().data(), kCommonCount, "mi_00&col02",
         "The MCU is common tamber hiddev \n"},
    };
    for (const McuKind& kind : kinds) {
        if (m_abandonSearch) {
            break;
        }
        auto manager = std::make_shared<HidManager>(kind.candidates, kind.count, kind.interfaceTag);
        {
            std::lock_guard<std::mutex> lock(m_hidMutex);
            // Each kind gets a fresh manager, published before its search. A miss is replaced by
            // the next kind's manager, and after the last miss, or when the search is abandoned,
            // the pointer is cleared.
            m_hidManager = manager;
        }
        if (manager->FindExsitTamberDev(&m_abandonSearch) != 0) {
            ORVANE_LOG(LogLevel::Info) << kind.openedText;
            m_mcuType = kind.type;
            return true;
        }
    }
    ORVANE_LOG(LogLevel::Info) << "there is no tamber mcu ! \n";
    std::lock_guard<std::mutex> lock(m_hidMutex);
    m_hidManager.reset();
    return false;
}

void McuManager::ReadMcuThreadRun() {
    ORVANE_LOG(LogLevel::Info) << " is running ... ";
    while (!m_stopRequest) {
        const std::shared_ptr<HidManager> manager = GetHidManager();
        if (!manager) {
            break;
        }
        uint8_t buffer[kMcuReportSize];
        std::memset(buffer, 0, sizeof(buffer));
        const unsigned read = manager->Device().Read(buffer, sizeof(buffer));
        UnwrapMcuReport(buffer);
        // A read of zero bytes ends the reader. The callback is told by a length of 0, and
        // m_started stays set until Stop is called.
        if (read == 0) {
            ORVANE_LOG(LogLevel::Warning) << "ReadTamberDev failed ! exit this thread !";
            if (m_reportCallback) {
                m_reportCallback(reinterpret_cast<const char*>(buffer), 0);
            }
            break;
        }
        // Only a whole report with the expected id is passed on; a shorter or different one is
        // dropped and reading continues.
        if (buffer[0] == kMcuReportId && read == kMcuReportSize && m_reportCallback) {
            m_reportCallback(reinterpret_cast<const char*>(buffer), kMcuReportSize);
        }
        os::SleepMs(1);
    }
    ORVANE_LOG(LogLevel::Info) << "ReadMcuThreadRun thread already exit";
}

void McuManager::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ORVANE_LOG(LogLevel::Info) << " excute !";
    m_stopRequest = true;
    m_mcuType = McuTypeNone;
    std::shared_ptr<HidManager> manager = GetHidManager();
    if (m_readerThread.joinable()) {
        // A silent device would keep the reader in its read for ever.
        if (manager) {
            manager->Device().CancelRead();
        }
        if (m_readerThread.get_id() == std::this_thread::get_id()) {
            // exit() called in a callback on the reader: the exit cleanup stops the link from
            // the reader itself, which never comes back to its loop.
            m_readerThread.detach();
        } else {
            m_readerThread.join();
        }
    }
    // By now the reader has been joined or is the calling thread itself, so it is not inside Read
    // when the device is closed.
    if (manager) {
        manager->ResetFoundCount();
        manager->Device().Close();
        std::lock_guard<std::mutex> hidLock(m_hidMutex);
        m_hidManager.reset();
    }
    m_started = false;
}

std::shared_ptr<HidManager> McuManager::GetHidManager() const {
    std::lock_guard<std::mutex> lock(m_hidMutex);
    return m_hidManager;
}

int McuManager::GetMcuType(const std::string& devicePath) const {
    std::string lower = devicePath;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The pieces may stand anywhere in the path, so hid#vid_2a7d&pid_0f15&mi_00 is type 638. The
    // kinds with one fixed product id are tried before the common range.
    if (Contains(lower, "2a7d") && Contains(lower, "0f15") && Contains(lower, "mi_00")) {
        return McuType638;
    }
    if (Contains(lower, "2a7d") && Contains(lower, "0001") && Contains(lower, "col03")) {
        return McuTypeTouchAdapter;
    }
    if (Contains(lower, "10e0") && Contains(lower, "aa55") && Contains(lower, "col01")) {
        return McuType309;
    }
    if (IsCommonTamberDev(lower)) {
        return McuTypeCommon;
    }
    return McuTypeNone;
}

// The path must already be in lower case, since %04x writes lower-case digits: i = 0 looks for
// 0f20 and i = 31 for 0f3f.
bool McuManager::IsCommonTamberDev(const std::string& lowerPath) const {
    if (!Contains(lowerPath, "2a7d")) {
        return false;
    }
    // Formatted on each call: paths are classified only when a device comes or goes.
    for (uint32_t i = 0; i < kCommonCount; ++i) {
        char productId[8];
        std::snprintf(productId, sizeof(productId), "%04x", kCommonFirst + i);
        if (Contains(lowerPath, productId)) {
            return true;
        }
    }
    return false;
}
