#include "recorder/RecordingRun.h"

#include "cloud/CloudStorageManager.h"
#include "core/UserReadableError.h"
#include "recorder/CaptureCallbacks.h"
#include "recorder/RecorderLogging.h"
#include "recorder/SalvagedMeetings.h"
#include "recorder/SaveSteps.h"
#include "services/TranscriptionManager.h"
#include "upload/MediaStreamingSession.h"

#include <QPointer>

#include <cmath>

namespace murlane {

RecordingRun::RecordingRun(RecordingStatus& status, SaveServices services, RecordingBorder& border)
    : m_status(status)
    , m_services(std::move(services))
    , m_border(border) {
    m_durationTimer.setInterval(1000);
    connect(&m_durationTimer, &QTimer::timeout, this, &RecordingRun::tickDuration);
}

RecordingRun::~RecordingRun() = default;

SaveProgress RecordingRun::progress() {
    const QPointer<RecordingRun> self(this);
    return SaveProgress{this, [self](const SavePhase& phase) {
                            if (self)
                                self->setSavePhase(phase);
                        }};
}

void RecordingRun::takeOver(const RecordingRun& previous) {
    // Nothing changes for the windows, so nothing is announced.
    m_detectedCall = previous.m_detectedCall;
    m_lastArtifacts = previous.m_lastArtifacts;
    m_lastOutputDir = previous.m_lastOutputDir;
}

// The published state

void RecordingRun::setRecording(bool value) {
    m_status.setRecording(value);
}
void RecordingRun::setProcessing(bool value) {
    m_status.setProcessing(value);
}
void RecordingRun::setStarting(bool value) {
    m_status.setStarting(value);
}
void RecordingRun::setDuration(double seconds) {
    m_status.setDuration(seconds);
}
void RecordingRun::setLevels(float mic, float system) {
    m_status.setLevels(mic, system);
}
void RecordingRun::setLastErrorMessage(const std::optional<QString>& message) {
    m_status.setLastErrorMessage(message);
}
void RecordingRun::setSavePhase(const SavePhase& phase) {
    m_status.setSavePhase(phase);
}
void RecordingRun::setActiveCallPreferences(const std::optional<CallPreferences>& preferences) {
    m_status.setActiveCallPreferences(preferences);
}
void RecordingRun::setLastSavedMeetingID(const std::optional<QUuid>& id) {
    m_status.setLastSavedMeetingID(id);
}
void RecordingRun::setCloudUploadProgress(const std::optional<MediaStreamingProgress>& progress) {
    m_status.setCloudUploadProgress(progress);
}
void RecordingRun::setDetectedCall(const std::optional<DetectedCall>& call) {
    if (m_detectedCall == call)
        return;
    m_detectedCall = call;
    Q_EMIT detectedCallChanged();
}
void RecordingRun::setLastArtifacts(const std::optional<LegacyRecordingArtifacts>& artifacts,
                                    const std::optional<QString>& outputDir) {
    m_lastArtifacts = artifacts;
    m_lastOutputDir = outputDir;
    Q_EMIT lastArtifactsChanged();
}

// The start

void RecordingRun::beginStarting(const CloudStorageContext& context, const CallPreferences& preferences) {
    setLastErrorMessage(std::nullopt);
    setSavePhase(SavePhase::idle());
    m_startupCancellationRequested = false;
    m_discardOnCompletion = false;
    setStarting(true);
    setActiveCallPreferences(preferences);
    m_pending.storageMode = context.mode;
    m_pending.storageContext = context;
    m_pending.id.reset();
    m_pending.startedAt.reset();
    m_pending.endedAt.reset();
}

void RecordingRun::prepareMeeting(const std::optional<QString>& title, const QDateTime& startedAt,
                                  const CallPreferences& defaults) {
    setLastArtifacts(std::nullopt);
    m_appendError = nullptr;
    setCloudUploadProgress(std::nullopt);
    m_pending.manualTitle = title;
    m_pending.id = QUuid::createUuid();
    m_pending.startedAt = startedAt;
    m_pending.preferences = activeCallPreferences().value_or(defaults);
    savePendingMeetingRecord(startedAt, startedAt, 0, startedAt);
}

void RecordingRun::attachSession(std::shared_ptr<MediaStreamingSession> session) {
    m_session = std::move(session);
}

void RecordingRun::attachCapture(std::shared_ptr<RecordingCapture> capture) {
    // Every callback holds the run weakly; once it is gone they do nothing,
    // but a segment's group entry is always left again.
    const QPointer<RecordingRun> self(this);
    CaptureCallbacks::Handlers handlers;
    // A report that crosses after the stop must not light the levels the
    // stop set to zero.
    handlers.levels = [self](float mic, float system) {
        if (self && self->isRecording())
            self->setLevels(mic, system);
    };
    handlers.segment = [self](const CMAFSegment& segment) {
        if (self)
            self->appendSegment(segment);
    };
    handlers.completed = [self](const RecordingCapture::Result& result) {
        if (self)
            Q_EMIT self->captureEnded(result);
    };
    CaptureCallbacks::install(*capture, m_appendGroup, std::move(handlers));
    m_capture = std::move(capture);
}

void RecordingRun::appendSegment(const CMAFSegment& segment) {
    // The session stays set until the save is done with it, so the last
    // segments of a stopped recording still arrive.
    const std::shared_ptr<MediaStreamingSession> session = m_session;
    if (!session)
        return;
    try {
        session->append(segment.data,
                        segment.stream == MediaStream::screen ? MeetingMediaKind::screen
                                                              : MeetingMediaKind::audio,
                        segment.sequence);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!m_appendError)
            m_appendError = failure;
        setLastErrorMessage(userReadableText(failure));
        stopNow();
    }
}

