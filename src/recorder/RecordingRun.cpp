#include "recorder/RecordingRun.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/RecorderLogging.h"
#include "recorder/RecorderManager.h"
#include "recorder/SavePipeline.h"
#include "recorder/SaveSteps.h"
#include "services/TranscriptionManager.h"
#include "upload/InterruptedUploadRecovery.h"
#include "upload/MediaStreamingSession.h"

#include <QPointer>

#include <cmath>

namespace murlane {

namespace {

// True when the value changed (and the recorder announced it).
template <typename T, typename Signal>
bool assign(RecorderManager& recorder, T& field, const T& value, Signal signal) {
    if (field == value)
        return false;
    field = value;
    Q_EMIT(recorder.*signal)();
    return true;
}

} // namespace

RecordingRun::RecordingRun(RecorderManager& recorder, RecordingStatus& status)
    : m_recorder(recorder)
    , m_status(status) {
    m_durationTimer.setInterval(1000);
    connect(&m_durationTimer, &QTimer::timeout, this, &RecordingRun::tickDuration);
}

RecordingRun::~RecordingRun() = default;

void RecordingRun::takeOver(const RecordingRun& previous) {
    // Nothing changes for the windows, so nothing is announced.
    m_detectedCall = previous.m_detectedCall;
    m_lastArtifacts = previous.m_lastArtifacts;
    lastOutputDir = previous.lastOutputDir;
}

// The phase

// The three phases also decide whether a left recording can be retried.
void RecordingRun::setRecording(bool value) {
    if (assign(m_recorder, m_status.isRecording, value, &RecorderManager::isRecordingChanged))
        Q_EMIT m_recorder.canRecoverLegacyRecordingChanged();
}
void RecordingRun::setProcessing(bool value) {
    if (assign(m_recorder, m_status.isProcessing, value, &RecorderManager::isProcessingChanged))
        Q_EMIT m_recorder.canRecoverLegacyRecordingChanged();
}
void RecordingRun::setStarting(bool value) {
    if (assign(m_recorder, m_status.isStarting, value, &RecorderManager::isStartingChanged))
        Q_EMIT m_recorder.canRecoverLegacyRecordingChanged();
}
void RecordingRun::setDuration(double seconds) {
    assign(m_recorder, m_status.duration, seconds, &RecorderManager::durationChanged);
}
void RecordingRun::setLevels(float mic, float system) {
    assign(m_recorder, m_status.micLevel, mic, &RecorderManager::micLevelChanged);
    assign(m_recorder, m_status.systemLevel, system, &RecorderManager::systemLevelChanged);
}
void RecordingRun::setLastErrorMessage(const std::optional<QString>& message) {
    assign(m_recorder, m_status.lastErrorMessage, message, &RecorderManager::lastErrorMessageChanged);
}
void RecordingRun::setSavePhase(const SavePhase& phase) {
    // Every save publishes how it ended here, so this is where a failed or
    // incomplete save reaches the log. At info level: the panel already tells
    // the user, and a save that fails is not a fault of the program.
    if (phase.kind() == SavePhase::Kind::failed && m_status.savePhase != phase)
        qCInfo(lcRecorder).noquote() << "Save failed:" << phase.message();
    else if (phase.kind() == SavePhase::Kind::completeWithWarning && m_status.savePhase != phase)
        qCInfo(lcRecorder).noquote() << "Save completed with a warning:" << phase.message();
    assign(m_recorder, m_status.savePhase, phase, &RecorderManager::savePhaseChanged);
}
void RecordingRun::setActiveCallPreferences(const std::optional<CallPreferences>& preferences) {
    assign(m_recorder, m_status.activeCallPreferences, preferences,
           &RecorderManager::activeCallPreferencesChanged);
}
void RecordingRun::setLastSavedMeetingID(const std::optional<QUuid>& id) {
    assign(m_recorder, m_status.lastSavedMeetingID, id, &RecorderManager::lastSavedMeetingIDChanged);
}
void RecordingRun::setCloudUploadProgress(const std::optional<MediaStreamingProgress>& progress) {
    assign(m_recorder, m_status.cloudUploadProgress, progress, &RecorderManager::cloudUploadProgressChanged);
}
void RecordingRun::setDetectedCall(const std::optional<DetectedCall>& call) {
    assign(m_recorder, m_detectedCall, call, &RecorderManager::detectedCallChanged);
}
void RecordingRun::setLastArtifacts(const std::optional<LegacyRecordingArtifacts>& artifacts) {
    m_lastArtifacts = artifacts;
    Q_EMIT m_recorder.canRecoverLegacyRecordingChanged();
}

// Recording

void RecordingRun::startDurationTimer(const QDateTime& startTime) {
    m_startTime = startTime;
    m_durationTimer.start();
}

void RecordingRun::tickDuration() {
    if (m_startTime)
        setDuration(double(m_startTime->msecsTo(m_recorder.now())) / 1000.0);
}

void RecordingRun::savePendingMeetingRecord(const QDateTime& startedAt, const QDateTime& endedAt,
                                            qint64 durationSeconds, const QDateTime& at) {
    if (!m_pending.id)
        return;
    try {
        m_recorder.cloudStorage()->saveLocalMeeting(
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
    m_pending.preferences = m_status.activeCallPreferences.value_or(m_recorder.callPreferences());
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
    Q_EMIT m_recorder.recordingStateChange(false);
    m_recorder.border().hide();
    Q_EMIT m_recorder.recordingStopped(discarded);
}

void RecordingRun::stopCapture() {
    if (capture)
        capture->stop();
}

void RecordingRun::stopNow() {
    if (!isRecording())
        return;
    stop(m_recorder.now());
    stopCapture();
}

void RecordingRun::discard() {
    if (!isRecording())
        return;
    discardOnCompletion = true;
    stop(m_recorder.now(), true);
    m_recorder.transcriptionManager()->reset();
    stopCapture();
}

void RecordingRun::reset() {
    startupCancellationRequested = false;
    discardOnCompletion = false;
    setStarting(false);
    setRecording(false);
    setProcessing(false);
    setSavePhase(SavePhase::idle());
    setActiveCallPreferences(std::nullopt);
    capture.reset();
    if (!m_pending.id)
        m_pending.clearDatesNameAndContext();
    m_durationTimer.stop();
    m_startTime.reset();
    setDuration(0);
    setLevels(0, 0);
    // The call of this recording must not name the next one.
    setDetectedCall(std::nullopt);
    Q_EMIT m_recorder.recordingStateChange(false);
    m_recorder.border().hide();
    Q_EMIT m_recorder.processingComplete();
}

QCoro::Task<> RecordingRun::captureCompleted(RecordingCapture::Result result) {
    const QPointer<RecordingRun> self(this);
    // Capture that ended by itself still ends the recording.
    if (isRecording())
        stop(m_recorder.now());

    if (discardOnCompletion) {
        discardOnCompletion = false;
        co_await cancelSession();
        if (!self)
            co_return;
        co_await abandonPendingMeeting(QStringLiteral("Recording startup was cancelled."));
        if (self)
            reset();
        co_return;
    }

    if (const RecorderError* error = std::get_if<RecorderError>(&result)) {
        // A capture that fails late in a call leaves minutes of call in
        // cloud storage: they are kept and the meeting stays as failed, so
        // it can be saved from them. Only the user's discard deletes media.
        co_await failKeepingUploadedMedia(QStringLiteral("Recording finalization failed: ") +
                                          error->errorDescription());
        co_return;
    }
    const SaveEnding ending = co_await m_recorder.savePipeline().finalizeStreamedRecording(*this);
    if (self)
        co_await end(ending);
}

QCoro::Task<> RecordingRun::end(SaveEnding ending) {
    const QPointer<RecordingRun> self(this);
    switch (ending.kind) {
    case SaveEnding::Kind::saved:
        // Recordings kept for a webhook's receiver wait for their clean-up.
        m_recorder.scheduleDeferredMediaCleanup(ending.record);
        session.reset();
        completeSave(ending.meetingID, ending.warnings);
        break;
    case SaveEnding::Kind::failed:
        session.reset();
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
    const std::shared_ptr<MediaStreamingSession> running = session;
    if (!running)
        co_return;
    const QPointer<RecordingRun> self(this);
    co_await running->cancel(true);
    if (self)
        session.reset();
}

// Endings

void RecordingRun::forgetPendingMeeting() {
    m_pending.id.reset();
    m_pending.clearDatesNameAndContext();
    setDetectedCall(std::nullopt);
}

MeetingRecord RecordingRun::storedOrInProgressRecord() const {
    if (std::optional<MeetingRecord> stored = m_recorder.cloudStorage()->meeting(*m_pending.id))
        return *stored;
    const QDateTime now = m_recorder.now();
    const QDateTime start = m_pending.startedAt.value_or(now);
    return m_pending.inProgressRecord(m_detectedCall, start, m_pending.endedAt.value_or(start),
                                      m_pending.duration, now);
}

void RecordingRun::storeFailed(MeetingRecord record, const QString& message) {
    record.saveStatus = MeetingSaveStatus::failed;
    record.errorMessage = message;
    record.updatedAt = m_recorder.now();
    try {
        m_recorder.cloudStorage()->saveLocalMeeting(record);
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
    m_recorder.border().hide();
    if (saveRecord)
        saveFailedMeetingRecord(message);
    // The call of this recording must not name the next one.
    setDetectedCall(std::nullopt);
    Q_EMIT m_recorder.processingComplete();
}

void RecordingRun::completeSave(const QUuid& meetingID, const QStringList& warnings) {
    setProcessing(false);
    capture.reset();
    session.reset();
    appendError = nullptr;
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
    Q_EMIT m_recorder.processingComplete();
}

void RecordingRun::finishProcessing(const std::optional<QUuid>& savedMeetingID) {
    setProcessing(false);
    if (savedMeetingID)
        setLastSavedMeetingID(savedMeetingID);
    forgetPendingMeeting();
    Q_EMIT m_recorder.processingComplete();
}

QCoro::Task<> RecordingRun::abandonPendingMeeting(QString reason) {
    if (!m_pending.id)
        co_return;
    const QPointer<RecordingRun> self(this);
    const QUuid id = *m_pending.id;
    std::exception_ptr failure;
    try {
        co_await m_recorder.cloudStorage()->discardAbandonedMeeting(id, m_pending.storageMode,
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
    saveFailedMeetingRecord(reason + QStringLiteral(" Cleanup also failed: ") +
                            RecorderManager::describe(failure));
}

QCoro::Task<> RecordingRun::failKeepingUploadedMedia(QString message) {
    const QPointer<RecordingRun> self(this);
    // Every segment the engine delivered goes into the upload first.
    const std::shared_ptr<MediaAppendGroup> group = appendGroup;
    co_await group->waitUntilEmpty();
    if (!self)
        co_return;
    const std::shared_ptr<MediaStreamingSession> uploading = session;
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
        message = InterruptedUploadRecovery::keptLocallyMessage();
    session.reset();
    capture.reset();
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
