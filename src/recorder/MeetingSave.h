#pragma once

#include "cloud/CloudStorageContext.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/WebhookMediaURLs.h"
#include "cloud/streaming/RemoteMediaAccess.h"
#include "core/Clock.h"
#include "model/MeetingInsights.h"
#include "model/MeetingMediaKind.h"
#include "model/MeetingRecord.h"
#include "model/SavePhase.h"
#include "recorder/MeetingChangeGate.h"
#include "recorder/SaveServices.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace murlane {

class MediaStreamingTransport;
class TranscriptionManager;

// One run of a save over one meeting: the record it writes, the warnings it
// gathers and the stages every save shares (transcribe, analyse with a
// fallback, deliver to the webhook, delete what the call does not keep). A
// save (a finished recording, a legacy recording, a cloud recovery, a
// webhook retry) composes them in its own order. What a stage needs from
// cloud storage or the upload session the save asks for itself and hands
// in as a request already under way, so a stage never calls back into the
// save that uses it. It works with the save services it is given and tells
// its phase to the progress it was given.
//
// A stage that finds the progress's owner (the recording's run) gone after a
// suspension throws Gone; the save's own catch then sees alive() false and
// ends without touching the run or the services again.
class MeetingSave {
public:
    // Thrown by a stage when the run went away while it waited.
    struct Gone {};

    MeetingSave(SaveServices services, SaveProgress progress, MeetingRecord record);

    // A save of a stored meeting once no other run holds it: it holds the
    // meeting until it ends and continues from the record those runs wrote
    // meanwhile. None when the owner went away while it waited.
    static QCoro::Task<std::unique_ptr<MeetingSave>>
    ofStoredMeeting(SaveServices services, SaveProgress progress, MeetingRecord given);

    const SaveServices services;
    CloudStorageManager& cloud;
    TranscriptionManager& transcription;
    MeetingRecord record;
    QStringList warnings;
    MeetingChangeGate::Hold hold;

    QDateTime now() const { return services.now(); }

    bool alive() const { return !m_progress.owner.isNull(); }
    // Throws Gone when the owner went away.
    void ensureAlive() const;
    // Writes the record with a fresh updatedAt; throws what the write throws.
    void store();
    // The same, when a failure leaves the library at its last state.
    void storeQuietly();
    // The record enters a stage and is written.
    void enter(MeetingSaveStage stage);
    // The panel shows `phase` as the record enters the stage.
    void enter(MeetingSaveStage stage, const SavePhase& phase);
    // The panel shows `phase`.
    void publish(const SavePhase& phase);

    // How a transcription went: its failure, if any, for the transcript's
    // check.
    struct Transcription {
        std::exception_ptr error;
    };
    // Transcribes the call from the link `link` brings to one of its
    // uploaded recordings. A failure of either is also kept as a warning.
    QCoro::Task<Transcription> transcribeRemote(QCoro::Task<RemoteMediaAccess> link);

    // What the analysis is asked for and what stands when it fails.
    struct Analysis {
        // Names known before the analysis; they come first in the result.
        QStringList knownParticipants;
        // The meeting memory kept when the analysis fails.
        MeetingInsights fallback;
        // Whether a failed analysis is a warning of the save.
        bool warnWhenFailed = true;
    };
    // The meeting memory `request` brings with the known names merged in,
    // or the fallback; the result is also the transcription's insights.
    QCoro::Task<MeetingInsights> analyse(QCoro::Task<MeetingInsights> request, Analysis analysis);

    // The webhook, in two steps around the delivery the save starts in
    // between: the record says a delivery runs (and is written); then the
    // record keeps the delivery's outcome, a failure becoming a warning
    // beginning with `failurePrefix`. True when delivered.
    void startWebhookDelivery();
    QCoro::Task<bool> finishWebhookDelivery(QCoro::Task<> delivery, QString failurePrefix);

    // Delivers the record to the webhook with a stored meeting's media set:
    // local files beside links are uploaded first, then a JSON body goes
    // with links or a multipart form with files. True for a multipart form.
    QCoro::Task<bool> deliverMediaSet(WebhookMediaURLs media, CloudStorageContext context);

    // After a delivery the receiver has its hour: every recording the call
    // does not keep and the cloud holds is due for deletion soon after its
    // links expire. With `keepEarlier`, a date set before stays.
    void scheduleDeletionAfterDelivery(bool keepEarlier = false);

    // The deletion `removal` of a temporary recording the call does not
    // keep; a failure is a warning of the save. True when deleted.
    QCoro::Task<bool> deleteTemporary(MeetingMediaKind kind, QCoro::Task<> removal);

    // A cloud copy of the record as it stands: the call's transcript choice
    // and the recordings the record says the cloud holds.
    static MeetingPersistOptions copyOf(const MeetingRecord& record, bool isComplete,
                                        const CloudStorageContext& context);

    // A link to, and the deletion of, a recording of a meeting in the cloud
    // storage of `context`; a transport that cannot be made fails the
    // request, which holds the transport until it ends.
    static QCoro::Task<RemoteMediaAccess> linkTo(CloudStorageManager& cloud, CloudStorageContext context,
                                                 QUuid meetingID, MeetingMediaKind kind);
    static QCoro::Task<> deleteFrom(CloudStorageManager& cloud, CloudStorageContext context, QUuid meetingID,
                                    MeetingMediaKind kind);

private:
    // A webhook whose recordings are partly local and partly in cloud
    // storage gets all of them as links: the local files are uploaded, the
    // record's flags and its cloud copy (not complete) say so, and the set
    // is looked up again, with a link in place of each local file now in
    // cloud storage.
    QCoro::Task<WebhookMediaURLs> uploadMixedMedia(WebhookMediaURLs media, CloudStorageContext context);

    SaveProgress m_progress;
};

} // namespace murlane
