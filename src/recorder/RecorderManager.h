#pragma once

#include "capture/MicrophoneDevice.h"
#include "capture/OwnWindowRegistry.h"
#include "cloud/calendars/UpcomingCalendarEvent.h"
#include "core/Sleeper.h"
#include "model/CallPreferences.h"
#include "model/MeetingRecord.h"
#include "model/SavePhase.h"
#include "recorder/DetectedCall.h"
#include "recorder/LegacyRecordingArtifacts.h"
#include "recorder/MediaAppendGroup.h"
#include "recorder/MeetingChangeGate.h"
#include "recorder/PendingMeeting.h"
#include "recorder/RecordingBorder.h"
#include "recorder/RecordingCapture.h"
#include "recorder/RecordingChoices.h"
#include "recorder/RecordingRun.h"
#include "recorder/RecordingStatus.h"
#include "recorder/SaveServices.h"
#include "upload/MediaStreamingProgress.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murlane {

class CallNaming;
class MediaStreamingSession;
class SavePipeline;
class Services;

// The one object behind every window of the recording side: it publishes the
// recorder's state (starting, recording, saving, levels, upload progress, the
// running call's choices, the last error, the coming events) and takes the
// windows' actions (start, stop, discard, retry, call naming). It works with
// the program's services (cloud storage, transcription, webhook settings,
// calendars), which the program builds and hands in; it owns the user's
// choices for the next recording (RecordingChoices), the recording border
// and the recording being made or saved.
//
// One recording's state, from its start to its stored meeting, lives in a
// RecordingRun of its own, which the recorder keeps until the next start or
// retry. The recorder composes the steps and hands each only what it uses:
// RecordingStarter (the start) gets the services and the choices; the run,
// the SavePipeline that a finished recording is handed to, the
// LegacyRecordingSave, SaveRetries and WebhookRedelivery get the run and the
// save services (SaveServices); CallNaming gets the calendars, the name
// field and the status. None of them reaches back here: the run and the
// status announce their changes with their own signals, which the recorder
// passes on as its own. All of them run on the GUI thread.
//
// It never throws to the windows: problems are published in lastErrorMessage
// and savePhase.
class RecorderManager : public QObject {
    Q_OBJECT

public:
    // The four choices of a call, for changing one of them on its own.
    enum class CallPreferenceFlag {
        keepScreenRecording,
        keepAudioRecording,
        storeTranscriptInCloud,
        sendToWebhook
    };
    Q_ENUM(CallPreferenceFlag)

    struct Configuration {
        // The capture engine of each recording; empty: the screen recorder on
        // the session's display and sound server, painting over ownWindows.
        RecordingCaptureFactory captureFactory;
        std::shared_ptr<OwnWindowRegistry> ownWindows;
        // The FFmpeg libraries that screen recorder checks it can open at a
        // start; empty: the build's.
        std::vector<std::string> ffmpegLibraries;
        // The microphones of the sound server, asked on a worker thread;
        // empty: the capture layer's list.
        std::function<std::vector<MicrophoneDevice>()> listMicrophones;
        // Empty: the overlay window over the captured display (a border
        // that draws nothing without a GUI application).
        std::shared_ptr<RecordingBorder> border;
        // Empty: the program's own save pipeline.
        std::shared_ptr<SavePipeline> savePipeline;
        // How the waiting clean-ups of temporary media wait; empty: real
        // time. Tests pair it with the services' clock.
        Sleeper sleeper;
    };

    // The services must outlive the recorder.
    RecorderManager(Services& services, Configuration configuration, QObject* parent = nullptr);
    ~RecorderManager() override;

    // Published state.
    bool isRecording() const { return m_status.isRecording(); }
    bool isProcessing() const { return m_status.isProcessing(); }
    bool isStarting() const { return m_status.isStarting(); }
    // None of the three: a new start, a name suggestion and a retry may run.
    bool isIdle() const { return m_status.isIdle(); }
    double duration() const { return m_status.duration(); }
    float micLevel() const { return m_status.micLevel(); }
    float systemLevel() const { return m_status.systemLevel(); }
    const std::optional<QString>& lastErrorMessage() const { return m_status.lastErrorMessage(); }
    QString lastErrorMessageText() const { return lastErrorMessage().value_or(QString()); }
    const SavePhase& savePhase() const { return m_status.savePhase(); }
    const std::optional<CallPreferences>& activeCallPreferences() const {
        return m_status.activeCallPreferences();
    }
    // The panel's keep toggles: changes one choice of the running call (not
    // the defaults for new calls) and announces it even when unchanged.
    // Without a running call it does nothing.
    Q_INVOKABLE void setActiveCallPreference(murlane::RecorderManager::CallPreferenceFlag flag, bool value);
    // The call the next or running recording is named after: the shell's
    // detected call handed to startRecording(), completed from the calendar.
    const std::optional<DetectedCall>& detectedCall() const { return m_run->detectedCall(); }
    const std::optional<QUuid>& lastSavedMeetingID() const { return m_status.lastSavedMeetingID(); }
    const std::optional<MediaStreamingProgress>& cloudUploadProgress() const {
        return m_status.cloudUploadProgress();
    }
    // lastArtifacts is set, its screen file exists and the recorder is idle.
    bool canRecoverLegacyRecording() const;
    // The coming events of the call naming.
    const QList<UpcomingCalendarEvent>& upcomingEvents() const;
    bool isLoadingUpcomingEvents() const;
    bool googleCalendarActive() const;

