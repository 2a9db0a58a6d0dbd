#pragma once

#include "core/CancellationToken.h"
#include "model/MeetingRecord.h"
#include "recorder/SaveServices.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>

#include <chrono>

namespace murlane {

// Deletes the recordings a delivered webhook's receiver was given an hour to
// fetch, once the deletion dates on their meeting come. One waiting task per
// meeting sleeps on the services' clock until the earlier of the two dates;
// its run deletes what is due through the meeting's storage, writes the
// record and its cloud copy, reports problems in the library's error line
// and schedules the meeting again. A failed step is tried again 900 s later.
class DeferredMediaCleanup {
public:
    static constexpr qint64 retrySeconds = 900;
    // The longest single sleep. A wait for a later date is taken in steps,
    // each looking at the clock again, so a date years ahead neither
    // overflows a timer nor fires early after the clock was changed.
    static constexpr std::chrono::hours longestSleep{24 * 7};

    DeferredMediaCleanup() = default;
    ~DeferredMediaCleanup();
    DeferredMediaCleanup(const DeferredMediaCleanup&) = delete;
    DeferredMediaCleanup& operator=(const DeferredMediaCleanup&) = delete;

    // Replaces the meeting's waiting task; without a deletion date on the
    // record the meeting has none afterwards.
    void schedule(const SaveServices& services, const MeetingRecord& record);
    void cancel(const QUuid& meetingID);
    bool isScheduled(const QUuid& meetingID) const { return m_waiting.contains(meetingID); }
    QList<QUuid> scheduledMeetings() const { return m_waiting.keys(); }

    // One run for the meeting, whenever it is called; never throws.
    QCoro::Task<> cleanupTemporaryWebhookMedia(SaveServices services, QUuid meetingID);

private:
    struct Waiting {
        CancellationToken token;
        quint64 generation = 0;
    };

    QCoro::Task<> wait(SaveServices services, QUuid meetingID, QDateTime due, Waiting waiting);

    QHash<QUuid, Waiting> m_waiting;
    quint64 m_nextGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace murlane
