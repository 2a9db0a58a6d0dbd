/*
 * hold() keeps the meeting's ID in a set until the last copy of the returned pointer goes; its
 * deleter then removes the ID and has released() wake the waiters, which each check their own
 * meeting again.
 */
#include "recorder/MeetingChangeGate.h"

#include <QCoroSignal>
#include <QPointer>

namespace murlane {

QCoro::Task<MeetingChangeGate::Hold> MeetingChangeGate::hold(QUuid meetingID) {
    const QPointer<MeetingChangeGate> self(this);
    while (self && m_held.contains(meetingID))
        co_await qCoro(this, &MeetingChangeGate::released);
    if (!self)
        co_return Hold();
    m_held.insert(meetingID);
    // The pointer is null even while it holds the meeting, so testing it tells a caller nothing;
    // the deleter runs all the same.
    co_return Hold(nullptr, [self, meetingID](void*) {
        if (!self)
            return;
        self->m_held.remove(meetingID);
        // Waiters wake on a later turn, not inside the releasing run.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    Q_EMIT self->released();
            },
            Qt::QueuedConnection);
    });
}

} // namespace murlane