    // The user's choices for the next recording: its name, the call's
    // defaults, the microphone, the border and call detection.
    RecordingChoices& choices() { return *m_choices; }
    const RecordingChoices& choices() const { return *m_choices; }

    // Entry points of the windows and the shell.
    // Never throws; every problem ends in lastErrorMessage. The shell's call
    // prompt hands in the call it detected, which names the recording.
    QCoro::Task<> startRecording(std::optional<DetectedCall> call = std::nullopt);
    // Ends the recording at `end` and hands it on; the caller then stops the
    // capture engine (run().stopCapture()), whose completion continues the save.
    void stopRecording(const QDateTime& end);
    // The panel's stop button: stopRecording() now, then the capture engine.
    void stop();
    void discardRecording();
    // The shell's quit during a start: honoured at the start's checkpoints.
    void requestStartupCancellation() { m_run->requestStartupCancellation(); }
    bool startupCancellationRequested() const { return m_run->startupCancellationRequested(); }
    void refreshSuggestedMeetingName();
    void refreshUpcomingEvents(int days);
    void selectUpcomingEvent(const UpcomingCalendarEvent& event);
    void retryMeeting(const MeetingRecord& record);
    // The library's retry of a failed webhook delivery.
    void retryWebhookDelivery(const MeetingRecord& record);
    void retryLastRecording();
    void resetRecordingState();
    // Waiting clean-ups for every meeting of the library with a deletion
    // date; those of meetings that left the library end.
    void reconcileDeferredMediaCleanups();
    void scheduleDeferredMediaCleanup(const MeetingRecord& record);

    // The recording being made or saved (or the last one), and its parts.
    RecordingRun& run() { return *m_run; }
    const RecordingRun& run() const { return *m_run; }
    const std::shared_ptr<RecordingCapture>& recorder() const { return m_run->capture(); }
    const std::shared_ptr<MediaStreamingSession>& mediaStreamingSession() const { return m_run->session(); }
    const std::shared_ptr<MediaAppendGroup>& mediaAppendGroup() const { return m_run->appendGroup(); }
    // The first failed append of this recording.
    std::exception_ptr mediaAppendError() const { return m_run->appendError(); }
    PendingMeeting& pending() { return m_run->pending(); }
    const PendingMeeting& pending() const { return m_run->pending(); }
    // The legacy local recording of the last legacy retry, and its folder.
    const std::optional<LegacyRecordingArtifacts>& lastArtifacts() const { return m_run->lastArtifacts(); }
    const std::optional<QString>& lastOutputDir() const { return m_run->lastOutputDir(); }
    SavePipeline& savePipeline() const { return *m_savePipeline; }
    // Serialises the runs that rewrite one meeting's record.
    MeetingChangeGate& meetingChanges() { return *m_meetingChanges; }
    // The user-readable text of any failure.
    static QString describe(std::exception_ptr error);

    // A new recording begins (a start past its checks, or the library's
    // retry of a stored meeting): a fresh run takes the place of the last
    // one, taking over what outlives it (RecordingRun::takeOver). The last
    // run goes on a later turn of the event loop, once the calls that asked
    // for the new one have returned.
    RecordingRun& beginRun();

    static QList<UpcomingCalendarEvent> dedupeUpcomingEvents(const QList<UpcomingCalendarEvent>& events);

Q_SIGNALS:
    void isRecordingChanged();
    void isProcessingChanged();
    void isStartingChanged();
    void durationChanged();
    void micLevelChanged();
    void systemLevelChanged();
    void lastErrorMessageChanged();
    void savePhaseChanged();
    void activeCallPreferencesChanged();
    void detectedCallChanged();
    void lastSavedMeetingIDChanged();
    void cloudUploadProgressChanged();
    void canRecoverLegacyRecordingChanged();
    void upcomingEventsChanged();
    void isLoadingUpcomingEventsChanged();
    void googleCalendarActiveChanged();

    // The shell's hooks. True when capture begins; false when it stops or
    // the state is reset.
    void recordingStateChange(bool recording);
    // A recording was ended and handed to its save, or, `discarded`, thrown
    // away by the user's discard. The windows open the meeting memory side
    // panel for a save and shut it for a discard.
    void recordingStopped(bool discarded);
    // A save ended, or a failed or cancelled start or a discard reset the recorder.
    void processingComplete();

private:
    // A run's announcements become the recorder's, and its capture's end
    // goes to its save.
    void adopt(RecordingRun& run);
    // The capture engine's completion: the run settles it and a finished
    // recording goes to the save pipeline, whose ending ends processing.
    QCoro::Task<> saveRecording(RecordingRun& run, RecordingCapture::Result result);
    // The border follows the choice at once during a recording.
    void applyBorderChoice();

    Services& m_services;
    Configuration m_configuration;
    // Outlives every run, which writes it.
    RecordingStatus m_status;
    std::unique_ptr<RecordingChoices> m_choices;
    std::shared_ptr<RecordingBorder> m_border;
    std::shared_ptr<SavePipeline> m_savePipeline;
    MeetingChangeGate* m_meetingChanges = nullptr;
    std::optional<SaveServices> m_saveServices;
    std::unique_ptr<CallNaming> m_naming;
    // Declared last: they go first, before the services their saves use.
    std::vector<std::unique_ptr<RecordingRun>> m_endedRuns;
    std::unique_ptr<RecordingRun> m_run;
};

} // namespace murlane

Q_DECLARE_METATYPE(murlane::UpcomingCalendarEvent)
