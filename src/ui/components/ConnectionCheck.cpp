/*
 * Each public step goes through set(), which stores state and message together and emits one
 * changed() for both properties.
 */
#include "ui/components/ConnectionCheck.h"

namespace murlane {

ConnectionCheck::ConnectionCheck(QObject* parent)
    : QObject(parent) {}

void ConnectionCheck::reset() {
    set(State::Idle, {});
}
void ConnectionCheck::start() {
    set(State::Running, {});
}
void ConnectionCheck::succeed(const QString& message) {
    set(State::Success, message);
}
void ConnectionCheck::fail(const QString& message) {
    set(State::Failure, message);
}

void ConnectionCheck::set(State state, const QString& message) {
    // Repeating the same state and text stays silent, but a failure with a new message still
    // notifies.
    if (m_state == state && m_message == message) {
        return;
    }
    m_state = state;
    m_message = message;
    Q_EMIT changed();
}

} // namespace murlane
