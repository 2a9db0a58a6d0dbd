#pragma once

#include "model/CallPreferences.h"
#include "model/SavePhase.h"
#include "recorder/DetectedCall.h"
#include "recorder/LegacyRecordingArtifacts.h"
#include "recorder/MediaAppendGroup.h"
#include "recorder/PendingMeeting.h"
#include "recorder/RecordingCapture.h"
#include "recorder/RecordingStatus.h"
#include "recorder/SaveEnding.h"
#include "upload/MediaStreamingProgress.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

namespace murlane {

class MediaStreamingSession;
class RecorderManager;

// One recording's life, from the press of the record button (or the
// library's retry of a failed meeting) to its stored meeting: the pending
// meeting, the call it is named after, the capture engine, the upload
// session and its appends, the duration clock and how the save ended. Each
// start and each retry of a stored meeting gets a run of its own; the
// recorder keeps it until the next one begins, so a meeting whose save
// failed stays pending here for the panel's retry. The start, the capture
// callbacks, the saves and the retries receive it; the phase the panel
// shows they write through it into the recorder's RecordingStatus, and the
// recorder's signals announce it.
//
// The program-wide state (the user's choices, the microphones, the calendar
// events) and the services stay with the recorder, reached through
// recorder().
class RecordingRun : public QObject {
    Q_OBJECT

public:
    RecordingRun(RecorderManager& recorder, RecordingStatus& status);
    ~RecordingRun() override;

    RecorderManager& recorder() const { return m_recorder; }

    // The phase of the recording, published through the recorder.
    bool isRecording() const { return m_status.isRecording; }
    bool isProcessing() const { return m_status.isProcessing; }
    bool isStarting() const { return m_status.isStarting; }
    // None of the three: a new start, a name suggestion and a retry may run.
    bool isIdle() const { return !isRecording() && !isProcessing() && !isStarting(); }
    double duration() const { return m_status.duration; }
    float micLevel() const { return m_status.micLevel; }
    float systemLevel() const { return m_status.systemLevel; }
    const std::optional<QString>& lastErrorMessage() const { return m_status.lastErrorMessage; }
    const SavePhase& savePhase() const { return m_status.savePhase; }
    const std::optional<CallPreferences>& activeCallPreferences() const {
        return m_status.activeCallPreferences;
    }
    // The choices of the running call, changed by the panel's keep toggles.
    std::optional<CallPreferences>& activeCallPreferences() { return m_status.activeCallPreferences; }
    const std::optional<QUuid>& lastSavedMeetingID() const { return m_status.lastSavedMeetingID; }
    const std::optional<MediaStreamingProgress>& cloudUploadProgress() const {
        return m_status.cloudUploadProgress;
    }
    // The call this recording is named after; it never names the next one.
    const std::optional<DetectedCall>& detectedCall() const { return m_detectedCall; }
    // What a new run takes over from the one before it: the call handed in
    // for the recording about to start, and the legacy files the panel's
    // retry offers until the new recording's meeting is prepared.
    void takeOver(const RecordingRun& previous);

    void setRecording(bool value);
    void setProcessing(bool value);
    void setStarting(bool value);
    void setDuration(double seconds);
    void setLevels(float mic, float system);
    void setLastErrorMessage(const std::optional<QString>& message);
    void setSavePhase(const SavePhase& phase);
    void setActiveCallPreferences(const std::optional<CallPreferences>& preferences);
    void setLastSavedMeetingID(const std::optional<QUuid>& id);
    void setCloudUploadProgress(const std::optional<MediaStreamingProgress>& progress);
    void setDetectedCall(const std::optional<DetectedCall>& call);

    // The meeting being recorded or saved.
    PendingMeeting& pending() { return m_pending; }
    const PendingMeeting& pending() const { return m_pending; }

    // The capture engine and the upload of this recording. The session
    // stays set until the save is done with it, so the last segments of a
    // stopped recording still arrive.
    std::shared_ptr<RecordingCapture> capture;
    std::shared_ptr<MediaStreamingSession> session;
    // Every segment delivered and not yet appended; the save waits for it.
    const std::shared_ptr<MediaAppendGroup> appendGroup = std::make_shared<MediaAppendGroup>();
    // The first failed append of this recording.
    std::exception_ptr appendError;
    // A discard, or a quit during the start: the completion throws the
    // recording away instead of saving it.
    bool discardOnCompletion = false;
    // The shell's quit during a start: honoured at the start's checkpoints.
    bool startupCancellationRequested = false;