void RecordingRun::beginRecording(const QDateTime& at, bool showBorder) {
    const bool cancelled = m_startupCancellationRequested;
    setRecording(true);
    setStarting(false);
    m_pending.startedAt = at;
    startDurationTimer(at);
    qCInfo(lcRecorder) << "Recording started";
    if (cancelled) {
        m_discardOnCompletion = true;
        stop(at);
        stopCapture();
        return;
    }
    // The call began when capture did, not when its upload was opened a few
    // seconds before: the library, a salvage after a crash and the upload's
    // own record of the meeting take the start from here.
    savePendingMeetingRecord(at, at, 0, at);
    if (m_session)
        m_session->setMeetingStart(at);
    Q_EMIT recordingStateChange(true);
    if (showBorder)
        m_border.show(m_capture->recordingDisplayID());
}

void RecordingRun::dropCapture() {
    setActiveCallPreferences(std::nullopt);
    m_capture.reset();
}

void RecordingRun::endFailedStart() {
    setStarting(false);
    m_startupCancellationRequested = false;
}

// Recording

void RecordingRun::startDurationTimer(const QDateTime& startTime) {
    m_startTime = startTime;
    m_durationTimer.start();
}

void RecordingRun::tickDuration() {
    if (m_startTime)
        setDuration(double(m_startTime->msecsTo(m_services.now())) / 1000.0);
}

void RecordingRun::savePendingMeetingRecord(const QDateTime& startedAt, const QDateTime& endedAt,
                                            qint64 durationSeconds, const QDateTime& at) {
    if (!m_pending.id)
        return;
    try {
        m_services.cloud.saveLocalMeeting(
            m_pending.inProgressRecord(m_detectedCall, startedAt, endedAt, durationSeconds, at));
    } catch (...) {
        // The library misses this state for now; the save writes the record again.
    }
}

void RecordingRun::stop(const QDateTime& end, bool discarded) {
    if (!isRecording())
        return;
    const QDateTime start =
        m_startTime ? *m_startTime : end.addMSecs(-qint64(std::llround(duration() * 1000)));
    m_durationTimer.stop();
    // The choices the user made while recording are frozen for the save.
    m_pending.preferences = activeCallPreferences().value_or(m_pending.preferences);
    setActiveCallPreferences(std::nullopt);
    const double seconds = double(start.msecsTo(end)) / 1000.0;
    const qint64 rounded = std::llround(seconds);
    m_pending.duration = rounded < 1 ? 0 : rounded;
    m_pending.startedAt = start;
    // The meeting ends its whole seconds after its start, not at the stop's
    // own fraction of a second: dates are stored in whole seconds, and with
    // the same fraction on both the stored end less the stored start is the
    // stored length exactly, in the file, the cloud and the webhook alike.
    m_pending.endedAt = start.addSecs(m_pending.duration);
    if (!m_pending.id)
        m_pending.id = QUuid::createUuid();
    savePendingMeetingRecord(start, *m_pending.endedAt, m_pending.duration, end);
    setRecording(false);
    setProcessing(true);
    setSavePhase(SavePhase::finalizing());
    setDuration(0);
    setLevels(0, 0);
    m_startTime.reset();
    Q_EMIT recordingStateChange(false);
    m_border.hide();
    Q_EMIT recordingStopped(discarded);
}

