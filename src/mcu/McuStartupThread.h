// A one-shot thread that opens the MCU link and reports the result.
#ifndef ORVANE_MCU_MCUSTARTUPTHREAD_H
#define ORVANE_MCU_MCUSTARTUPTHREAD_H

#include <atomic>

#include "utils/Thread.h"

class McuStartupThread final : public OrvaneUtils::Thread {
public:
    using Completion = void (*)(bool ok);

    // Joins here, while the part the thread runs in still exists.
    ~McuStartupThread() { Stop(); }

    void WorkingFunc() override;
    void SetCompletionCallback(Completion completion) { m_completion = completion; }

private:
    std::atomic<Completion> m_completion{nullptr};
};

#endif  // ORVANE_MCU_MCUSTARTUPTHREAD_H