    // The legacy local recording of the last legacy retry, and its folder.
    const std::optional<LegacyRecordingArtifacts>& lastArtifacts() const { return m_lastArtifacts; }
    // Announces canRecoverLegacyRecordingChanged.
    void setLastArtifacts(const std::optional<LegacyRecordingArtifacts>& artifacts);
    std::optional<QString> lastOutputDir;

    // The clock of a running capture: the duration ticks once a second from
    // `startTime`.
    const std::optional<QDateTime>& startTime() const { return m_startTime; }
    void startDurationTimer(const QDateTime& startTime);

    // Writes the pending meeting's in-progress record; a failure is ignored.
    void savePendingMeetingRecord(const QDateTime& startedAt, const QDateTime& endedAt,
                                  qint64 durationSeconds, const QDateTime& at);

    // Ends the recording at `end` and hands it on: the choices are frozen,
    // the in-progress record is written, the panel shows the save, and
    // recordingStopped tells the windows whether the user discarded it. The
    // caller then stops the capture engine, whose completion continues the
    // save.
    void stop(const QDateTime& end, bool discarded = false);
    // Stops the running capture engine, if any.
    void stopCapture();
    // A running recording stopped now and its capture ended.
    void stopNow();
    // The user's discard: the recording stops and its completion throws it away.
    void discard();
    // Back to idle after a failed or cancelled start or a discard.
    void reset();

    // The capture engine's completion: a recording still running is
    // stopped; a discarded one is thrown away; a failed capture keeps what
    // was uploaded, as a failed meeting; any other goes to the save
    // pipeline, and how its save ended ends processing.
    QCoro::Task<> captureCompleted(RecordingCapture::Result result);
    // Ends processing the way a save ended.
    QCoro::Task<> end(SaveEnding ending);

    // Endings shared by every save.
    // A saved meeting: isProcessing false, capture and upload released,
    // complete (or completeWithWarning with the warnings, each once, one per
    // line, also in lastErrorMessage), lastSavedMeetingID, the pending
    // meeting and the detected call forgotten, processingComplete().
    void completeSave(const QUuid& meetingID, const QStringList& warnings);
    // The end of a cloud recovery, which reports through the meeting's
    // record: no phase or message, lastSavedMeetingID only when given.
    void finishProcessing(const std::optional<QUuid>& savedMeetingID);
    // isProcessing false, the message published as failed, the border
    // hidden, the record stored as failed when asked, processingComplete().
    void failProcessing(const QString& message, bool saveRecord);
    // Stores the pending meeting with status failed and this message.
    void saveFailedMeetingRecord(const QString& message);
    // Removes the pending meeting from the cloud and this computer, or keeps
    // it as failed with the reason when that removal fails.
    QCoro::Task<> abandonPendingMeeting(QString reason);
    // Ends a recording whose capture or upload went wrong without deleting
    // anything that reached cloud storage: completes what can be completed,
    // keeps the meeting as failed (retryable from its uploaded media) with
    // the message, and ends processing with it.
    QCoro::Task<> failKeepingUploadedMedia(QString message);
    // Cancels the upload session, if any, deleting what it uploaded.
    QCoro::Task<> cancelSession();

private:
    void tickDuration();
    // The pending meeting and the call that named it are forgotten.
    void forgetPendingMeeting();
    // The pending meeting's stored record, else its in-progress record.
    MeetingRecord storedOrInProgressRecord() const;
    // Stores the record with status failed and this message; a failure is ignored.
    void storeFailed(MeetingRecord record, const QString& message);

    RecorderManager& m_recorder;
    RecordingStatus& m_status;

    std::optional<DetectedCall> m_detectedCall;
    std::optional<LegacyRecordingArtifacts> m_lastArtifacts;

    PendingMeeting m_pending;
    QTimer m_durationTimer;
    std::optional<QDateTime> m_startTime;
};

} // namespace murlane
