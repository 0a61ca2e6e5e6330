#include "sdk/MonitorPacing.h"

#include <algorithm>

bool MonitorPacing::BeginCycle(TimePoint now) {
    if (m_changePending) {
        // The cycle reads the state after every notification so far.
        m_changePending = false;
        m_lastAnswerStart = now;
    }
    // Held back by the rate bound, the beat keeps its grid; otherwise the pause counts from the
    // cycle's actual start, exactly as polling.
    const bool held = m_lastStart != TimePoint::min() && EarliestStart() > m_nextBeat;
    m_beatAnswered = held ? m_nextBeat : now;
    m_previousStart = m_lastStart;
    m_lastStart = now;
    m_polling = now >= m_nextBeat;
    return m_polling;
}

void MonitorPacing::EndCycle(TimePoint now) {
    if (!m_polling) {
        return;
    }
    // A full pause after the cycle, less what the rate bound made it late, so that the beat
    // does not drift in a storm.
    m_nextBeat = m_beatAnswered + (now - m_lastStart) + kPollPause;
}

bool MonitorPacing::Notify(TimePoint now) {
    if (m_changePending) {
        return false;
    }
    const TimePoint before = NextCycle();
    m_changePending = true;
    m_changeAt = now;
    return NextCycle() < before;
}

MonitorPacing::TimePoint MonitorPacing::EarliestStart() const {
    return std::max(m_lastStart + kMinGap, m_previousStart + 2 * kMinGap);
}

MonitorPacing::TimePoint MonitorPacing::NextCycle() const {
    const TimePoint beat = std::max(m_nextBeat, EarliestStart());
    if (!m_changePending) {
        return beat;
    }
    const bool afterQuiet = m_changeAt >= m_lastAnswerStart + 2 * kMinGap;
    const TimePoint answer = afterQuiet ? m_changeAt : std::max(m_changeAt, EarliestStart());
    return std::min(beat, answer);
}

MonitorPacing::TimePoint MonitorPacing::ListenFrom() const {
    if (m_changePending) {
        return TimePoint::max();
    }
    // At once after quiet, or once the rate bound allows the next start.
    return std::min(m_lastAnswerStart + 2 * kMinGap, EarliestStart());
}
