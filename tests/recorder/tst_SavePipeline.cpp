/*
 * Runs whole saves through a RecorderManager and compares the outcome in three places: the record
 * the storage manager holds, the file on disk, and the copy and media in the meeting's storage. A
 * test calls configure() first, then makes the recorder, feeds scripted segments through
 * recordCall() and waits with waitUntilIdle() while the save runs. Failures come from replies or
 * faults set on the test servers before the step that meets them. Dates and lengths follow
 * m_clock, which moves only when a test or a scripted capture advances it.
 */
#include "AssemblyAITestServer.h"
#include "OpenAITestServer.h"
#include "RecorderFixture.h"
#include "WebhookTestReceiver.h"

#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "cloud/ownr2/OwnR2MeetingManifest.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "core/SecretStore.h"
#include "recorder/MeetingChangeGate.h"
#include "recorder/MeetingSaveRecovery.h"
#include "recorder/SavePipeline.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace murlane;

namespace {

// Bytes of one repeated letter: a part that is missing, doubled or out of order shows up when the
// whole recording is compared.
QByteArray filled(qint64 size, char fill) {
    return QByteArray(qsizetype(size), fill);
}

// A time as the meeting files and the cloud store it.
QDateTime wholeSeconds(const QDateTime& time) {
    // Drops the milliseconds, so a start at 10:00:02.700 becomes 10:00:02.000, the form in which
    // the file and the cloud copy give it back.
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC);
}

// What the AssemblyAI double's usual transcript must turn into, one line for each speaker's turn.
// Both a first save and a retry are compared with it.
const QString transcriptText = QStringLiteral("[Speaker A] Hello there.\n[Speaker B] Ship it on Friday.");

} // namespace

// A streamed recording from the stop to the stored meeting, against the S3
// test server (the user's bucket), the managed double (Murlane Cloud) and
// the AssemblyAI, OpenAI and webhook doubles; then the library's cloud
// recovery of a failed save, the webhook re-delivery and the deferred
// deletion of media kept for a webhook's receiver, on the manual clock.
class tst_SavePipeline : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<WebhookTestReceiver> m_webhook;
    // Set by configure() and read by cloudCopy() and media() to choose where they look. One test
    // object serves all test functions, so the value of an earlier test stays until configure()
    // runs again.
    bool ownR2 = true;
    // The letter changes where the initialization segment ends: 900 bytes of 's', then 3000 of
    // 'v'. recordCall() cuts at that same offset with left(900) and mid(900), and the audio
    // likewise at 500, so these numbers have to change together.
    const QByteArray screenBytes = filled(900, 's') + filled(3000, 'v');
    const QByteArray audioBytes = filled(500, 'a') + filled(1200, 'b');

    // Prepares the settings for one storage mode and has to run before the recorder records. The
    // webhook address and secret are stored in every case; whether a call is delivered depends on
    // its CallPreferences alone. The address is read from the receiver, which init() has already
    // started.
    void configure(const QString& mode) {
        ownR2 = mode == QLatin1String("ownR2");
        storeVerifiedKeys();
        ownR2 ? configureOwnR2() : configureManaged();
        m_defaults->setString(QString::fromLatin1(WebhookSettings::urlKey), m_webhook->url().toString());
        m_secrets->write(QStringLiteral("hook-secret"), SecretAccount::webhookSecret);
    }

    RecorderManager& makeSavingRecorder() { return makeRecorder(); }

    // Records a short call with both streams and stops it; returns its id.
    QUuid recordCall(RecorderManager& recorder, const CallPreferences& preferences) {
        recorder.choices().setCallPreferences(preferences);
        recorder.choices().setClientNameInput(QStringLiteral("Pricing review"));
        // A start that fails gives a null id, which no stored meeting has, so the caller's checks
        // fail instead of reading a missing pending meeting.
        if (!startRecording())
            return {};
        // Read while the recording runs, because a finished save clears the pending id.
        const QUuid id = *recorder.pending().id;
        // Each stream is delivered as its initialization segment with index 0, followed by one
        // media segment with index 1. Joined in that order they give back screenBytes and
        // audioBytes exactly.
        capture().deliver(
            segment(MediaStream::screen, SegmentKind::initialization, 0, screenBytes.left(900)));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screenBytes.mid(900)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, audioBytes.left(500)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, audioBytes.mid(500)));
        // The manual clock gives the call its length: these 95 seconds are the durationSeconds the
        // tests expect.
        m_clock->advance(std::chrono::seconds(95));
        // The save goes on after stop() returns. A caller must wait with waitUntilIdle() before it
        // looks at results, and may use the time between to set a fault that needs the meeting's
        // id.
        recorder.stop();
        return id;
    }

    // A missing meeting comes back as a default record, so the comparison that follows fails in
    // the ordinary way and no empty optional is dereferenced.
    MeetingRecord stored(const QUuid& id) {
        return m_services->cloudStorage().meeting(id).value_or(MeetingRecord());
    }

    // The meeting as its file on disk holds it.
    MeetingRecord storedFile(const QUuid& id) {
        // Reads the file with a store of its own instead of asking the manager, so a change that
        // was made in memory but never written is noticed. A missing or unreadable file gives a
        // default record.
        const std::optional<QString> file =
            LocalMeetingsStore(path(QStringLiteral("support/Meetings"))).filePath(id);
        const std::optional<MeetingRecord> record =
            file ? LocalMeetingsStore::readFile(*file, StorageMode::ownR2) : std::nullopt;
        return record.value_or(MeetingRecord());
    }

    // The meeting as its storage holds it: the Murlane Cloud record, or the
    // payload of the manifest in the bucket.
    MeetingPayload cloudCopy(const QUuid& id) {
        if (ownR2) {
            const QJsonDocument manifest =
                QJsonDocument::fromJson(m_s3->readWithRclone(R2ObjectKeys::manifest(id)));
            return OwnR2MeetingManifest::fromJson(manifest.object()).payload;
        }
        // The managed double files its meetings under the id in lower case and without braces; the
        // same form is used for the keys in the bucket.
        return MeetingPayload::fromJson(
            m_managed->meetings.value(id.toString(QUuid::WithoutBraces).toLower()));
    }

    // The stored bytes of one recording in the meeting's storage; empty when gone.
    QByteArray media(const QUuid& id, MeetingMediaKind kind) {
        // The two modes name their objects differently. In the bucket the key follows from the id
        // and the kind, and it is looked up among the objects first, so a deleted recording gives
        // empty bytes without a read.
        if (ownR2) {
            const QString key = QStringLiteral("meetings/%1/%2")
                                    .arg(id.toString(QUuid::WithoutBraces).toLower(),
                                         kind == MeetingMediaKind::screen ? QStringLiteral("recording.mp4")
                                                                          : QStringLiteral("audio.m4a"));
            if (!m_s3->objects().contains(key))
                return {};
            return m_s3->readWithRclone(key);
        }
        // Here the id plays no part: the first object whose key contains "/screen." or "/audio."
        // is taken. That is enough as long as a test keeps the media of a single meeting in the
        // managed double.
        const QString part =
            kind == MeetingMediaKind::screen ? QStringLiteral("/screen.") : QStringLiteral("/audio.");
        for (auto it = m_managed->objects.cbegin(); it != m_managed->objects.cend(); ++it) {
            if (it.key().contains(part))
                return it.value();
        }
        return {};
    }

    // Downloads a link the way a webhook's receiver would, running the event loop for up to 30
    // seconds. A timeout gives empty bytes, which no expected recording equals. The body is read
    // before returning because the reply belongs to the local network manager and goes with it.
    QByteArray fetch(const QString& url) {
        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!done.wait(30000))
            return {};
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    // Shared rows for the tests that must hold in both storage modes; the text is what configure()
    // compares to set ownR2.
    void addModes() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("own R2") << QStringLiteral("ownR2");
        QTest::newRow("Murlane Cloud") << QStringLiteral("managed");
    }

    // An error reply with the message under "error". The message reappears inside the texts shown
    // to the user, for example as "Request failed (400): Audio file is unreadable."
    static TestReply failed(int status, const QString& message) {
        return TestReply::json(status, QJsonObject{{"error", message}});
    }

