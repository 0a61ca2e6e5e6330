/*
 * Starts the handler, then hands the result to any callback set.
 */
#include "mcu/McuStartupThread.h"

#include "mcu/McuHandler.h"

void McuStartupThread::WorkingFunc() {
    const bool ok = McuHandler::GetInstance().Start();
    if (Completion completion = m_completion.load()) {
        completion(ok);
    }
}
