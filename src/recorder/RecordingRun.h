#pragma once

#include "capture/CMAFSegment.h"
#include "cloud/CloudStorageContext.h"
#include "model/CallPreferences.h"
#include "model/MeetingRecord.h"
#include "model/SavePhase.h"
#include "recorder/DetectedCall.h"
#include "recorder/LegacyRecordingArtifacts.h"
#include "recorder/MediaAppendGroup.h"
#include "recorder/PendingMeeting.h"
#include "recorder/RecordingBorder.h"
#include "recorder/RecordingCapture.h"
#include "recorder/RecordingStatus.h"
#include "recorder/SaveEnding.h"
#include "recorder/SaveServices.h"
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

// One recording's life, from the press of the record button (or the
// library's retry of a failed meeting) to its stored meeting: the pending
// meeting, the call it is named after, the capture engine, the upload
// session and its appends, the duration clock and how the save ended. Each
// start and each retry of a stored meeting gets a run of its own; the
// recorder keeps it until the next one begins, so a meeting whose save
// failed stays pending here for the panel's retry.
//
// The start, the saves and the retries receive it and change it through its
// verbs. What the windows read it writes into the recorder's
// RecordingStatus, which announces each change; its own changes (the
// detected call, the legacy files, the capture's end, the ends of
// recording and processing) it announces with its own signals. It works
// with the save services it is given and calls nothing above it: the
// recorder hands a finished recording to its save when the run announces
// captureEnded.
class RecordingRun : public QObject {
    Q_OBJECT

public:
    RecordingRun(RecordingStatus& status, SaveServices services, RecordingBorder& border);
    ~RecordingRun() override;

    // What the run's saves work with.
    const SaveServices& services() const { return m_services; }
    // Where a save of this run tells its phase; it ends once the run is gone.
    SaveProgress progress();

    // The phase of the recording, as the recorder publishes it.
    bool isRecording() const { return m_status.isRecording(); }
    bool isProcessing() const { return m_status.isProcessing(); }
    bool isStarting() const { return m_status.isStarting(); }
    // None of the three: a new start, a name suggestion and a retry may run.
    bool isIdle() const { return m_status.isIdle(); }
    double duration() const { return m_status.duration(); }
    const std::optional<QString>& lastErrorMessage() const { return m_status.lastErrorMessage(); }
    const SavePhase& savePhase() const { return m_status.savePhase(); }
    const std::optional<CallPreferences>& activeCallPreferences() const {
        return m_status.activeCallPreferences();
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
    const std::shared_ptr<RecordingCapture>& capture() const { return m_capture; }
    const std::shared_ptr<MediaStreamingSession>& session() const { return m_session; }
    // Every segment delivered and not yet appended; the save waits for it.
    const std::shared_ptr<MediaAppendGroup>& appendGroup() const { return m_appendGroup; }
    // The first failed append of this recording.
    std::exception_ptr appendError() const { return m_appendError; }

    // The legacy local recording of the last legacy retry, and its folder.
    const std::optional<LegacyRecordingArtifacts>& lastArtifacts() const { return m_lastArtifacts; }
    const std::optional<QString>& lastOutputDir() const { return m_lastOutputDir; }
    // Both announced as lastArtifactsChanged.
    void setLastArtifacts(const std::optional<LegacyRecordingArtifacts>& artifacts,
                          const std::optional<QString>& outputDir = std::nullopt);

    // The start. A start under way: no message, no phase, `preferences` as
    // the running call's choices and a pending meeting bound for `context`.
    void beginStarting(const CloudStorageContext& context, const CallPreferences& preferences);
    // The shell's quit during a start: honoured at the start's checkpoints.
    void requestStartupCancellation() { m_startupCancellationRequested = true; }
    bool startupCancellationRequested() const { return m_startupCancellationRequested; }
    // The new meeting of the recording about to start: what the last one
    // left goes (its legacy files, a failed append, the upload's progress),
    // and the pending meeting gets an id, its start, `title`, the running
    // call's choices (else `defaults`) and its first record.
    void prepareMeeting(const std::optional<QString>& title, const QDateTime& startedAt,
                        const CallPreferences& defaults);
    // The upload session that takes the recording's segments.
    void attachSession(std::shared_ptr<MediaStreamingSession> session);
    // Takes the capture engine: its levels (while recording) and segments
    // come to this run, and its end is announced as captureEnded.
    void attachCapture(std::shared_ptr<RecordingCapture> capture);
    // Capture runs from `at`: the recording is published and the border
    // shown when asked, unless a quit came during the start, which stops it
    // at once and throws it away.
    void beginRecording(const QDateTime& at, bool showBorder);
    // A failed start lets its engine and the running call's choices go.
    void dropCapture();
    // A failed start that no quit asked for ends: nothing starts.
    void endFailedStart();

    // The clock of a running capture: the duration ticks once a second from
    // `startTime`.
    const std::optional<QDateTime>& startTime() const { return m_startTime; }
    void startDurationTimer(const QDateTime& startTime);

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

    // The capture engine's completion, up to the save: a recording still
    // running is stopped; a discarded one is thrown away; a failed capture
    // keeps what was uploaded, as a failed meeting. True when the recording
    // goes to its save, whose ending then goes to end().
    QCoro::Task<bool> settleCapture(RecordingCapture::Result result);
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
    // The end of work on a stored meeting that leaves the pending meeting as
    // it was: the phase and message published, processingComplete().
    void endProcessing(const SavePhase& phase, const std::optional<QString>& message);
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

Q_SIGNALS:
    void detectedCallChanged();
    void lastArtifactsChanged();
    // True when capture begins; false when it stops or the run is reset.
    void recordingStateChange(bool recording);
    // A recording was ended and handed to its save, or, `discarded`, thrown
    // away by the user's discard.
    void recordingStopped(bool discarded);
    // A save ended, or a failed or cancelled start or a discard reset the run.
    void processingComplete();
    // The capture engine ended, on the GUI thread (settleCapture goes on).
    void captureEnded(murlane::RecordingCapture::Result result);

private:
    void tickDuration();
    // Appends one segment to the upload session; a failure stops the
    // recording with its message.
    void appendSegment(const CMAFSegment& segment);
    // Writes the pending meeting's in-progress record; a failure is ignored.
    void savePendingMeetingRecord(const QDateTime& startedAt, const QDateTime& endedAt,
                                  qint64 durationSeconds, const QDateTime& at);
    // The pending meeting and the call that named it are forgotten.
    void forgetPendingMeeting();
    // The pending meeting's stored record, else its in-progress record.
    MeetingRecord storedOrInProgressRecord() const;
    // Stores the record with status failed and this message; a failure is ignored.
    void storeFailed(MeetingRecord record, const QString& message);

    RecordingStatus& m_status;
    const SaveServices m_services;
    RecordingBorder& m_border;

    std::optional<DetectedCall> m_detectedCall;
    std::optional<LegacyRecordingArtifacts> m_lastArtifacts;
    std::optional<QString> m_lastOutputDir;

    PendingMeeting m_pending;
    std::shared_ptr<RecordingCapture> m_capture;
    std::shared_ptr<MediaStreamingSession> m_session;
    const std::shared_ptr<MediaAppendGroup> m_appendGroup = std::make_shared<MediaAppendGroup>();
    std::exception_ptr m_appendError;
    // A discard, or a quit during the start: the completion throws the
    // recording away instead of saving it.
    bool m_discardOnCompletion = false;
    bool m_startupCancellationRequested = false;

    QTimer m_durationTimer;
    std::optional<QDateTime> m_startTime;
};

} // namespace murlane
