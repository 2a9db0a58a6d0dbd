#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <memory>

namespace murlane {

// Lets one piece of work at a time read, change and write a given meeting.
// The cloud recovery, the webhook re-delivery and the deferred clean-up of
// temporary media each take a meeting's record, await the network for a
// while and write the record back whole; two of them on one meeting would
// overwrite each other's result. Each holds the meeting for its whole run
// and reads the record only once it holds it.
class MeetingChangeGate : public QObject {
    Q_OBJECT
public:
    using Hold = std::shared_ptr<void>;

    explicit MeetingChangeGate(QObject* parent = nullptr)
        : QObject(parent) {}

    // Waits until no one holds the meeting, then holds it until the returned
    // value is dropped.
    QCoro::Task<Hold> hold(QUuid meetingID);
    bool isHeld(const QUuid& meetingID) const { return m_held.contains(meetingID); }

Q_SIGNALS:
    void released();

private:
    QSet<QUuid> m_held;
};

} // namespace murlane
