#pragma once

#include "capture/MicrophoneDevice.h"
#include "capture/OwnWindowRegistry.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/LocalCalendarStore.h"
#include "cloud/calendars/UpcomingCalendarEvent.h"
#include "core/Clock.h"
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
#include "recorder/RecordingRun.h"
#include "recorder/RecordingStatus.h"
#include "services/WebhookDeliveryService.h"
#include "upload/MediaStreamingProgress.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murlane {

class CalendarMeetingSuggester;
class SecretStore;
class SingleInstanceLock;
class StorageSettings;
class CallNaming;
class HttpClient;
class MediaStreamingSession;
class MediaStreamingUploadJournal;
class SavePipeline;
class Services;
class TranscriptionManager;
class UserDefaults;
class WebhookSettings;

// The one object behind every window of the recording side: it publishes the
// recorder's state (starting, recording, saving, levels, upload progress, the
// call's name and choices, the microphones, the last error) and takes the
// windows' actions (start, stop, discard, retry, call naming). It works
// with the program's services (cloud storage, transcription, webhook
// settings, calendars), which the program builds and hands in; it owns the
// recording border and, for one recording at a time, the capture engine
// and the upload session.
//
// It holds the program-wide state, what the windows read of the recording
// (RecordingStatus) and the entry points. One recording's state, from its
// start to its stored meeting, lives in a RecordingRun of its own, which the
// recorder keeps until the next start or retry and which the steps of a
// recording receive: RecordingStarter (the start),
// CaptureCallbacks (levels, segments and the capture engine's completion),
// LegacyRecordingSave, SaveRetries, WebhookRedelivery and the SavePipeline
// that a finished recording is handed to; the stages every save shares are
// written once, in MeetingSave. CallNaming names the calls. All of them run
// on the GUI thread; the run's changes are announced by the signals below.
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

    static constexpr const char* lastClientNameKey = "LastClientName";
    static constexpr const char* showBorderKey = "ShowRecordingBorder";
    static constexpr const char* callDetectionKey = "CallDetectionEnabled";
    static constexpr const char* selectedMicrophoneKey = "SelectedMicrophoneID";
    static constexpr const char* callPreferencesKey = "CallPreferences";

    // Fixed values of a recording.
    static constexpr qint64 maximumPendingBytes = 100663296; // 96 MiB
    static constexpr qint64 reorderWindow = 32;
    static constexpr qint64 partSize = 5242880; // 5 MiB
    static constexpr double segmentDuration = 8.0;
    // Each segment reaches the upload (and the copy on disk) a second at a
    // time, so a crash loses at most the second being written.
    static constexpr double chunkDuration = 1.0;

    struct Configuration {
        // The capture engine of each recording; empty: the screen recorder on
        // the session's display and sound server, painting over ownWindows.
        RecordingCaptureFactory captureFactory;
        std::shared_ptr<OwnWindowRegistry> ownWindows;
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

    // Published state; that of the recording is its run's.
    bool isRecording() const { return m_run->isRecording(); }
    bool isProcessing() const { return m_run->isProcessing(); }
    bool isStarting() const { return m_run->isStarting(); }
    // None of the three: a new start, a name suggestion and a retry may run.
    bool isIdle() const { return m_run->isIdle(); }
    double duration() const { return m_run->duration(); }
    float micLevel() const { return m_run->micLevel(); }
    float systemLevel() const { return m_run->systemLevel(); }
    const QString& clientNameInput() const { return m_clientNameInput; }
    void setClientNameInput(const QString& text);
    const std::optional<QString>& lastErrorMessage() const { return m_run->lastErrorMessage(); }
    QString lastErrorMessageText() const { return lastErrorMessage().value_or(QString()); }
    const SavePhase& savePhase() const { return m_run->savePhase(); }
    bool showRecordingBorder() const { return m_showRecordingBorder; }
    // Stores the choice, writes "ShowRecordingBorder" and, during a
    // recording, shows or hides the border at once.
    void setShowRecordingBorder(bool show);
    bool callDetectionEnabled() const { return m_callDetectionEnabled; }
    // Stores the choice and writes "CallDetectionEnabled".
    void setCallDetectionEnabled(bool enabled);
    const QList<MicrophoneDevice>& microphoneDevices() const { return m_microphoneDevices; }
    const std::optional<QString>& selectedMicrophoneID() const { return m_selectedMicrophoneID; }
    QString selectedMicrophoneIDText() const { return m_selectedMicrophoneID.value_or(QString()); }
    // The panel's microphone picker: the microphone with this id is the
    // chosen one, also for later runs ("SelectedMicrophoneID").
    void selectMicrophone(const QString& id);
    const CallPreferences& callPreferences() const { return m_callPreferences; }
    // Stores the value and writes "CallPreferences", also when it did not change.
    void setCallPreferences(const CallPreferences& preferences);
    const std::optional<CallPreferences>& activeCallPreferences() const {
        return m_run->activeCallPreferences();
    }
    // The panel's keep toggles: changes one choice of the running call (not
    // the defaults for new calls) and announces it even when unchanged.
    // Without a running call it does nothing.
    Q_INVOKABLE void setActiveCallPreference(murlane::RecorderManager::CallPreferenceFlag flag, bool value);
    // The call the next or running recording is named after: the shell's
    // detected call handed to startRecording(), completed from the calendar.
    const std::optional<DetectedCall>& detectedCall() const { return m_run->detectedCall(); }
    const std::optional<QUuid>& lastSavedMeetingID() const { return m_run->lastSavedMeetingID(); }
    const std::optional<MediaStreamingProgress>& cloudUploadProgress() const {
        return m_run->cloudUploadProgress();
    }
    // lastArtifacts is set, its screen file exists and the recorder is idle.
    bool canRecoverLegacyRecording() const;
    // The coming events of the call naming.
    const QList<UpcomingCalendarEvent>& upcomingEvents() const;
    bool isLoadingUpcomingEvents() const;
    bool googleCalendarActive() const;

    // The program's services, for the recorder's own steps; the windows get
    // theirs from the program.
    Services& services() const { return m_services; }
    TranscriptionManager* transcriptionManager() const;
    CloudStorageManager* cloudStorage() const;
    WebhookSettings* webhookSettings() const;
    CalendarMeetingSuggester& calendarSuggester() const;
    RecordingBorder& border() const { return *m_border; }
    UserDefaults& defaults() const;
    SecretStore& secrets() const;
    StorageSettings& storageSettings() const;
    HttpClient* http() const;
    MediaStreamingUploadJournal& journal() const;
    QDateTime now() const;
    // The clock now() reads, for a save that keeps it for its own stages.
    WallClock clock() const;
    const Sleeper& sleeper() const { return m_sleeper; }
    // The webhook delivery the user configured (address and secret).
    WebhookDeliveryService webhookDelivery() const;
    // Serialises the runs that rewrite one meeting's record.
    MeetingChangeGate& meetingChanges() { return *m_meetingChanges; }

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
    void requestStartupCancellation() { m_run->startupCancellationRequested = true; }
    bool startupCancellationRequested() const { return m_run->startupCancellationRequested; }
    // Rediscovers the microphones (on a worker thread) and chooses one.
    QCoro::Task<> refreshMicrophones();
    std::optional<MicrophoneDevice> selectedMicrophoneDevice() const;
    // The trimmed "LastClientName", or none when blank.
    std::optional<QString> savedClientName() const;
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
    const std::shared_ptr<RecordingCapture>& recorder() const { return m_run->capture; }
    const std::shared_ptr<MediaStreamingSession>& mediaStreamingSession() const { return m_run->session; }
    const std::shared_ptr<MediaAppendGroup>& mediaAppendGroup() const { return m_run->appendGroup; }
    // The first failed append of this recording.
    std::exception_ptr mediaAppendError() const { return m_run->appendError; }
    PendingMeeting& pending() { return m_run->pending(); }
    const PendingMeeting& pending() const { return m_run->pending(); }
    // The legacy local recording of the last legacy retry, and its folder.
    const std::optional<LegacyRecordingArtifacts>& lastArtifacts() const { return m_run->lastArtifacts(); }
    const std::optional<QString>& lastOutputDir() const { return m_run->lastOutputDir; }
    RecordingCaptureFactory& captureFactory() { return m_configuration.captureFactory; }
    SavePipeline& savePipeline() const { return *m_savePipeline; }
    // The user-readable text of any failure.
    static QString describe(std::exception_ptr error);

    // A new recording begins (a start past its checks, or the library's
    // retry of a stored meeting): a fresh run takes the place of the last
    // one, taking over what outlives it (RecordingRun::takeOver). The last
    // run goes on a later turn of the event loop, once the calls that asked
    // for the new one have returned.
    RecordingRun& beginRun();

    // "CallPreferences" decoded, or the built-in defaults.
    CallPreferences loadCallPreferences() const;
    static QList<UpcomingCalendarEvent> dedupeUpcomingEvents(const QList<UpcomingCalendarEvent>& events);

Q_SIGNALS:
    void isRecordingChanged();
    void isProcessingChanged();
    void isStartingChanged();
    void durationChanged();
    void micLevelChanged();
    void systemLevelChanged();
    void clientNameInputChanged();
    void lastErrorMessageChanged();
    void savePhaseChanged();
    void showRecordingBorderChanged();
    void callDetectionEnabledChanged();
    void microphoneDevicesChanged();
    void selectedMicrophoneIDChanged();
    void callPreferencesChanged();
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
    void applyMicrophones(const std::vector<MicrophoneDevice>& devices);

    Services& m_services;
    Configuration m_configuration;

    QString m_clientNameInput;
    bool m_showRecordingBorder = true;
    bool m_callDetectionEnabled = true;
    QList<MicrophoneDevice> m_microphoneDevices;
    std::optional<QString> m_selectedMicrophoneID;
    CallPreferences m_callPreferences;

    std::shared_ptr<RecordingBorder> m_border;
    std::shared_ptr<SavePipeline> m_savePipeline;

    Sleeper m_sleeper;
    MeetingChangeGate* m_meetingChanges = nullptr;

    std::unique_ptr<CallNaming> m_naming;
    RecordingStatus m_status;
    // Declared last: they go first, before the services their saves use.
    std::vector<std::unique_ptr<RecordingRun>> m_endedRuns;
    std::unique_ptr<RecordingRun> m_run;
};

} // namespace murlane

Q_DECLARE_METATYPE(murlane::CallPreferences)
Q_DECLARE_METATYPE(murlane::MicrophoneDevice)
Q_DECLARE_METATYPE(murlane::UpcomingCalendarEvent)
