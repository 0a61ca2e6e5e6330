// The connection to the board's microcontroller: which kind of MCU is present, opening it, the
// reader thread that hands every received report on, and the classification of interface paths.
#ifndef ORVANE_MCU_MCUMANAGER_H
#define ORVANE_MCU_MCUMANAGER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mcu/HidManager.h"

enum McuType : int {
    McuTypeNone = 0,
    McuType309 = 1,
    McuTypeTouchAdapter = 2,
    McuType638 = 3,
    McuTypeCommon = 6,
};

class McuManager {
public:
    using ReportCallback = std::function<void(const char* report, unsigned int length)>;

    McuManager() = default;
    ~McuManager();
    McuManager(const McuManager&) = delete;
    McuManager& operator=(const McuManager&) = delete;

    // Opens the MCU and starts the reader; true when started (also when it already was).
    bool Start();
    // Stops the reader (a pending read is cancelled), closes and releases the device.
    void Stop();
    // Looks for the MCU kinds in their fixed order and keeps the first one found.
    bool OpenOneTamberHidDev();
    // Makes a search under way give up within one 50 ms pause, so that the link's shutdown need
    // not wait for it; any thread. Searches give up until AllowSearch.
    void AbandonSearch() { m_abandonSearch = true; }
    void AllowSearch() { m_abandonSearch = false; }
    void ReadMcuThreadRun();

    // The McuType an interface path belongs to, whatever its case; 0 when it is not an MCU.
    // Any thread.
    int GetMcuType(const std::string& devicePath) const;
    bool IsCommonTamberDev(const std::string& lowerPath) const;

    int Type() const { return m_mcuType.load(); }
    bool IsStarted() const { return m_started.load(); }
    // The open device's manager, or null; senders send nothing without one.
    std::shared_ptr<HidManager> GetHidManager() const;

protected:
    // Set by the derived class's constructor, before any reader runs.
    void SetReportCallback(ReportCallback callback) { m_reportCallback = std::move(callback); }

private:
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopRequest{false};
    std::atomic<int> m_mcuType{McuTypeNone};
    std::atomic<bool> m_abandonSearch{false};
    std::mutex m_mutex;
    std::thread m_readerThread;
    // Guards the pointer only, so senders on other threads never wait for Start or Stop.
    mutable std::mutex m_hidMutex;
    std::shared_ptr<HidManager> m_hidManager;
    ReportCallback m_reportCallback;
};

#endif  // ORVANE_MCU_MCUMANAGER_H