void RecordingRun::stopCapture() {
    if (m_capture)
        m_capture->stop();
}

void RecordingRun::stopNow() {
    if (!isRecording())
        return;
    stop(m_services.now());
    stopCapture();
}

void RecordingRun::discard() {
    if (!isRecording())
        return;
    m_discardOnCompletion = true;
    stop(m_services.now(), true);
    m_services.transcription.reset();
    stopCapture();
}

void RecordingRun::reset() {
    m_startupCancellationRequested = false;
    m_discardOnCompletion = false;
    setStarting(false);
    setRecording(false);
    setProcessing(false);
    setSavePhase(SavePhase::idle());
    setActiveCallPreferences(std::nullopt);
    m_capture.reset();
    if (!m_pending.id)
        m_pending.clearDatesNameAndContext();
    m_durationTimer.stop();
    m_startTime.reset();
    setDuration(0);
    setLevels(0, 0);
    // The call of this recording must not name the next one.
    setDetectedCall(std::nullopt);
    Q_EMIT recordingStateChange(false);
    m_border.hide();
    Q_EMIT processingComplete();
}

QCoro::Task<bool> RecordingRun::settleCapture(RecordingCapture::Result result) {
    const QPointer<RecordingRun> self(this);
    // Capture that ended by itself still ends the recording.
    if (isRecording())
        stop(m_services.now());

    if (m_discardOnCompletion) {
        m_discardOnCompletion = false;
        co_await cancelSession();
        if (!self)
            co_return false;
        co_await abandonPendingMeeting(QStringLiteral("Recording startup was cancelled."));
        if (self)
            reset();
        co_return false;
    }

    if (const RecorderError* error = std::get_if<RecorderError>(&result)) {
        // A capture that fails late in a call leaves minutes of call in
        // cloud storage: they are kept and the meeting stays as failed, so
        // it can be saved from them. Only the user's discard deletes media.
        co_await failKeepingUploadedMedia(QStringLiteral("Recording finalization failed: ") +
                                          error->errorDescription());
        co_return false;
    }
    co_return true;
}

QCoro::Task<> RecordingRun::end(SaveEnding ending) {
    const QPointer<RecordingRun> self(this);
    switch (ending.kind) {
    case SaveEnding::Kind::saved:
        m_session.reset();
        completeSave(ending.meetingID, ending.warnings);
        break;
    case SaveEnding::Kind::failed:
        m_session.reset();
        failProcessing(ending.message, false);
        break;
    case SaveEnding::Kind::keptAsFailed:
        co_await failKeepingUploadedMedia(ending.message);
        break;
    case SaveEnding::Kind::abandoned:
        co_await abandonPendingMeeting(ending.message);
        if (self)
            failProcessing(ending.message, false);
        break;
    }
}

QCoro::Task<> RecordingRun::cancelSession() {
    const std::shared_ptr<MediaStreamingSession> running = m_session;
    if (!running)
        co_return;
    const QPointer<RecordingRun> self(this);
    co_await running->cancel(true);
    if (self)
        m_session.reset();
}

// Endings

void RecordingRun::forgetPendingMeeting() {
    m_pending.id.reset();
    m_pending.clearDatesNameAndContext();
    setDetectedCall(std::nullopt);
}

MeetingRecord RecordingRun::storedOrInProgressRecord() const {
    if (std::optional<MeetingRecord> stored = m_services.cloud.meeting(*m_pending.id))
        return *stored;
    const QDateTime now = m_services.now();
    const QDateTime start = m_pending.startedAt.value_or(now);
    return m_pending.inProgressRecord(m_detectedCall, start, m_pending.endedAt.value_or(start),
                                      m_pending.duration, now);
}

void RecordingRun::storeFailed(MeetingRecord record, const QString& message) {
    record.saveStatus = MeetingSaveStatus::failed;
    record.errorMessage = message;
    record.updatedAt = m_services.now();
    try {
        m_services.cloud.saveLocalMeeting(record);
    } catch (...) {
        // Nothing more can be done for the record; the message is shown all the same.
    }
}