private Q_SLOTS:
    // The servers start once for the whole suite, while init() makes a fresh folder and webhook
    // receiver for each test, so delivery counts start at zero.
    void initTestCase() { QVERIFY(startServers()); }
    void init() {
        setUpFolder();
        m_webhook = std::make_unique<WebhookTestReceiver>();
        QVERIFY(m_webhook->listen());
    }
    // The fixture is taken down first, so the receiver still exists while the recorder's side is
    // being closed.
    void cleanup() {
        tearDown();
        m_webhook.reset();
    }

    void savesAStreamedRecording_data() { addModes(); }
    void savesAStreamedRecording() {
        QFETCH(QString, mode);
        configure(mode);
        RecorderManager& recorder = makeSavingRecorder();
        // Set before recording, since the app name and the participants must travel from the
        // detected call into the stored record.
        recorder.run().setDetectedCall(
            DetectedCall{QStringLiteral("Zoom"), QStringLiteral("Pricing sync"), {"Ana", "Bo"}});
        // Connected before the call is recorded, so the list also catches the first phase. A phase
        // that is skipped, repeated or out of order makes the comparison with the full list fail.
        QList<SavePhase> phases;
        connect(&recorder, &RecorderManager::savePhaseChanged, this,
                [&] { phases.append(recorder.savePhase()); });
        QSignalSpy complete(&recorder, &RecorderManager::processingComplete);
        // The four flags are, in order: keep the screen recording, keep the audio, store the
        // transcript, send to the webhook. Without the last one no delivery phase may appear among
        // the phases.
        const QUuid id = recordCall(recorder, CallPreferences{true, true, true, false});
        QVERIFY(!id.isNull());
        QVERIFY(waitUntilIdle());

        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        QCOMPARE(recorder.lastErrorMessage(), std::nullopt);
        QCOMPARE(complete.size(), 1);
        QCOMPARE(phases,
                 (QList<SavePhase>{SavePhase::finalizing(), SavePhase::uploading(), SavePhase::transcribing(),
                                   SavePhase::analyzing(), SavePhase::cleaningUp(), SavePhase::complete()}));
        QCOMPARE(recorder.lastSavedMeetingID(), std::optional<QUuid>(id));
        // A finished save leaves nothing of the call behind: the pending id, the detected call,
        // the streaming session and the capture are all gone, so the next recording starts empty.
        QCOMPARE(recorder.pending().id, std::nullopt);
        QCOMPARE(recorder.detectedCall(), std::nullopt);
        QVERIFY(!recorder.mediaStreamingSession());
        QVERIFY(!recorder.recorder());

        const MeetingRecord record = stored(id);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(record.saveStage, MeetingSaveStage::complete);
        QCOMPARE(record.transcript, std::optional<QString>(transcriptText));
        QCOMPARE(record.insights.title, QStringLiteral("Pricing sync"));
        // The call's names first, then the new ones of the memory, each once.
        QCOMPARE(record.insights.participants.mid(0, 2), (QStringList{"Ana", "Bo"}));
        QCOMPARE(record.callApp, std::optional<QString>(QStringLiteral("Zoom")));
        QCOMPARE(record.durationSeconds, qint64(95));
        QVERIFY(record.hasScreenRecording);
        QVERIFY(record.hasAudioRecording);
        // The webhook address is configured, but this call did not ask for a delivery, so the
        // record carries no delivery status, not even a failed one.
        QCOMPARE(record.webhookDeliveryStatus, std::nullopt);
        QCOMPARE(media(id, MeetingMediaKind::screen), screenBytes);
        QCOMPARE(media(id, MeetingMediaKind::audio), audioBytes);
        // The audio went to AssemblyAI as a link to the uploaded recording.
        QVERIFY(m_transcriber->submittedBody()
                    .value(QLatin1String("audio_url"))
                    .toString()
                    .startsWith(QLatin1String("http")));
        // As the meeting file holds it: an action item's id lives in memory only.
        QCOMPARE(m_services->transcription().insights().toJson(), record.insights.toJson());
        if (ownR2) {
            const QString manifest =
                QStringLiteral("meetings/%1/meeting.json").arg(id.toString(QUuid::WithoutBraces).toLower());
            const QJsonObject cloud = QJsonDocument::fromJson(m_s3->readWithRclone(manifest)).object();
            // The manifest in the bucket carries the meeting memory.
            QCOMPARE(cloud.value(QLatin1String("payload"))
                         .toObject()
                         .value(QLatin1String("insights"))
                         .toObject()
                         .value(QLatin1String("title"))
                         .toString(),
                     QStringLiteral("Pricing sync"));
        }
    }

    // Retention: what the call does not keep goes at once without a
    // webhook, an hour and five minutes after a delivered one, and stays
    // for a retry after a failed one.
    void retention_data() {
        // The "left" columns tell what is still stored right after the save, and screenDated
        // whether the screen recording has a deletion date by then. Audio gets no date in any row:
        // it is either kept for good, already deleted, or held for a retry.
        QTest::addColumn<CallPreferences>("preferences");
        QTest::addColumn<bool>("webhookFails");
        QTest::addColumn<bool>("screenLeft");
        QTest::addColumn<bool>("audioLeft");
        QTest::addColumn<bool>("screenDated");
        QTest::newRow("keep neither, no webhook")
            << CallPreferences{false, false, true, false} << false << false << false << false;
        QTest::newRow("keep audio, webhook delivered")
            << CallPreferences{false, true, true, true} << false << true << true << true;
        // Nothing is to be kept here, yet both recordings stay and have no date, because a second
        // delivery would still need them.
        QTest::newRow("keep neither, webhook failed")
            << CallPreferences{false, false, true, true} << true << true << true << false;
    }
    void retention() {
        QFETCH(CallPreferences, preferences);
        QFETCH(bool, webhookFails);
        QFETCH(bool, screenLeft);
        QFETCH(bool, audioLeft);
        QFETCH(bool, screenDated);
        configure(QStringLiteral("ownR2"));
        // Set before the call is recorded, because the save itself sends the webhook.
        if (webhookFails)
            m_webhook->setReplies({failed(500, QStringLiteral("Receiver is down"))});
        RecorderManager& recorder = makeSavingRecorder();
        const QUuid id = recordCall(recorder, preferences);
        QVERIFY(waitUntilIdle());
        // The clock stands still while the save runs, so this is also the moment of the delivery
        // from which the deletion date counts.
        const QDateTime savedAt = m_clock->now();

        MeetingRecord record = stored(id);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(record.hasScreenRecording, screenLeft);
        QCOMPARE(record.hasAudioRecording, audioLeft);
        // The record's flags and the bucket are checked separately: a flag could be cleared while
        // the object stays, or the other way round.
        QCOMPARE(media(id, MeetingMediaKind::screen).isEmpty(), !screenLeft);
        QCOMPARE(media(id, MeetingMediaKind::audio).isEmpty(), !audioLeft);
        QCOMPARE(record.screenDeletionScheduledAt.has_value(), screenDated);
        QCOMPARE(record.audioDeletionScheduledAt, std::nullopt);
        if (!preferences.sendToWebhook) {
            QCOMPARE(recorder.savePhase(), SavePhase::complete());
            return;
        }
        QCOMPARE(m_webhook->deliveries().size(), 1);
        if (webhookFails) {
            QCOMPARE(record.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
            // A refused delivery costs the save nothing: the record is saved, and only the phase
            // carries the warning, with the receiver's error kept in the record for later.
            QCOMPARE(recorder.savePhase().kind(), SavePhase::Kind::completeWithWarning);
            QVERIFY2(recorder.savePhase().message().startsWith(QLatin1String("Webhook delivery failed: ")),
                     qPrintable(recorder.savePhase().message()));
            QVERIFY(record.webhookErrorMessage.has_value());
            return;
        }
        // The receiver fetches both recordings through its links.
        const QJsonObject links = WebhookTestReceiver::jsonBody(m_webhook->deliveries().first())
                                      .value(QLatin1String("media"))
                                      .toObject();
        // Both links are fetched before the clock moves on. The screen recording is not kept by
        // this call, but has to be reachable until its date.
        QCOMPARE(fetch(links.value(QLatin1String("screen_url")).toString()), screenBytes);
        QCOMPARE(fetch(links.value(QLatin1String("audio_url")).toString()), audioBytes);
        QCOMPARE(record.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::delivered));
        // 3900 seconds are the hour and five minutes: 3600 + 300.
        QCOMPARE(*record.screenDeletionScheduledAt, savedAt.addSecs(3900));
        QVERIFY(m_recorder->savePipeline().isDeferredMediaCleanupScheduled(id));

        // When the date comes, the screen recording goes.
        m_clock->advance(std::chrono::seconds(3899));
        // The limit is tested from both sides: after 3899 seconds the recording is still there,
        // and one second more makes the deletion due. It then runs on the event loop, which is why
        // the next check polls.
        QVERIFY(!media(id, MeetingMediaKind::screen).isEmpty());
        m_clock->advance(std::chrono::seconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(id).hasScreenRecording, 30000);
        record = stored(id);
        QCOMPARE(record.screenDeletionScheduledAt, std::nullopt);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        QVERIFY(media(id, MeetingMediaKind::screen).isEmpty());
        QCOMPARE(media(id, MeetingMediaKind::audio), audioBytes);
        // The schedule entry may outlast the change to the record by a moment, as the run still
        // has to end, so this is polled too.
        QTRY_VERIFY(!m_recorder->savePipeline().isDeferredMediaCleanupScheduled(id));
    }

    // Each failing step ends in its own way, and nothing uploaded is lost.
    void failingSteps_data() {
        // The phase travels as a plain int so that the table needs no metatype for
        // SavePhase::Kind.
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("storesTranscript");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("messageStart");
        const QString kept =
            QStringLiteral("The recording reached cloud storage, but meeting processing stopped: ");
        // This row and the next meet the same refusal from AssemblyAI. Only the third preference
        // differs: a transcript that was asked for makes the save fail, one that would not be
        // stored leaves a warning.
        QTest::newRow("transcription, transcript required")
            << QStringLiteral("transcription") << true << int(SavePhase::Kind::failed)
            << kept + QStringLiteral("The requested transcript could not be created: ");
        QTest::newRow("transcription, transcript not stored")
            << QStringLiteral("transcription") << false << int(SavePhase::Kind::completeWithWarning)
            << QStringLiteral("Transcription failed: ");
        QTest::newRow("meeting memory")
            << QStringLiteral("analysis") << true << int(SavePhase::Kind::completeWithWarning)
            << QStringLiteral("Meeting analysis failed: ");
        QTest::newRow("cloud copy") << QStringLiteral("cloud copy") << true << int(SavePhase::Kind::failed)
                                    << kept;
        QTest::newRow("no speech") << QStringLiteral("silence") << true << int(SavePhase::Kind::failed)
                                   << kept + QStringLiteral("AssemblyAI processed the recording but did not "
                                                            "detect any spoken words");
    }
    void failingSteps() {
        QFETCH(QString, step);
        QFETCH(bool, storesTranscript);
        QFETCH(int, phase);
        QFETCH(QString, messageStart);
        configure(QStringLiteral("ownR2"));
        if (step == QLatin1String("transcription"))
            m_transcriber->setSubmitReply(failed(400, QStringLiteral("Audio file is unreadable.")));
        // The job ends normally and only its transcript holds no words, so this is told apart by
        // its content and not by an error reply.
        if (step == QLatin1String("silence"))
            m_transcriber->setStatusReplies(
                {m_transcriber->statusReply(m_transcriber->completedTranscript({}, QString()))});
        // The meeting memory is an extra: an answer that is cut off leaves a saved meeting with a
        // warning.
        if (step == QLatin1String("analysis"))
            m_notes->setChatMode(OpenAITestServer::ChatMode::truncated);
        RecorderManager& recorder = makeSavingRecorder();
        const QUuid id = recordCall(recorder, CallPreferences{true, true, storesTranscript, false});
        // The key of the fault contains the meeting's id, which exists only once the call is
        // recorded. Setting it this late works because the save advances in waitUntilIdle(). Only
        // writes of meeting.json are refused, so the media still get through.
        if (step == QLatin1String("cloud copy"))
            m_s3->addFault(
                QStringLiteral("put"),
                QJsonObject{{"status", 403}, {"code", "AccessDenied"}, {"message", "Access Denied"}},
                QStringLiteral("meetings/%1/meeting.json").arg(id.toString(QUuid::WithoutBraces).toLower()));
        QVERIFY(waitUntilIdle());

        QCOMPARE(int(recorder.savePhase().kind()), phase);
        QVERIFY2(recorder.savePhase().message().startsWith(messageStart),
                 qPrintable(recorder.savePhase().message()));
        QVERIFY2(recorder.lastErrorMessage() == std::optional<QString>(recorder.savePhase().message()),
                 qPrintable(recorder.lastErrorMessage().value_or(QStringLiteral("<none>"))));
        const MeetingRecord record = stored(id);
        // Checked for every row, whatever the step: both recordings are complete in the bucket and
        // the record says so, which is what a retry builds on.
        QCOMPARE(media(id, MeetingMediaKind::screen), screenBytes);
        QCOMPARE(media(id, MeetingMediaKind::audio), audioBytes);
        QVERIFY(record.hasScreenRecording);
        QVERIFY(record.hasAudioRecording);
        // A failed save keeps its message in the record and offers the cloud media for recovery,
        // and it must not be reported as the last saved meeting. A warning alone still counts as
        // saved.
        if (phase == int(SavePhase::Kind::failed)) {
            QCOMPARE(record.saveStatus, MeetingSaveStatus::failed);
            QCOMPARE(record.errorMessage, std::optional<QString>(recorder.savePhase().message()));
            QVERIFY(MeetingSaveRecovery::forRecord(record).cloudMediaAvailable);
            QCOMPARE(recorder.lastSavedMeetingID(), std::nullopt);
        } else {
            QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        }
        // The stage remembers the step that stopped, so a retry starts at the transcript and does
        // not upload again.
        if (step == QLatin1String("transcription") && storesTranscript)
            QCOMPARE(record.saveStage, MeetingSaveStage::transcribing);
        // No multipart upload may be left open in the bucket, in the failing rows either.
        QCOMPARE(m_s3->openUploads().size(), 0);
    }

    // The library's retry finishes a meeting whose save stopped after its
    // media reached cloud storage, redoing only what the record lacks.
    void cloudRecoveryFinishesAFailedSave_data() { addModes(); }
    void cloudRecoveryFinishesAFailedSave() {
        QFETCH(QString, mode);
        configure(mode);
        m_transcriber->setSubmitReply(failed(400, QStringLiteral("Audio file is unreadable.")));
        RecorderManager& recorder = makeSavingRecorder();
        recorder.run().setDetectedCall(
            DetectedCall{QStringLiteral("Meet"), QStringLiteral("Pricing sync"), {"Ana"}});
        // Screen kept, audio not, transcript and webhook wanted. The first attempt stops before
        // the delivery, so the receiver has heard nothing and the audio must survive although it
        // is not to be kept.
        const QUuid id = recordCall(recorder, CallPreferences{true, false, true, true});
        QVERIFY(waitUntilIdle());
        QCOMPARE(stored(id).saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(m_webhook->deliveries().size(), 0);

        // AssemblyAI answers again; the retry picks the meeting up.
        m_transcriber->setSubmitReply(
            m_transcriber->statusReply(m_transcriber->job(QStringLiteral("queued"))));
        // Counted before the retry, so a higher number afterwards shows that AssemblyAI was really
        // asked again.
        const int submissions = int(m_transcriber->requests().size());
        QSignalSpy complete(&recorder, &RecorderManager::processingComplete);
        QCOMPARE(recorder.savePhase().kind(), SavePhase::Kind::failed);
        QList<SavePhase> phases;
        // Connected after the first attempt has ended, so the list holds the retry's phases only.
        connect(&recorder, &RecorderManager::savePhaseChanged, this,
                [&] { phases.append(recorder.savePhase()); });
        const MeetingRecord before = stored(id);
        recorder.retryMeeting(before);
        // The retry counts as processing as soon as the call returns, before the event loop runs,
        // and it already shows the call's app again.
        QVERIFY(recorder.isProcessing());
        QCOMPARE(recorder.detectedCall()->appName, QStringLiteral("Meet"));
        QVERIFY(waitUntilIdle());
        QCOMPARE(complete.size(), 1);
        // The panel shows this run's steps, and no longer the first attempt's failure.
        QCOMPARE(phases.value(0), SavePhase::transcribing());
        QCOMPARE(recorder.savePhase(), SavePhase::complete());

        const MeetingRecord record = stored(id);
        // Compared with the record as it was before the retry: finishing the save later must not
        // stretch the call or move its end.
        QCOMPARE(record.durationSeconds, before.durationSeconds);
        QCOMPARE(record.endedAt, before.endedAt);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(record.saveStage, MeetingSaveStage::complete);
        QCOMPARE(record.errorMessage, std::nullopt);
        QCOMPARE(record.transcript, std::optional<QString>(transcriptText));
        QCOMPARE(record.insights.title, QStringLiteral("Pricing sync"));
        QCOMPARE(record.insights.participants.first(), QStringLiteral("Ana"));
        QCOMPARE(record.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::delivered));
        QCOMPARE(m_webhook->deliveries().size(), 1);
        // Audio is not kept: it waits for its date after the delivery.
        QCOMPARE(record.audioDeletionScheduledAt, std::optional<QDateTime>(m_clock->now().addSecs(3900)));
        QVERIFY(record.hasAudioRecording);
        QCOMPARE(recorder.lastSavedMeetingID(), std::optional<QUuid>(id));
        QCOMPARE(recorder.pending().id, std::nullopt);
        QVERIFY(m_transcriber->requests().size() > submissions);

        // A second retry of a saved meeting does nothing.
        recorder.retryMeeting(record);
        // Checked right after the call, since a retry that was accepted would already be
        // processing here, as the first one was.
        QVERIFY(!recorder.isProcessing());
    }

    void cloudRecoveryStopsAndCanBeRetried() {
        configure(QStringLiteral("ownR2"));
        m_transcriber->setSubmitReply(failed(400, QStringLiteral("Audio file is unreadable.")));
        RecorderManager& recorder = makeSavingRecorder();
        // The default preferences ask for a transcript, so the refusal stops the save instead of
        // leaving a warning.
        const QUuid id = recordCall(recorder, CallPreferences());
        QVERIFY(waitUntilIdle());
        // The refusing reply is still in place, so the recovery fails at the same step as the save
        // did.
        recorder.retryMeeting(stored(id));
        QVERIFY(waitUntilIdle());
        const MeetingRecord record = stored(id);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::failed);
        // The recovery replaces the message of the first attempt with its own: what stopped, the
        // server's answer, that the recording was kept, and what to do next.
        QCOMPARE(record.errorMessage,
                 std::optional<QString>(
                     QStringLiteral("Cloud recovery stopped: The requested transcript could not be created: "
                                    "Request failed (400): Audio file is unreadable. Murlane kept the "
                                    "recording needed for retry. "
                                    "Retry this meeting; if the same error comes back, check your "
                                    "AssemblyAI account.")));
        // The stage is unchanged by the second failure and the media are still available, so the
        // meeting can be retried any number of times.
        QCOMPARE(record.saveStage, MeetingSaveStage::transcribing);
        QCOMPARE(recorder.savePhase(), SavePhase::failed(*record.errorMessage));
        QCOMPARE(recorder.lastSavedMeetingID(), std::nullopt);
        QVERIFY(MeetingSaveRecovery::forRecord(record).cloudMediaAvailable);
    }

    // One call, one set of times: it starts when capture began, seconds
    // after its upload was opened, and ends its length after that to the
    // second, in the file and in the cloud, from the stop through a save
    // that stopped at the transcript to the next launch's retry of the
    // meeting as the library lists it, merged with the cloud's placeholder.
    void timesHoldThroughAStoppedSaveAndItsRetry_data() { addModes(); }
    void timesHoldThroughAStoppedSaveAndItsRetry() {
        QFETCH(QString, mode);
        configure(mode);
        m_transcriber->setSubmitReply(failed(400, QStringLiteral("Audio file is unreadable.")));
        RecorderManager& recorder = makeSavingRecorder();
        // Must be in place before startRecording(). The scripted engine moves the clock by 2.7
        // seconds while it starts, which sets the moment the upload was opened apart from the
        // moment capture began.
        m_prepareCapture = [this](ScriptedCapture& engine) {
            engine.onStart = [this] {
                m_clock->advance(std::chrono::milliseconds(2700));
            };
        };
        const QDateTime opened = m_clock->now();
        QVERIFY(startRecording());
        const QDateTime captureStart = m_clock->now();
        QCOMPARE(captureStart, opened.addMSecs(2700));
        const QUuid id = *recorder.pending().id;
        // In memory the start keeps its milliseconds. The file drops them, so later checks go
        // through wholeSeconds().
        QCOMPARE(stored(id).startedAt, captureStart);
        capture().deliver(
            segment(MediaStream::screen, SegmentKind::initialization, 0, screenBytes.left(900)));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screenBytes.mid(900)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, audioBytes.left(500)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, audioBytes.mid(500)));
        // 4.4 s of call are 4 s, though the stop falls in the fifth second
        // after the start's whole second.
        m_clock->advance(std::chrono::milliseconds(4400));
        recorder.stop();
        QVERIFY(waitUntilIdle());
        const MeetingRecord stopped = storedFile(id);
        QCOMPARE(stopped.saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(stopped.saveStage, MeetingSaveStage::transcribing);
        QCOMPARE(stopped.startedAt, wholeSeconds(captureStart));
        QCOMPARE(stopped.durationSeconds, qint64(4));
        // Suppose the upload opens at second 0: capture starts at 2.7 and stops at 7.1. Cutting
        // both to whole seconds would give 2 and 7, five apart, although the call lasted 4.4. The
        // end is therefore the cut start plus the length, 2 + 4 = 6.
        QCOMPARE(stopped.startedAt.secsTo(stopped.endedAt), qint64(4));
        // The bucket's manifest, published with the media, names the same start.
        if (ownR2)
            QCOMPARE(cloudCopy(id).startedAt, stopped.startedAt);

        // The next launch lists the meeting from this computer's record and
        // the cloud's copy, which the save did not reach.
        closeRecorder();
        // The captures of the closed recorder are dropped, while the folder, settings and servers
        // stay, so the next recorder finds what the first one left.
        m_captures.clear();
        m_transcriber->setSubmitReply(
            m_transcriber->statusReply(m_transcriber->job(QStringLiteral("queued"))));
        RecorderManager& next = makeSavingRecorder();
        // The library is only merged with the cloud by this refresh, so it has to finish before
        // the list is read.
        QCoro::waitFor(m_services->cloudStorage().refreshLibrary());
        const QList<MeetingRecord>& listed = m_services->cloudStorage().libraryMeetings();
        const auto found = std::find_if(listed.cbegin(), listed.cend(),
                                        [&](const MeetingRecord& meeting) { return meeting.id == id; });
        QVERIFY(found != listed.cend());
        // Copied out, because found points into the library's own list and the retry changes that
        // meeting.
        const MeetingRecord failedMeeting = *found;
        // The merge must take the times from this computer's record, since the cloud's copy comes
        // from before the call had ended.
        QCOMPARE(failedMeeting.startedAt, stopped.startedAt);
        QCOMPARE(failedMeeting.endedAt, stopped.endedAt);
        QCOMPARE(failedMeeting.durationSeconds, stopped.durationSeconds);

        next.retryMeeting(failedMeeting);
        QVERIFY(waitUntilIdle());
        const MeetingRecord saved = storedFile(id);
        QCOMPARE(saved.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(saved.startedAt, stopped.startedAt);
        QCOMPARE(saved.endedAt, stopped.endedAt);
        QCOMPARE(saved.durationSeconds, stopped.durationSeconds);
        // After the retry the cloud has the final times as well, equal to the ones fixed when the
        // recording stopped.
        const MeetingPayload cloud = cloudCopy(id);
        QCOMPARE(cloud.startedAt, stopped.startedAt);
        QCOMPARE(cloud.endedAt, stopped.endedAt);
        QCOMPARE(cloud.durationSeconds, stopped.durationSeconds);
    }

    // A failed webhook delivery is sent again from the library.
    void webhookRedelivery() {
        configure(QStringLiteral("ownR2"));
        m_webhook->setReplies({failed(500, QStringLiteral("Receiver is down"))});
        RecorderManager& recorder = makeSavingRecorder();
        // The screen recording is not to be kept, which makes it the one to watch: it stays
        // undated while deliveries fail and gets its date with the first success.
        const QUuid id = recordCall(recorder, CallPreferences{false, true, true, true});
        QVERIFY(waitUntilIdle());
        MeetingRecord record = stored(id);
        QCOMPARE(record.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
        QVERIFY(record.hasScreenRecording);

        // Still refused: the meeting is safe, the delivery can be retried again.
        m_webhook->setReplies({failed(500, QStringLiteral("Receiver is down"))});
        recorder.retryWebhookDelivery(record);
        // The phase changes within the call itself, before anything is sent, so the panel reacts
        // at once.
        QCOMPARE(recorder.savePhase(), SavePhase::deliveringWebhook());
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase().kind(), SavePhase::Kind::completeWithWarning);
        QVERIFY2(recorder.savePhase().message().startsWith(
                     QLatin1String("The meeting is safe, but webhook delivery failed: ")),
                 qPrintable(recorder.savePhase().message()));
        record = stored(id);
        QCOMPARE(record.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
        // Another refusal must not start the countdown, or the recording could be gone before a
        // later attempt succeeds.
        QCOMPARE(record.screenDeletionScheduledAt, std::nullopt);

        m_webhook->setReplies({TestReply::json(200, QJsonObject{{"received", true}})});
        recorder.retryWebhookDelivery(record);
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        QCOMPARE(recorder.lastErrorMessage(), std::nullopt);
        record = stored(id);
        QCOMPARE(record.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::delivered));
        // The date counts from the successful delivery, not from the recording or the failed
        // attempts.
        QCOMPARE(record.screenDeletionScheduledAt, std::optional<QDateTime>(m_clock->now().addSecs(3900)));
        // Three in all: one from the save, the refused retry and the accepted one.
        QCOMPARE(m_webhook->deliveries().size(), 3);
        const QJsonObject links = WebhookTestReceiver::jsonBody(m_webhook->deliveries().last())
                                      .value(QLatin1String("media"))
                                      .toObject();
        // The links of the last delivery must work by themselves, even though this is not the
        // delivery the save made.
        QCOMPARE(fetch(links.value(QLatin1String("screen_url")).toString()), screenBytes);

        // A delivered meeting is not sent again.
        recorder.retryWebhookDelivery(record);
        QVERIFY(!recorder.isProcessing());
    }

    void webhookRedeliveryGuards() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeSavingRecorder();
        // Built by hand and never recorded: both checks refuse before the meeting's media are
        // needed, so the record only has to look like a saved meeting with a failed delivery.
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.storageMode = StorageMode::ownR2;
        record.saveStatus = MeetingSaveStatus::saved;
        record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        // A plain http address is not accepted, so this attempt ends at the webhook settings.
        m_defaults->setString(QString::fromLatin1(WebhookSettings::urlKey), QStringLiteral("http://x/hook"));
        recorder.retryWebhookDelivery(record);
        QCOMPARE(recorder.lastErrorMessage(),
                 std::optional<QString>(QStringLiteral(
                     "Configure a valid HTTPS webhook in Settings before retrying delivery.")));
        QVERIFY(!recorder.isProcessing());

        m_defaults->setString(QString::fromLatin1(WebhookSettings::urlKey), m_webhook->url().toString());
        // With the webhook address valid again, the empty bucket name is the only thing left to
        // object to, so the second message comes from the storage check.
        m_defaults->setString(QStringLiteral("R2Bucket"), QString());
        recorder.retryWebhookDelivery(record);
        QCOMPARE(recorder.lastErrorMessage(),
                 std::optional<QString>(
                     QStringLiteral("Complete the R2 account, bucket, access key, and secret key fields.")));
        QVERIFY(!recorder.isProcessing());
        // Neither attempt may have reached the receiver.
        QCOMPARE(m_webhook->deliveries().size(), 0);
    }

    // The deferred deletion, on the manual clock.
    void deferredDeletionRunsWhenDue() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeSavingRecorder();
        const QUuid id = recordCall(recorder, CallPreferences());
        QVERIFY(waitUntilIdle());
        // An old library error is planted so that the check further down can show that a
        // successful clean-up removes it.
        m_services->cloudStorage().setLibraryError(QStringLiteral("An earlier problem."));
        MeetingRecord record = stored(id);
        // One date has passed and one is an hour ahead. The first run may delete only the screen
        // recording and must then wait again for the audio.
        record.screenDeletionScheduledAt = m_clock->now().addSecs(-5);
        record.audioDeletionScheduledAt = m_clock->now().addSecs(3600);
        // Saved before it is scheduled, because the run works from the stored meeting when its
        // time comes.
        m_services->cloudStorage().saveLocalMeeting(record);
        recorder.scheduleDeferredMediaCleanup(record);

        // The screen date has passed: that run comes at once.
        QTRY_VERIFY_WITH_TIMEOUT(!stored(id).hasScreenRecording, 30000);
        record = stored(id);
        QCOMPARE(record.screenDeletionScheduledAt, std::nullopt);
        QVERIFY(record.hasAudioRecording);
        QVERIFY(media(id, MeetingMediaKind::screen).isEmpty());
        QCOMPARE(media(id, MeetingMediaKind::audio), audioBytes);
        QCOMPARE(m_services->cloudStorage().libraryError(), std::nullopt);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        // It waits for the audio date next.
        QTRY_VERIFY(m_recorder->savePipeline().isDeferredMediaCleanupScheduled(id));
        // Wait until the clean-up sleeps on the clock, so that it is the advance below that wakes
        // it.
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        m_clock->advance(std::chrono::seconds(3600));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(id).hasAudioRecording, 30000);
        QVERIFY(media(id, MeetingMediaKind::audio).isEmpty());
        QTRY_VERIFY(!m_recorder->savePipeline().isDeferredMediaCleanupScheduled(id));
    }

    void deferredDeletionWaitsForItsStorage() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeSavingRecorder();
        const QUuid id = recordCall(recorder, CallPreferences());
        QVERIFY(waitUntilIdle());
        MeetingRecord record = stored(id);
        record.screenDeletionScheduledAt = m_clock->now();
        m_services->cloudStorage().saveLocalMeeting(record);
        // The R2 keys are gone before the date comes.
        m_secrets->write(QString(), SecretAccount::r2SecretAccessKey);
        // Taken before scheduling, as the base for the postponed date.
        const QDateTime at = m_clock->now();
        recorder.scheduleDeferredMediaCleanup(record);
        QTRY_VERIFY(m_services->cloudStorage().libraryError().has_value());
        QCOMPARE(
            *m_services->cloudStorage().libraryError(),
            QStringLiteral("Temporary webhook media cleanup is waiting for its storage account. Complete "
                           "the R2 account, bucket, access key, and secret key fields."));
        // Without its storage the run deletes nothing and moves the date itself 900 seconds ahead.
        // The new date is in the record, so the next try is known from there.
        QCOMPARE(stored(id).screenDeletionScheduledAt, std::optional<QDateTime>(at.addSecs(900)));
        QCOMPARE(media(id, MeetingMediaKind::screen), screenBytes);

        // Back with its keys, the next try deletes it.
        m_secrets->write(QString::fromLatin1(S3TestServer::secretAccessKey),
                         SecretAccount::r2SecretAccessKey);
        // The postponed run has to be asleep before the clock moves the 15 minutes to its new
        // date.
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        m_clock->advance(std::chrono::seconds(900));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(id).hasScreenRecording, 30000);
        // The run that succeeds also takes back the message about waiting for the storage account.
        QCOMPARE(m_services->cloudStorage().libraryError(), std::nullopt);
    }

    // A date centuries ahead is waited for in steps and never fires early.
    void aFarDeletionDateIsWaitedForInSteps() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeSavingRecorder();
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.storageMode = StorageMode::ownR2;
        record.saveStatus = MeetingSaveStatus::saved;
        record.hasScreenRecording = true;
        // A signed 64-bit count of nanoseconds spans about 292 years, so a single sleep until the
        // year 2600 could overflow and end at once.
        record.screenDeletionScheduledAt = QDateTime(QDate(2600, 1, 1), QTime(0, 0), Qt::UTC);
        m_services->cloudStorage().saveLocalMeeting(record);
        recorder.scheduleDeferredMediaCleanup(record);
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        // Thirty days are longer than the longest permitted step of seven, so at least one step
        // ends here. The clean-up must then go back to sleep instead of deleting.
        m_clock->advance(std::chrono::hours(24 * 30));
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        // Looks at every sleep that was asked for, including those already over, so a single
        // overlong one is found.
        for (const std::chrono::nanoseconds sleep : m_clock->requestedSleeps())
            QVERIFY(sleep <= std::chrono::hours(24 * 7));
        QVERIFY(stored(record.id).hasScreenRecording);
        QCOMPARE(m_s3->requests(QStringLiteral("delete")).size(), 0);

        // Without a date the waiting ends.
        record.screenDeletionScheduledAt.reset();
        // Scheduling a record without a date cancels the wait. The record handed in decides: the
        // stored one still has its date at this point.
        recorder.scheduleDeferredMediaCleanup(record);
        QVERIFY(!recorder.savePipeline().isDeferredMediaCleanupScheduled(record.id));
        QTRY_COMPARE(m_clock->pendingSleeps(), 0);
    }

    // A meeting deleted before its date: the run finds nothing and changes nothing.
    void aDeletedMeetingIsLeftAlone() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeSavingRecorder();
        // Never saved to the library, so to the run it looks like a meeting that was deleted after
        // its clean-up had been scheduled.
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.storageMode = StorageMode::ownR2;
        record.screenDeletionScheduledAt = m_clock->now().addSecs(60);
        recorder.scheduleDeferredMediaCleanup(record);
        QVERIFY(recorder.savePipeline().isDeferredMediaCleanupScheduled(record.id));
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        m_clock->advance(std::chrono::seconds(60));
        QTRY_VERIFY(!recorder.savePipeline().isDeferredMediaCleanupScheduled(record.id));
        QCOMPARE(m_s3->requests(QStringLiteral("delete")).size(), 0);
        // The run must not bring the meeting back by writing the record it was scheduled with.
        QVERIFY(!m_services->cloudStorage().meeting(record.id).has_value());
    }

    // Two runs on one meeting take turns: the clean-up waits while another
    // run holds the meeting, and then continues from what that run wrote.
    void runsOnOneMeetingTakeTurns() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeSavingRecorder();
        const QUuid id = recordCall(recorder, CallPreferences());
        QVERIFY(waitUntilIdle());
        MeetingRecord record = stored(id);
        record.screenDeletionScheduledAt = m_clock->now();
        m_services->cloudStorage().saveLocalMeeting(record);

        // Kept in an optional so that the test can give the meeting free at a chosen moment with
        // reset().
        std::optional<MeetingChangeGate::Hold> hold;
        auto take = [&]() -> QCoro::Task<> {
            hold = co_await recorder.meetingChanges().hold(id);
        };
        // Blocks until the hold is taken. The coroutine reaches its captures through the lambda
        // take, which therefore has to live until the coroutine has finished.
        QCoro::waitFor(take());
        recorder.scheduleDeferredMediaCleanup(record);
        // The clean-up is already due, so without the gate it would delete during these 200 ms of
        // running event loop.
        QTest::qWait(200);
        QVERIFY(stored(id).hasScreenRecording);
        QCOMPARE(m_s3->requests(QStringLiteral("delete")).size(), 0);
        // Meanwhile the other run wrote its own change.
        MeetingRecord changed = stored(id);
        // A field the clean-up has no reason to touch, which makes it a marker for the other run's
        // write.
        changed.webhookErrorMessage = QStringLiteral("written by the other run");
        m_services->cloudStorage().saveLocalMeeting(changed);
        hold.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!stored(id).hasScreenRecording, 30000);
        // The marker survives only if the clean-up reads the meeting again once it has the hold.
        // Writing back the record it was scheduled with would erase it.
        QCOMPARE(stored(id).webhookErrorMessage,
                 std::optional<QString>(QStringLiteral("written by the other run")));
    }
};

MURLANE_TEST_MAIN(tst_SavePipeline)
#include "tst_SavePipeline.moc"
