#include "recorder/RecordingStarter.h"

#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "model/MurlaneError.h"
#include "recorder/CaptureCallbacks.h"
#include "recorder/RecorderLogging.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecordingRun.h"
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

void RecordingStarter::handleStreamingProgress(RecordingRun& run, const MediaStreamingProgress& progress) {
    run.setCloudUploadProgress(progress);
    // Once the recording has stopped, the save reports how its upload ended.
    if (!progress.state.is(MediaStreamingState::Phase::failed) || !run.isRecording())
        return;
    run.setLastErrorMessage(progress.state.message());
    run.stopNow();
}

QString RecordingStarter::startFailureMessage(std::exception_ptr error) {
    return QStringLiteral("Could not start recording: ") +
           (error ? userReadableText(error) : QStringLiteral("An unknown error occurred."));
}

namespace {

// The calendar event happening now names the call, unless the shell already
// detected a titled call and the event adds no participants.
void applyCalendarEvent(RecordingRun& run, const CloudCalendarEvent& event) {
    const std::optional<DetectedCall>& existing = run.detectedCall();
    if (event.participants.isEmpty() && existing && existing->title)
        return;
    DetectedCall call;
    call.appName = existing ? existing->appName : QStringLiteral("Google Calendar");
    call.title = existing && existing->title ? existing->title : std::optional<QString>(event.title);
    call.participants = !event.participants.isEmpty() ? event.participants
                        : existing                    ? existing->participants
                                                      : QStringList();
    run.setDetectedCall(call);
}

// Whether the start goes on after a step, or ended there (the recorder went
// away, or the step ended the start itself).
enum class Next { proceed, end };

// The start is under way: no message, no phase, the call's choices as the
// running call's, and a pending meeting bound for `context`.
void beginStarting(RecordingRun& run, const CloudStorageContext& context) {
    run.setLastErrorMessage(std::nullopt);
    run.setSavePhase(SavePhase::idle());
    run.startupCancellationRequested = false;
    run.discardOnCompletion = false;
    run.setStarting(true);
    run.setActiveCallPreferences(run.recorder().callPreferences());
    PendingMeeting& pending = run.pending();
    pending.storageMode = context.mode;
    pending.storageContext = context;
    pending.id.reset();
    pending.startedAt.reset();
    pending.endedAt.reset();
}

// What the last recording left goes; the pending meeting gets its name, id,
// choices and first record. Returns when it started.
QDateTime preparePendingMeeting(RecordingRun& run) {
    RecorderManager& manager = run.recorder();
    PendingMeeting& pending = run.pending();
    run.setLastArtifacts(std::nullopt);
    run.appendError = nullptr;
    run.setCloudUploadProgress(std::nullopt);
    manager.transcriptionManager()->reset();
    pending.manualTitle = RecordingStarter::resolvedManualTitle(manager);
    if (pending.manualTitle)
        manager.defaults().setString(QString::fromLatin1(RecorderManager::lastClientNameKey),
                                     *pending.manualTitle);
    run.lastOutputDir.reset();
    const QDateTime startedAt = manager.now();
    pending.id = QUuid::createUuid();
    pending.startedAt = startedAt;
    pending.preferences = run.activeCallPreferences().value_or(manager.callPreferences());
    run.savePendingMeetingRecord(startedAt, startedAt, 0, startedAt);
    return startedAt;
}

// The upload session of the meeting's screen and audio streams, set on the
// run; none when the run went away meanwhile. Throws when the storage
// target cannot take it.
QCoro::Task<std::shared_ptr<MediaStreamingSession>> openUpload(RecordingRun& run, QDateTime startedAt) {
    const QPointer<RecordingRun> self(&run);
    RecorderManager& manager = run.recorder();
    PendingMeeting& pending = run.pending();
    MediaStreamingMeetingDescriptor descriptor;
    descriptor.meetingID = *pending.id;
    descriptor.startedAt = startedAt;
    const std::optional<DetectedCall>& call = run.detectedCall();
    if (call)
        descriptor.callApp = call->appName;
    descriptor.callTitle = call && call->title ? call->title : pending.manualTitle;

    // Uploads an earlier run left open are settled before this meeting's begin.
    co_await manager.cloudStorage()->recoverInterruptedUploads();
    if (!self)
        co_return std::shared_ptr<MediaStreamingSession>();

    if (!pending.storageContext)
        pending.storageContext = manager.cloudStorage()->recordingContext();
    const CloudStorageContext& target = *pending.storageContext;
    if (target.mode == StorageMode::managed &&
        (!target.managedBaseURL || !target.managedToken || target.managedToken->isEmpty()))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The Murlane Cloud recording context is unavailable."));
    if (target.mode == StorageMode::ownR2 && !target.r2Signer)
        throw MurlaneError::invalidConfiguration(QStringLiteral("The R2 recording context is unavailable."));
    const std::shared_ptr<MediaStreamingTransport> transport =
        manager.cloudStorage()->makeStreamingTransport(target);

    const QList<MeetingMediaKind> kinds{MeetingMediaKind::screen, MeetingMediaKind::audio};
    MediaStreamingSession::ProgressHandler progressHandler = [self](const MediaStreamingProgress& progress) {
        if (self)
            RecordingStarter::handleStreamingProgress(*self, progress);
    };
    // A call is recorded whether or not the cloud answers: what it cannot
    // take now waits on disk and goes with the stop, or at the next launch.
    const std::shared_ptr<MediaStreamingSession> session = co_await MediaStreamingSession::start(
        descriptor, kinds, transport, RecorderManager::maximumPendingBytes, RecorderManager::reorderWindow,
        RecorderManager::partSize, std::move(progressHandler), &manager.journal(),
        MediaStreamingSession::Unreachable::keepLocally);
    if (!self) {
        co_await session->cancel(true);
        co_return std::shared_ptr<MediaStreamingSession>();
    }
    run.session = session;
    co_return session;
}

// The capture engine, its callbacks installed, started.
QCoro::Task<Next> startCapture(RecordingRun& run, std::optional<MicrophoneDevice> microphone) {
    const QPointer<RecordingRun> self(&run);
    CaptureRequest request;
    request.microphone = microphone;
    request.recordsScreen = true;
    request.recordsAudio = true;
    request.segmentDuration = RecorderManager::segmentDuration;
    request.chunkDuration = RecorderManager::chunkDuration;
    const std::shared_ptr<RecordingCapture> capture = run.recorder().captureFactory()(request);
    CaptureCallbacks::install(run, *capture);
    run.capture = capture;
    co_await capture->start();
    if (!self) {
        capture->stop();
        co_return Next::end;
    }
    co_return Next::proceed;
}

// From the pending meeting to a running capture engine, honouring a quit
// once the upload is open.
QCoro::Task<Next> prepareAndCapture(RecordingRun& run) {
    const QPointer<RecordingRun> self(&run);
    RecorderManager& manager = run.recorder();
    const QDateTime startedAt = preparePendingMeeting(run);

    // A microphone unplugged since the last look falls back to the
    // first one the sound server has now.
    co_await manager.refreshMicrophones();
    if (!self)
        co_return Next::end;
    const std::optional<MicrophoneDevice> microphone = manager.selectedMicrophoneDevice();

    const std::shared_ptr<MediaStreamingSession> session = co_await openUpload(run, startedAt);
    if (!session)
        co_return Next::end;
    if (run.startupCancellationRequested) {
        co_await run.cancelSession();
        if (!self)
            co_return Next::end;
        co_await run.abandonPendingMeeting(QStringLiteral("Recording startup was cancelled."));
        if (self)
            run.reset();
        co_return Next::end;
    }
    co_return co_await startCapture(run, microphone);
}

// A start that failed: nothing of it stays but the message; a quit asked for
// meanwhile resets the recorder.
QCoro::Task<> failStart(RecordingRun& run, std::exception_ptr failure) {
    const QPointer<RecordingRun> self(&run);
    const bool cancelled = run.startupCancellationRequested;
    run.setActiveCallPreferences(std::nullopt);
    run.capture.reset();
    co_await run.cancelSession();
    if (!self)
        co_return;
    const QString message = RecordingStarter::startFailureMessage(failure);
    run.setLastErrorMessage(message);
    co_await run.abandonPendingMeeting(message);
    if (!self)
        co_return;
    if (cancelled) {
        run.reset();
    } else {
        run.setStarting(false);
        run.startupCancellationRequested = false;
    }
}

// Capture runs: the recording is published, unless a quit came during the
// start, which stops it at once and throws it away.
void beginRecording(RecordingRun& run) {
    RecorderManager& manager = run.recorder();
    const QDateTime captureStart = manager.now();
    const bool cancelled = run.startupCancellationRequested;
    run.setRecording(true);
    run.setStarting(false);
    run.pending().startedAt = captureStart;
    run.startDurationTimer(captureStart);
    qCInfo(lcRecorder) << "Recording started";
    if (cancelled) {
        run.discardOnCompletion = true;
        run.stop(captureStart);
        run.stopCapture();
        return;
    }
    // The call began when capture did, not when its upload was opened a few
    // seconds before: the library, a salvage after a crash and the upload's
    // own record of the meeting take the start from here.
    run.savePendingMeetingRecord(captureStart, captureStart, 0, captureStart);
    if (run.session)
        run.session->setMeetingStart(captureStart);
    Q_EMIT manager.recordingStateChange(true);
    if (manager.showRecordingBorder())
        manager.border().show(run.capture->recordingDisplayID());
}

// The start of a recording that passed its checks, on its own run.
QCoro::Task<> start(RecordingRun& run, CloudStorageContext context) {
    RecorderManager& manager = run.recorder();
    const QPointer<RecordingRun> self(&run);
    beginStarting(run, context);

    // The calendar names the call; a failing lookup names nothing.
    std::optional<CloudCalendarEvent> event;
    try {
        event = co_await manager.cloudStorage()->currentCalendarEvent();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (event)
        applyCalendarEvent(run, *event);
    if (run.startupCancellationRequested) {
        run.reset();
        co_return;
    }

    std::exception_ptr failure;
    Next next = Next::end;
    try {
        next = co_await prepareAndCapture(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await failStart(run, failure);
        co_return;
    }
    if (next == Next::proceed)
        beginRecording(run);
}

} // namespace

QCoro::Task<> RecordingStarter::run(RecordingRun& last) {
    RecorderManager& manager = last.recorder();
    if (!last.isIdle())
        co_return;
    // A start refused by its checks leaves the last recording as it was,
    // still pending for the panel's retry when its save failed.
    if (const std::optional<QString> failure = preflightFailure(preflightState(manager))) {
        last.setLastErrorMessage(failure);
        co_return;
    }
    CloudStorageContext context;
    try {
        context = manager.cloudStorage()->recordingContext();
    } catch (...) {
        last.setLastErrorMessage(RecorderManager::describe(std::current_exception()));
        co_return;
    }
    co_await start(manager.beginRun(), context);
}

} // namespace murlane
