/*
 * Keeps one waiting coroutine per meeting and, when its date comes, deletes that meeting's due
 * recordings from cloud storage. A run works on a local copy of the stored record, read once the
 * meeting's hold is granted; it deletes what is due, sends the cloud copy, writes the record back
 * and hands it to schedule(), which starts the next wait or ends the cycle. A coroutine can
 * outlive this object, so each keeps its own pointer to the shared alive flag and looks at it
 * after a suspension before it touches members.
 */
#include "recorder/DeferredMediaCleanup.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "core/Sleeper.h"
#include "core/UserReadableError.h"
#include "recorder/MeetingChangeGate.h"
#include "recorder/MeetingSave.h"
#include "recorder/SaveSteps.h"

namespace murlane {

// The flag falls before the tokens are cancelled, so a run that is past its sleep, where no token
// is looked at, also finds the object gone.
DeferredMediaCleanup::~DeferredMediaCleanup() {
    *m_alive = false;
    for (Waiting& waiting : m_waiting)
        waiting.token.cancel();
}

void DeferredMediaCleanup::schedule(const SaveServices& services, const MeetingRecord& record) {
    // The earlier date wins: with screen at 10:00 and audio at 10:05 the task wakes at 10:00, and
    // the run's own rescheduling then waits for 10:05.
    std::optional<QDateTime> due;
    for (const std::optional<QDateTime>& date :
         {record.screenDeletionScheduledAt, record.audioDeletionScheduledAt}) {
        if (date && (!due || *date < *due))
            due = date;
    }
    cancel(record.id);
    if (!due)
        return;
    Waiting waiting{CancellationToken(), ++m_nextGeneration};
    // Entered before wait() is called, because a QCoro task starts running inside the call.
    m_waiting.insert(record.id, waiting);
    wait(services, record.id, *due, waiting);
}

void DeferredMediaCleanup::cancel(const QUuid& meetingID) {
    const auto it = m_waiting.find(meetingID);
    if (it == m_waiting.end())
        return;
    // The coroutine holds its own copy of the entry, so erasing alone would not end its sleep.
    it->token.cancel();
    m_waiting.erase(it);
}

QCoro::Task<> DeferredMediaCleanup::wait(SaveServices services, QUuid meetingID, QDateTime due,
                                         Waiting waiting) {
    const std::shared_ptr<bool> alive = m_alive;
    // The first sleep, even of nothing, lets the scheduling caller return
    // before a run that is already due starts.
    bool first = true;
    for (;;) {
        if (!services.meetingChanges || waiting.token.isCancelled())
            co_return;
        // A date already past gives 0 rather than a negative sleep.
        const qint64 left = std::max<qint64>(0, services.now().msecsTo(due));
        if (left == 0 && !first)
            break;
        first = false;
        // A date ten days ahead takes a sleep of seven days, then one of three; the loop ends only
        // when the clock, read again, shows nothing left.
        const std::chrono::milliseconds step =
            std::min<std::chrono::milliseconds>(std::chrono::milliseconds(left), longestSleep);
        try {
            co_await services.sleeper(step, waiting.token);
        } catch (const SleepCancelled&) {
            co_return;
        }
    }
    if (!*alive || !services.meetingChanges || waiting.token.isCancelled())
        co_return;
    co_await cleanupTemporaryWebhookMedia(std::move(services), meetingID);
}

namespace {

// The deletions that are due wait until `retry`.
void postponeDueDeletions(MeetingRecord& record, const QDateTime& reference, const QDateTime& retry) {
    // Only due dates move. Left in the past, they would make schedule() start the next run at once
    // instead of after the pause.
    if (SaveSteps::isDeletionDue(record.screenDeletionScheduledAt, reference))
        record.screenDeletionScheduledAt = retry;
    if (SaveSteps::isDeletionDue(record.audioDeletionScheduledAt, reference))
        record.audioDeletionScheduledAt = retry;
}

// Every recording the call does not keep and no date waits for is due again at `retry`.
void redateUnkept(MeetingRecord& record, const QDateTime& retry) {
    // The flag for media in the cloud is not consulted, so a recording just deleted gets a date
    // too and its deletion is requested once more in the next run.
    if (!record.screenDeletionScheduledAt && !record.preferences.keepScreenRecording)
        record.screenDeletionScheduledAt = retry;
    if (!record.audioDeletionScheduledAt && !record.preferences.keepAudioRecording)
        record.audioDeletionScheduledAt = retry;
}

} // namespace

QCoro::Task<> DeferredMediaCleanup::cleanupTemporaryWebhookMedia(SaveServices services, QUuid meetingID) {
    // The gate goes with the recorder that made the services; a clean-up
    // that outlives it touches nothing.
    const QPointer<MeetingChangeGate> self = services.meetingChanges;
    const std::shared_ptr<bool> alive = m_alive;
    if (!self)
        co_return;
    CloudStorageManager& cloud = services.cloud;
    const MeetingChangeGate::Hold hold = co_await self->hold(meetingID);
    if (!self || !*alive)
        co_return;

    std::optional<MeetingRecord> found = cloud.meeting(meetingID);
    if (!found) {
        m_waiting.remove(meetingID);
        co_return;
    }
    MeetingRecord record = *found;
    // Both kinds are judged against this one moment, however long the deletions take; a run at
    // 10:00 retries at 10:15.
    const QDateTime reference = services.now();
    const QDateTime retry = reference.addSecs(retrySeconds);
    auto storeQuietly = [&] {
        try {
            cloud.saveLocalMeeting(record);
        } catch (...) {
        }
    };
    auto scheduleAgain = [&] {
        if (self && *alive)
            schedule(services, record);
    };

    CloudStorageContext context;
    try {
        context = cloud.recordingContext(record.storageMode);
    } catch (...) {
        const QString reason = userReadableText(std::current_exception());
        postponeDueDeletions(record, reference, retry);
        storeQuietly();
        cloud.setLibraryError(
            QStringLiteral("Temporary webhook media cleanup is waiting for its storage account. ") + reason);
        scheduleAgain();
        co_return;
    }

    QStringList problems;
    // A failure is kept as text and a new date, so one kind's trouble does not stop the other.
    // After its await this touches only locals of the enclosing run, which leaves the alive check
    // to the caller.
    auto remove = [&](MeetingMediaKind kind, std::optional<QDateTime>& date, bool& inCloud,
                      const QString& label) -> QCoro::Task<> {
        if (!SaveSteps::isDeletionDue(date, reference))
            co_return;
        std::exception_ptr failure;
        try {
            co_await cloud.makeStreamingTransport(context)->deleteMedia(record.id, kind);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            date = retry;
            problems.append(label + userReadableText(failure));
        } else {
            inCloud = false;
            date.reset();
        }
    };
    co_await remove(MeetingMediaKind::screen, record.screenDeletionScheduledAt, record.hasScreenRecording,
                    QStringLiteral("screen: "));
    if (!self || !*alive)
        co_return;
    co_await remove(MeetingMediaKind::audio, record.audioDeletionScheduledAt, record.hasAudioRecording,
                    QStringLiteral("audio: "));
    if (!self || !*alive)
        co_return;

    // The cloud copy goes before the local store, so that a failure here can still put new dates
    // into the record that is stored.
    std::exception_ptr copyFailure;
    try {
        // The cloud copy says complete only for a meeting that was saved; a
        // failed meeting stays failed there too.
        const MeetingPersistOptions copy =
            MeetingSave::copyOf(record, record.saveStatus == MeetingSaveStatus::saved, context);
        co_await cloud.persistMeeting(record.payload(), copy);
    } catch (...) {
        copyFailure = std::current_exception();
    }
    if (!self || !*alive)
        co_return;
    if (copyFailure) {
        // A kind deleted in this run gets a date again, so the next run
        // writes the cloud copy that says it is gone.
        redateUnkept(record, retry);
        problems.append(QStringLiteral("meeting index: ") + userReadableText(copyFailure));
    }
    record.updatedAt = services.now();
    storeQuietly();
    if (problems.isEmpty())
        cloud.setLibraryError(std::nullopt);
    else
        cloud.setLibraryError(QStringLiteral("Temporary webhook media cleanup will retry. ") +
                              problems.join(QStringLiteral("; ")));
    // Comes last, with the final dates: it replaces the entry this run was started from, or
    // removes it when no date is left.
    scheduleAgain();
}

} // namespace murlane
