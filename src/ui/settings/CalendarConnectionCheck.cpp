/*
 * Holds one state with its failure text and announces it only when the pair differs from the one
 * already held.
 */
#include "ui/settings/CalendarConnectionCheck.h"

namespace murlane {

CalendarConnectionCheck::CalendarConnectionCheck(QObject* parent)
    : QObject(parent) {}

void CalendarConnectionCheck::set(State state, const QString& message) {
    // Only a failure carries a text.
    const QString text = state == State::Failed ? message : QString();
    if (equals(state, text))
        return;
    // Both members are written before the signal, so a slot reading them sees a matching pair.
    m_state = state;
    m_message = text;
    Q_EMIT changed();
}

bool CalendarConnectionCheck::equals(State state, const QString& message) const {
    return m_state == state && (state != State::Failed || m_message == message);
}

} // namespace murlane
