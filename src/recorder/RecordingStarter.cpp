#include "recorder/RecordingStarter.h"

#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "model/MurlaneError.h"
#include "recorder/CaptureCallbacks.h"
#include "recorder/RecorderManager.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"
#include "upload/MediaStreamingSession.h"

#include <QPointer>

namespace murlane {

PreflightState RecordingStarter::preflightState(const RecorderManager& recorder) {
    const UserDefaults& settings = recorder.defaults();
    const CloudStorageManager& cloud = *recorder.cloudStorage();
    PreflightState state;
    state.secretStoreAvailable = recorder.secrets().isAvailable();
    state.secretStoreMessage = recorder.secrets().availabilityMessage();
    state.hasAssemblyAIKey = recorder.transcriptionManager()->hasAssemblyAIKey();
    state.assemblyAIKeyVerified =
        settings.boolValue(QString::fromLatin1(TranscriptionManager::assemblyAIVerifiedKey)).value_or(false);
    state.hasOpenAIKey = recorder.transcriptionManager()->hasOpenAIKey();
    state.openAIKeyVerified =
        settings.boolValue(QString::fromLatin1(TranscriptionManager::openAIVerifiedKey)).value_or(false);
    state.isStorageConfigured = cloud.isStorageConfigured();
    state.mode = cloud.mode();
    state.hasManagedSession = cloud.hasManagedSession();
    state.callPreferences = recorder.callPreferences();
    state.webhookConfigured = recorder.webhookSettings()->isConfigured();
    return state;
}

std::optional<QString> RecordingStarter::preflightFailure(const PreflightState& state) {
    // A keyring that does not answer reads as "no key stored"; telling the
    // user to add a key they already added would send them the wrong way.
    if (!state.secretStoreAvailable)
        return state.secretStoreMessage.isEmpty()
                   ? QStringLiteral("Secure storage is unavailable, so Murlane cannot read your API keys.")
                   : state.secretStoreMessage;
    if (!state.hasAssemblyAIKey)
        return QStringLiteral("Open Settings and add your AssemblyAI API key before recording.");
    if (!state.assemblyAIKeyVerified)
        return QStringLiteral("Open Settings and test your AssemblyAI API key before recording.");
    if (!state.hasOpenAIKey)
        return QStringLiteral(
            "Open Settings and add your OpenAI API key for meeting summaries and next steps.");
    if (!state.openAIKeyVerified)
        return QStringLiteral("Open Settings and test your OpenAI API key before recording.");
    if (!state.isStorageConfigured)
        return state.mode == StorageMode::managed
                   ? QStringLiteral("Continue with Google before recording so the call has a cloud home.")
                   : QStringLiteral(
                         "Complete your R2 account, bucket, access key, and secret key before recording.");
    if (state.mode == StorageMode::managed && state.callPreferences.storeTranscriptInCloud &&
        !state.hasManagedSession)
        return QStringLiteral("Sign in to Murlane Cloud or turn off transcript sync before recording.");
    if (state.callPreferences.sendToWebhook && !state.webhookConfigured)
        return QStringLiteral("Add a valid HTTPS webhook URL or turn off webhook delivery.");
    return std::nullopt;
}

std::optional<QString> RecordingStarter::resolvedManualTitle(RecorderManager& recorder) {
    const QString typed = recorder.clientNameInput().trimmed();
    const QString base = !typed.isEmpty() ? typed : recorder.savedClientName().value_or(QString());
    QString name = base;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    if (!typed.isEmpty() && name != recorder.clientNameInput())
        recorder.setClientNameInput(name);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

void RecordingStarter::handleStreamingProgress(RecorderManager& recorder,
                                               const MediaStreamingProgress& progress) {
    recorder.setCloudUploadProgress(progress);
    // Once the recording has stopped, the save reports how its upload ended.
    if (!progress.state.is(MediaStreamingState::Phase::failed) || !recorder.isRecording())
        return;
    recorder.setLastErrorMessage(progress.state.message());
    if (recorder.isRecording()) {
        recorder.stopRecording(recorder.now());
        recorder.stopCapture();
    }
}

QString RecordingStarter::startFailureMessage(std::exception_ptr error) {
    return QStringLiteral("Could not start recording: ") +
           (error ? userReadableText(error) : QStringLiteral("An unknown error occurred."));
}

namespace {

// The calendar event happening now names the call, unless the shell already
// detected a titled call and the event adds no participants.
void applyCalendarEvent(RecorderManager& recorder, const CloudCalendarEvent& event) {
    const std::optional<DetectedCall>& existing = recorder.detectedCall();
    if (event.participants.isEmpty() && existing && existing->title)
        return;
    DetectedCall call;
    call.appName = existing ? existing->appName : QStringLiteral("Google Calendar");
    call.title = existing && existing->title ? existing->title : std::optional<QString>(event.title);
    call.participants = !event.participants.isEmpty() ? event.participants
                        : existing                    ? existing->participants
                                                      : QStringList();
    recorder.setDetectedCall(call);
}

} // namespace

QCoro::Task<> RecordingStarter::run(RecorderManager& manager) {
    if (!manager.isIdle())
        co_return;
    const QPointer<RecorderManager> self(&manager);

    if (const std::optional<QString> failure = preflightFailure(preflightState(manager))) {
        manager.setLastErrorMessage(failure);
        co_return;
    }
    CloudStorageContext context;
    try {
        context = manager.cloudStorage()->recordingContext();
    } catch (...) {
        manager.setLastErrorMessage(RecorderManager::describe(std::current_exception()));
        co_return;
    }

    // Starting.
    manager.setLastErrorMessage(std::nullopt);
    manager.setSavePhase(SavePhase::idle());
    manager.setStartupCancellationRequested(false);
    manager.setDiscardRecorderOnCompletion(false);
    manager.setStarting(true);
    manager.setActiveCallPreferences(manager.callPreferences());
    PendingMeeting& pending = manager.pending();
    pending.storageMode = context.mode;
    pending.storageContext = context;
    pending.id.reset();
    pending.startedAt.reset();
    pending.endedAt.reset();

    // The calendar names the call; a failing lookup names nothing.
    std::optional<CloudCalendarEvent> event;
    try {
        event = co_await manager.cloudStorage()->currentCalendarEvent();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (event)
        applyCalendarEvent(manager, *event);

    if (manager.startupCancellationRequested()) {
        manager.resetRecordingState();
        co_return;
    }

    std::exception_ptr failure;
    try {
        // Preparation.
        manager.setLastArtifacts(std::nullopt);
        manager.setMediaAppendError(nullptr);
        manager.setCloudUploadProgress(std::nullopt);
        manager.transcriptionManager()->reset();
        pending.manualTitle = resolvedManualTitle(manager);
        if (pending.manualTitle)
            manager.defaults().setString(QString::fromLatin1(RecorderManager::lastClientNameKey),
                                         *pending.manualTitle);
        manager.lastOutputDir.reset();
        const QDateTime startedAt = manager.now();
        pending.id = QUuid::createUuid();
        pending.startedAt = startedAt;
        pending.preferences = manager.activeCallPreferences().value_or(manager.callPreferences());
        manager.savePendingMeetingRecord(startedAt, startedAt, 0, startedAt);

        // A microphone unplugged since the last look falls back to the
        // first one the sound server has now.
        co_await manager.refreshMicrophones();
        if (!self)
            co_return;
        const std::optional<MicrophoneDevice> microphone = manager.selectedMicrophoneDevice();

        MediaStreamingMeetingDescriptor descriptor;
        descriptor.meetingID = *pending.id;
        descriptor.startedAt = startedAt;
        const std::optional<DetectedCall>& call = manager.detectedCall();
        if (call)
            descriptor.callApp = call->appName;
        descriptor.callTitle = call && call->title ? call->title : pending.manualTitle;

        // Uploads an earlier run left open are settled before this meeting's begin.
        co_await manager.cloudStorage()->recoverInterruptedUploads();
        if (!self)
            co_return;

        if (!pending.storageContext)
            pending.storageContext = manager.cloudStorage()->recordingContext();
        const CloudStorageContext& target = *pending.storageContext;
        if (target.mode == StorageMode::managed &&
            (!target.managedBaseURL || !target.managedToken || target.managedToken->isEmpty()))
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("The Murlane Cloud recording context is unavailable."));
        if (target.mode == StorageMode::ownR2 && !target.r2Signer)
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("The R2 recording context is unavailable."));
        const std::shared_ptr<MediaStreamingTransport> transport =
            manager.cloudStorage()->makeStreamingTransport(target);

        const QList<MeetingMediaKind> kinds{MeetingMediaKind::screen, MeetingMediaKind::audio};
        MediaStreamingSession::ProgressHandler progressHandler =
            [self](const MediaStreamingProgress& progress) {
                if (self)
                    handleStreamingProgress(*self, progress);
            };
        const std::shared_ptr<MediaStreamingSession> session = co_await MediaStreamingSession::start(
            descriptor, kinds, transport, RecorderManager::maximumPendingBytes,
            RecorderManager::reorderWindow, RecorderManager::partSize, std::move(progressHandler),
            &manager.journal());
        if (!self) {
            co_await session->cancel(true);
            co_return;
        }
        manager.setMediaStreamingSession(session);

        if (manager.startupCancellationRequested()) {
            co_await session->cancel(true);
            if (!self)
                co_return;
            manager.setMediaStreamingSession(nullptr);
            co_await manager.abandonPendingMeeting(QStringLiteral("Recording startup was cancelled."));
            if (self)
                manager.resetRecordingState();
            co_return;
        }

        // Capture.
        CaptureRequest request;
        request.microphone = microphone;
        request.recordsScreen = true;
        request.recordsAudio = true;
        request.segmentDuration = RecorderManager::segmentDuration;
        const std::shared_ptr<RecordingCapture> capture = manager.captureFactory()(request);
        CaptureCallbacks::install(manager, *capture);
        manager.setRecorder(capture);
        co_await capture->start();
        if (!self) {
            capture->stop();
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        const bool cancelled = manager.startupCancellationRequested();
        manager.setActiveCallPreferences(std::nullopt);
        manager.setRecorder(nullptr);
        if (const std::shared_ptr<MediaStreamingSession> session = manager.mediaStreamingSession())
            co_await session->cancel(true);
        if (!self)
            co_return;
        manager.setMediaStreamingSession(nullptr);
        const QString message = startFailureMessage(failure);
        manager.setLastErrorMessage(message);
        co_await manager.abandonPendingMeeting(message);
        if (!self)
            co_return;
        if (cancelled) {
            manager.resetRecordingState();
        } else {
            manager.setStarting(false);
            manager.setStartupCancellationRequested(false);
        }
        co_return;
    }

    // Capture runs.
    const QDateTime captureStart = manager.now();
    if (manager.startupCancellationRequested()) {
        manager.setRecording(true);
        manager.setStarting(false);
        pending.startedAt = captureStart;
        manager.startDurationTimer(captureStart);
        manager.setDiscardRecorderOnCompletion(true);
        manager.stopRecording(captureStart);
        manager.stopCapture();
        co_return;
    }
    manager.setRecording(true);
    manager.setStarting(false);
    manager.setStartupCancellationRequested(false);
    pending.startedAt = captureStart;
    manager.startDurationTimer(captureStart);
    Q_EMIT manager.recordingStateChange(true);
    if (manager.showRecordingBorder())
        manager.border().show(manager.recorder()->recordingDisplayID());
}

} // namespace murlane
