// The process-wide owner of the board MCU link: counted starts and stops, and the
// interpretation of every message the board sends, handed to the answer slots.
#ifndef ORVANE_MCU_MCUHANDLER_H
#define ORVANE_MCU_MCUHANDLER_H

#include <memory>
#include <mutex>
#include <string>

#include "mcu/Mcu.h"
#include "mcu/McuAnswerSlots.h"

// The board model that counts as the expected board.
extern const std::string kMcuBoardModelName;

// Adds the entries of one MAC-list payload to the list being assembled; true when the list is
// complete (McuTakeMacList then gives it). Reader thread only.
bool ParseMacList(const std::string& payload);
// The assembled list, which starts empty again.
std::string McuTakeMacList();
// Drops a half-assembled list before the next payload is parsed; any thread. Sent with every
// new MAC-list request, so an earlier, unanswered list does not leak into the next one.
void McuDiscardMacList();

class McuHandler {
public:
    static McuHandler& GetInstance();

    // Counted start; true when the link is open afterwards.
    bool Start();
    // Counted stop; the last one closes the link.
    void Stop();

    void OnMcuMessage(unsigned char type, unsigned char subCode, const std::string& payload);
    void HandleMcuNetInfo(unsigned char subCode, const std::string& payload);
    void HandleMcuWolInfo(unsigned char subCode, const std::string& payload);
    void HandleMcuWolMacInfo(unsigned char subCode, const std::string& payload);
    void SendNetFollowUp();

    McuAnswerSlots& AnswerSlots() { return m_state->answerSlots; }
    Mcu& GetMcu() { return m_state->mcu; }
    int StartCount();

private:
    McuHandler();

    struct State {
        std::mutex mutex;
        int startCount = 0;
        Mcu mcu;
        McuAnswerSlots answerSlots;
    };
    std::unique_ptr<State> m_state;
};

#endif  // ORVANE_MCU_MCUHANDLER_H
