#include "recorder/StreamedRecordingFinalizer.h"

#include "cloud/CloudStorageManager.h"
#include "core/UserReadableError.h"
#include "recorder/MeetingSave.h"
#include "recorder/RecordingRun.h"
#include "recorder/SalvagedMeetings.h"
#include "recorder/SaveSteps.h"
#include "recorder/TranscriptCheck.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookDeliveryService.h"
#include "upload/MediaStreamingSession.h"

#include <QPointer>

namespace murlane {

namespace {

// The ending of a save whose run went away: nobody reads it.
SaveEnding gone() {
    return SaveEnding();
}

// The finished meeting's payload, with the record's fields to match: the
// pending meeting's dates and length, the detected call's app and title (or
// the name the user gave), the transcript and the meeting memory.
MeetingPayload finishedPayload(MeetingSave& save, const PendingMeeting& pending,
                               const std::optional<DetectedCall>& call, const QString& transcript,
                               const MeetingInsights& insights) {
    MeetingRecord& record = save.record;
    record.startedAt = pending.startedAt.value_or(record.startedAt);
    record.endedAt = pending.endedAt.value_or(save.now());
    record.durationSeconds = pending.duration;
    record.callApp = call ? std::optional<QString>(call->appName) : record.callApp;
    record.callTitle = call && call->title   ? call->title
                       : pending.manualTitle ? pending.manualTitle
                                             : record.callTitle;
    record.insights = insights;
    MeetingPayload payload;
    payload.id = record.id;
    payload.startedAt = record.startedAt;
    payload.endedAt = record.endedAt;
    payload.callApp = record.callApp;
    payload.callTitle = record.callTitle;
    // The webhook and the cloud copy's own rule decide where the transcript
    // goes; the payload always carries it.
    payload.transcript = transcript;
    payload.insights = insights;
    payload.durationSeconds = pending.duration;
    return payload;
}

// Transcription through the link `audioLink` brings to the uploaded audio,
// then the meeting memory; the transcript goes into the record when the call
// stores it.
QCoro::Task<MeetingPayload> transcribeAndAnalyse(MeetingSave& save, const PendingMeeting& pending,
                                                 QCoro::Task<RemoteMediaAccess> audioLink,
                                                 std::optional<DetectedCall> call, bool storesTranscript) {
    MeetingRecord& record = save.record;
    const MeetingSave::Transcription transcription = co_await save.transcribeRemote(std::move(audioLink));
    const QString transcript =
        validatedTranscript(save.transcription.transcriptText(), storesTranscript, transcription.error);

    record.transcript = storesTranscript ? std::optional<QString>(transcript) : std::nullopt;
    save.enter(MeetingSaveStage::analyzing, SavePhase::analyzing());
    const std::optional<QString> suggestedTitle = call && call->title ? call->title : pending.manualTitle;
    MeetingSave::Analysis analysis;
    analysis.knownParticipants = call ? call->participants : record.insights.participants;
    analysis.fallback.title =
        call ? pending.displayTitle(call) : pending.manualTitle.value_or(record.displayTitle());
    analysis.fallback.participants = analysis.knownParticipants;
    analysis.warnWhenFailed = !transcript.isEmpty();
    QCoro::Task<MeetingInsights> request = save.transcription.generateInsights(suggestedTitle);
    const MeetingInsights insights = co_await save.analyse(std::move(request), analysis);
    co_return finishedPayload(save, pending, call, transcript, insights);
}

// Retention. A recording the call does not keep goes at once only when no
// webhook was asked for: a delivered webhook's receiver has an hour to fetch
// it, and a failed delivery keeps it for a retry. The record then says what
// the cloud keeps.
QCoro::Task<> deleteUnkept(MeetingSave& save, std::shared_ptr<MediaStreamingSession> session,
                           CallPreferences preferences) {
    MeetingRecord& record = save.record;
    save.enter(MeetingSaveStage::cleaningUp, SavePhase::cleaningUp());
    bool screenKept = preferences.keepScreenRecording || record.screenDeletionScheduledAt.has_value() ||
                      preferences.sendToWebhook;
    bool audioKept = preferences.keepAudioRecording || record.audioDeletionScheduledAt.has_value() ||
                     preferences.sendToWebhook;
    for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
        bool& kept = kind == MeetingMediaKind::screen ? screenKept : audioKept;
        if (kept)
            continue;
        QCoro::Task<> removal = session->deleteMedia(kind);
        kept = !co_await save.deleteTemporary(kind, std::move(removal));
    }
    record.hasScreenRecording = screenKept;
    record.hasAudioRecording = audioKept;
}

// The webhook with hour-long links to both recordings.
QCoro::Task<> deliverWithLinks(const MeetingSave& save, std::shared_ptr<MediaStreamingSession> session,
                               MeetingPayload payload) {
    const WebhookDeliveryService delivery = SaveSteps::webhookDelivery(save.services);
    const auto [screenLink, audioLink] = co_await SaveSteps::mediaLinkPair(session);
    save.ensureAlive();
    co_await delivery.deliverJSON(payload, screenLink.url, audioLink.url);
}

// Every stage from the completed upload to the saved meeting.
QCoro::Task<> saveUploaded(MeetingSave& save, const PendingMeeting& pending, std::optional<DetectedCall> call,
                           std::shared_ptr<MediaStreamingSession> session) {
    MeetingRecord& record = save.record;
    const CloudStorageContext context = *pending.storageContext;
    const CallPreferences preferences = pending.preferences;
    // The record carries the choices this save applies: the call's, as its
    // stop froze them.
    record.preferences = preferences;

    record.saveStatus = MeetingSaveStatus::processing;
    save.enter(MeetingSaveStage::uploadingMedia, SavePhase::uploading());
    co_await session->finish();
    save.ensureAlive();
    record.hasScreenRecording = true;
    record.hasAudioRecording = true;
    save.store();

    save.enter(MeetingSaveStage::transcribing, SavePhase::transcribing());
    QCoro::Task<RemoteMediaAccess> audioLink =
        session->mediaAccess(MeetingMediaKind::audio, SaveSteps::linkLifetimeSeconds);
    const MeetingPayload payload = co_await transcribeAndAnalyse(save, pending, std::move(audioLink), call,
                                                                 preferences.storeTranscriptInCloud);
    save.enter(MeetingSaveStage::storingMetadata);
    co_await save.cloud.persistMeeting(payload, MeetingSave::copyOf(record, false, context));
    save.ensureAlive();

    if (preferences.sendToWebhook) {
        save.startWebhookDelivery();
        QCoro::Task<> delivery = deliverWithLinks(save, session, payload);
        if (co_await save.finishWebhookDelivery(std::move(delivery),
                                                QStringLiteral("Webhook delivery failed: ")))
            save.scheduleDeletionAfterDelivery();
    }

    co_await deleteUnkept(save, session, preferences);
    co_await save.cloud.persistMeeting(payload, MeetingSave::copyOf(record, true, context));
    save.ensureAlive();
    record.localScreenPath.reset();
    record.localAudioPath.reset();
    record.saveStatus = MeetingSaveStatus::saved;
    record.errorMessage.reset();
    save.enter(MeetingSaveStage::complete);
}

// A save that stopped: nothing uploaded is deleted. Uploads that did not
// complete are completed where they can be, or left to the next launch's
// recovery; the meeting is kept as failed with what reached the cloud.
QCoro::Task<SaveEnding> keepAsFailed(MeetingSave& save, std::shared_ptr<MediaStreamingSession> session,
                                     std::exception_ptr failure) {
    const QString reason = userReadableText(failure);
    const QList<MeetingMediaKind> completed = session->completedKinds();
    if (completed.isEmpty())
        co_return SaveEnding::ofKind(SaveEnding::Kind::keptAsFailed, reason);
    // A stream still on disk keeps its open upload for the next launch or a retry.
    const bool keptLocally = session->keepsUnsentMediaLocally();
    if (!keptLocally)
        co_await session->cancel(false);
    if (!save.alive())
        co_return gone();
    const QString message =
        keptLocally
            ? SalvagedMeetings::keptLocallyMessage()
            : QStringLiteral("The recording reached cloud storage, but meeting processing stopped: ") +
                  reason;
    save.record.hasScreenRecording = completed.contains(MeetingMediaKind::screen);
    save.record.hasAudioRecording = completed.contains(MeetingMediaKind::audio);
    save.record.saveStatus = MeetingSaveStatus::failed;
    save.record.errorMessage = message;
    save.storeQuietly();
    co_return SaveEnding::ofKind(SaveEnding::Kind::failed, message);
}

} // namespace