void RecordingRun::saveFailedMeetingRecord(const QString& message) {
    if (m_pending.id)
        storeFailed(storedOrInProgressRecord(), message);
}

void RecordingRun::failProcessing(const QString& message, bool saveRecord) {
    setProcessing(false);
    setLastErrorMessage(message);
    setSavePhase(SavePhase::failed(message));
    m_border.hide();
    if (saveRecord)
        saveFailedMeetingRecord(message);
    // The call of this recording must not name the next one.
    setDetectedCall(std::nullopt);
    Q_EMIT processingComplete();
}

void RecordingRun::completeSave(const QUuid& meetingID, const QStringList& warnings) {
    setProcessing(false);
    m_capture.reset();
    m_session.reset();
    m_appendError = nullptr;
    const QString joined = SaveSteps::joinedWarnings(warnings);
    if (joined.isEmpty()) {
        setSavePhase(SavePhase::complete());
        setLastErrorMessage(std::nullopt);
    } else {
        setSavePhase(SavePhase::completeWithWarning(joined));
        setLastErrorMessage(joined);
    }
    setLastSavedMeetingID(meetingID);
    forgetPendingMeeting();
    Q_EMIT processingComplete();
}

void RecordingRun::finishProcessing(const std::optional<QUuid>& savedMeetingID) {
    setProcessing(false);
    if (savedMeetingID)
        setLastSavedMeetingID(savedMeetingID);
    forgetPendingMeeting();
    Q_EMIT processingComplete();
}

void RecordingRun::endProcessing(const SavePhase& phase, const std::optional<QString>& message) {
    setSavePhase(phase);
    setLastErrorMessage(message);
    setProcessing(false);
    Q_EMIT processingComplete();
}

QCoro::Task<> RecordingRun::abandonPendingMeeting(QString reason) {
    if (!m_pending.id)
        co_return;
    const QPointer<RecordingRun> self(this);
    const QUuid id = *m_pending.id;
    std::exception_ptr failure;
    try {
        co_await m_services.cloud.discardAbandonedMeeting(id, m_pending.storageMode,
                                                          m_pending.storageContext);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_pending.id != id)
        co_return; // another meeting became pending meanwhile: it is not ours to touch
    if (!failure) {
        m_pending.id.reset();
        m_pending.clearDatesNameAndContext();
        co_return;
    }
    saveFailedMeetingRecord(reason + QStringLiteral(" Cleanup also failed: ") + userReadableText(failure));
}

QCoro::Task<> RecordingRun::failKeepingUploadedMedia(QString message) {
    const QPointer<RecordingRun> self(this);
    // Every segment the engine delivered goes into the upload first.
    const std::shared_ptr<MediaAppendGroup> group = m_appendGroup;
    co_await group->waitUntilEmpty();
    if (!self)
        co_return;
    const std::shared_ptr<MediaStreamingSession> uploading = m_session;
    QList<MeetingMediaKind> completed;
    bool keptLocally = false;
    if (uploading) {
        // What arrived is a playable stream up to its last whole segment:
        // complete it rather than throw it away.
        try {
            co_await uploading->finish();
        } catch (...) {
        }
        completed = uploading->completedKinds();
        // A stream kept on disk waits there, its upload open, for the next
        // launch or a retry. Other uploads that could not be completed are
        // aborted; completed objects stay.
        keptLocally = uploading->keepsUnsentMediaLocally();
        if (completed.size() < 2 && !keptLocally)
            co_await uploading->cancel(false);
        if (!self)
            co_return;
    }
    if (keptLocally)
        message = SalvagedMeetings::keptLocallyMessage();
    m_session.reset();
    m_capture.reset();
    if (m_pending.id) {
        MeetingRecord record = storedOrInProgressRecord();
        record.hasScreenRecording = completed.contains(MeetingMediaKind::screen);
        record.hasAudioRecording = completed.contains(MeetingMediaKind::audio);
        record.startedAt = m_pending.startedAt.value_or(record.startedAt);
        record.endedAt = m_pending.endedAt.value_or(record.endedAt);
        record.durationSeconds = m_pending.duration;
        storeFailed(record, message);
    }
    failProcessing(message, false);
}

} // namespace murlane
