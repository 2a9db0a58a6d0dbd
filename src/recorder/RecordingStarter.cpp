#include "recorder/RecordingStarter.h"

#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "model/MurlaneError.h"
#include "recorder/RecorderLogging.h"
#include "recorder/RecordingChoices.h"
#include "recorder/RecordingRun.h"
#include "services/Services.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"
#include "upload/MediaStreamingSession.h"

#include <QPointer>

namespace murlane {

RecordingStarter::RecordingStarter(Services& services, RecordingChoices& choices,
                                   RecordingCaptureFactory& captureFactory, Sleeper sleeper)
    : m_services(services)
    , m_choices(choices)
    , m_captureFactory(captureFactory)
    , m_sleeper(std::move(sleeper)) {}

PreflightState RecordingStarter::preflightState(const Services& services,
                                                const CallPreferences& preferences) {
    const UserDefaults& settings = services.defaults();
    const CloudStorageManager& cloud = services.cloudStorage();
    const TranscriptionManager& transcription = services.transcription();
    PreflightState state;
    state.secretStoreAvailable = services.secrets().isAvailable();
    state.secretStoreMessage = services.secrets().availabilityMessage();
    state.hasAssemblyAIKey = transcription.hasAssemblyAIKey();
    state.assemblyAIKeyVerified =
        settings.boolValue(QString::fromLatin1(TranscriptionManager::assemblyAIVerifiedKey)).value_or(false);
    state.hasOpenAIKey = transcription.hasOpenAIKey();
    state.openAIKeyVerified =
        settings.boolValue(QString::fromLatin1(TranscriptionManager::openAIVerifiedKey)).value_or(false);
    state.isStorageConfigured = cloud.isStorageConfigured();
    state.mode = cloud.mode();
    state.hasManagedSession = cloud.hasManagedSession();
    state.callPreferences = preferences;
    state.webhookConfigured = services.webhookSettings().isConfigured();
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

std::optional<QString> RecordingStarter::resolvedManualTitle(RecordingChoices& choices) {
    const QString typed = choices.clientNameInput().trimmed();
    const QString base = !typed.isEmpty() ? typed : choices.savedClientName().value_or(QString());
    QString name = base;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    if (!typed.isEmpty() && name != choices.clientNameInput())
        choices.setClientNameInput(name);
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

// The upload's description of the meeting: its id, start and the call's names.
MediaStreamingMeetingDescriptor describe(const RecordingRun& run, const QDateTime& startedAt) {
    const PendingMeeting& pending = run.pending();
    MediaStreamingMeetingDescriptor descriptor;
    descriptor.meetingID = *pending.id;
    descriptor.startedAt = startedAt;
    const std::optional<DetectedCall>& call = run.detectedCall();
    if (call)
        descriptor.callApp = call->appName;
    descriptor.callTitle = call && call->title ? call->title : pending.manualTitle;
    return descriptor;
}

// Runs on by itself: the salvage, which ends the start's wait for it when it
// ends, however long after that wait gave up.
QCoro::Task<> salvageAndTell(CloudStorageManager& cloud, CancellationToken salvaged) {
    co_await cloud.recoverInterruptedUploads();
    salvaged.cancel();
}

// Throws when the storage target cannot take a recording.
void checkTarget(const CloudStorageContext& target) {
    if (target.mode == StorageMode::managed &&
        (!target.managedBaseURL || !target.managedToken || target.managedToken->isEmpty()))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The Murlane Cloud recording context is unavailable."));
    if (target.mode == StorageMode::ownR2 && !target.r2Signer)
        throw MurlaneError::invalidConfiguration(QStringLiteral("The R2 recording context is unavailable."));
}

} // namespace

std::optional<CloudStorageContext> RecordingStarter::check(RecordingRun& last) const {
    if (!last.isIdle())
        return std::nullopt;
    if (const std::optional<QString> failure =
            preflightFailure(preflightState(m_services, m_choices.callPreferences()))) {
        last.setLastErrorMessage(failure);
        return std::nullopt;
    }
    try {
        return m_services.cloudStorage().recordingContext();
    } catch (...) {
        last.setLastErrorMessage(userReadableText(std::current_exception()));
        return std::nullopt;
    }
}

QCoro::Task<> RecordingStarter::start(RecordingRun& run, CloudStorageContext context) {
    const QPointer<RecordingRun> self(&run);
    run.beginStarting(context, m_choices.callPreferences());

    // The calendar names the call; a failing lookup names nothing.
    std::optional<CloudCalendarEvent> event;
    try {
        event = co_await m_services.cloudStorage().currentCalendarEvent();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (event)
        applyCalendarEvent(run, *event);
    if (run.startupCancellationRequested()) {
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
        run.beginRecording(m_services.now(), m_choices.showRecordingBorder());
}

// From the pending meeting to a running capture engine, honouring a quit
// once the upload is open.
QCoro::Task<RecordingStarter::Next> RecordingStarter::prepareAndCapture(RecordingRun& run) {
    const QPointer<RecordingRun> self(&run);
    m_services.transcription().reset();
    const std::optional<QString> title = resolvedManualTitle(m_choices);
    if (title)
        m_choices.saveClientName(*title);

    // A microphone unplugged since the last look falls back to the
    // first one the sound server has now.
    co_await m_choices.refreshMicrophones();
    if (!self)
        co_return Next::end;
    const std::shared_ptr<RecordingCapture> capture = makeCapture(m_choices.selectedMicrophoneDevice());
    // The meeting's first record is stored below: an engine that cannot
    // record (no FFmpeg) refuses before it, so neither its refusal nor a
    // loader that takes the program down with it leaves an empty meeting.
    co_await capture->prepare();
    if (!self)
        co_return Next::end;
    const QDateTime startedAt = m_services.now();
    run.prepareMeeting(title, startedAt, m_choices.callPreferences());

    const std::shared_ptr<MediaStreamingSession> session = co_await openUpload(run, startedAt);
    if (!session)
        co_return Next::end;
    if (run.startupCancellationRequested()) {
        co_await run.cancelSession();
        if (!self)
            co_return Next::end;
        co_await run.abandonPendingMeeting(QStringLiteral("Recording startup was cancelled."));
        if (self)
            run.reset();
        co_return Next::end;
    }
    co_return co_await startCapture(run, capture);
}

// The upload session of the meeting's screen and audio streams, set on the
// run; none when the run went away meanwhile. Throws when the storage
// target cannot take it.
QCoro::Task<std::shared_ptr<MediaStreamingSession>> RecordingStarter::openUpload(RecordingRun& run,
                                                                                 QDateTime startedAt) {
    const QPointer<RecordingRun> self(&run);
    PendingMeeting& pending = run.pending();
    const MediaStreamingMeetingDescriptor descriptor = describe(run, startedAt);
    CloudStorageManager& cloud = m_services.cloudStorage();

    // Uploads an earlier run left open are settled before this meeting's
    // begin, unless that takes long (a listing that never ends): then the
    // salvage goes on beside the recording. It works on rows of earlier
    // launches only, never on this one's.
    co_await awaitSalvage();
    if (!self)
        co_return std::shared_ptr<MediaStreamingSession>();

    if (!pending.storageContext)
        pending.storageContext = cloud.recordingContext();
    const CloudStorageContext& target = *pending.storageContext;
    checkTarget(target);
    const std::shared_ptr<MediaStreamingTransport> transport = cloud.makeStreamingTransport(target);

    const QList<MeetingMediaKind> kinds{MeetingMediaKind::screen, MeetingMediaKind::audio};
    MediaStreamingSession::ProgressHandler progressHandler = [self](const MediaStreamingProgress& progress) {
        if (self)
            RecordingStarter::handleStreamingProgress(*self, progress);
    };
    // A call is recorded whether or not the cloud answers: what it cannot
    // take now waits on disk and goes with the stop, or at the next launch.
    const std::shared_ptr<MediaStreamingSession> session = co_await MediaStreamingSession::start(
        descriptor, kinds, transport, maximumPendingBytes, reorderWindow, partSize,
        std::move(progressHandler), &m_services.journal(), MediaStreamingSession::Unreachable::keepLocally);
    if (!self) {
        co_await session->cancel(true);
        co_return std::shared_ptr<MediaStreamingSession>();
    }
    run.attachSession(session);
    co_return session;
}

QCoro::Task<bool> RecordingStarter::awaitSalvage() {
    const CancellationToken salvaged;
    salvageAndTell(m_services.cloudStorage(), salvaged);
    if (salvaged.isCancelled())
        co_return true;
    try {
        co_await m_sleeper(salvagePatience, salvaged);
    } catch (const SleepCancelled&) {
        co_return true;
    }
    qCInfo(lcRecorder) << "The salvage of earlier recordings takes long; the recording starts beside it";
    co_return false;
}

// The capture engine of a recording with `microphone`.
std::shared_ptr<RecordingCapture> RecordingStarter::makeCapture(std::optional<MicrophoneDevice> microphone) {
    CaptureRequest request;
    request.microphone = microphone;
    request.recordsScreen = true;
    request.recordsAudio = true;
    request.segmentDuration = segmentDuration;
    request.chunkDuration = chunkDuration;
    return m_captureFactory(request);
}

// The capture engine, its reports going to the run, started.
QCoro::Task<RecordingStarter::Next>
RecordingStarter::startCapture(RecordingRun& run, std::shared_ptr<RecordingCapture> capture) {
    const QPointer<RecordingRun> self(&run);
    run.attachCapture(capture);
    co_await capture->start();
    if (!self) {
        capture->stop();
        co_return Next::end;
    }
    co_return Next::proceed;
}

// A start that failed: nothing of it stays but the message; a quit asked for
// meanwhile resets the run.
QCoro::Task<> RecordingStarter::failStart(RecordingRun& run, std::exception_ptr failure) {
    const QPointer<RecordingRun> self(&run);
    const bool cancelled = run.startupCancellationRequested();
    run.dropCapture();
    co_await run.cancelSession();
    if (!self)
        co_return;
    const QString message = startFailureMessage(failure);
    run.setLastErrorMessage(message);
    co_await run.abandonPendingMeeting(message);
    if (!self)
        co_return;
    if (cancelled)
        run.reset();
    else
        run.endFailedStart();
}

} // namespace murlane