QCoro::Task<SaveEnding> StreamedRecordingFinalizer::run(RecordingRun& run, SaveServices services) {
    const QPointer<RecordingRun> self(&run);
    PendingMeeting& pending = run.pending();
    const std::shared_ptr<MediaStreamingSession> session = run.session();

    if (!session || !pending.id || !pending.storageContext)
        co_return SaveEnding::ofKind(SaveEnding::Kind::abandoned,
                                     QStringLiteral("The cloud recording session is unavailable."));

    const std::shared_ptr<MediaAppendGroup> group = run.appendGroup();
    co_await group->waitUntilEmpty();
    if (!self)
        co_return gone();
    // A segment that could not be appended, or an upload that gave up, ends
    // the save; what did reach the bucket stays, with the meeting kept as
    // failed so it can be finished later.
    if (const std::exception_ptr appendError = run.appendError())
        co_return SaveEnding::ofKind(SaveEnding::Kind::keptAsFailed, userReadableText(appendError));
    if (session->state().is(MediaStreamingState::Phase::failed))
        co_return SaveEnding::ofKind(SaveEnding::Kind::keptAsFailed, session->state().message());

    // The pending meeting's stored record, else a new one from the pending
    // fields and the detected call.
    const QUuid meetingID = *pending.id;
    MeetingSave save(services, run.progress(), MeetingRecord());
    save.record = save.cloud.meeting(meetingID).value_or(
        SaveSteps::makeMeetingRecord(pending, run.detectedCall(), meetingID, save.now()));
    std::exception_ptr failure;
    try {
        co_await saveUploaded(save, pending, run.detectedCall(), session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!save.alive())
        co_return gone();
    if (failure)
        co_return co_await keepAsFailed(save, session, failure);
    co_return SaveEnding::saved(meetingID, save.record, save.warnings);
}

} // namespace murlane
