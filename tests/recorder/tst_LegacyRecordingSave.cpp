/*
 * Runs the whole save of a failed meeting from two local recording files and checks what ends up
 * in the library, the bucket, the folder and the webhook receiver. init() writes the files and
 * scripts a good transcript; a test may then script a failure before it builds the recorder.
 * makeSavingRecorder() must come before runSave(), which stores the record, starts the retry,
 * waits for idle and returns the record as the library then has it. Call preferences decide which
 * files are uploaded, kept or deleted.
 */
#include "AssemblyAITestServer.h"
#include "OpenAITestServer.h"
#include "RecorderFixture.h"
#include "WebhookTestReceiver.h"

#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

// The save of a call that exists only as local recording files, started by
// the library's retry of the failed meeting, against the S3 test server as
// the user's bucket and the AssemblyAI, OpenAI and webhook doubles.
class tst_LegacyRecordingSave : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<AssemblyAITestServer> m_assembly;
    // These doubles belong to this suite and are separate from the fixture's own transcriber and
    // notes servers. init() makes new ones for each row, so a scripted failure cannot leak into
    // the next.
    std::unique_ptr<OpenAITestServer> m_openAI;
    std::unique_ptr<WebhookTestReceiver> m_webhook;
    // Full paths of the two files that init() writes. failedMeeting() puts them in the record, and
    // the tests look at them afterwards to see what was deleted.
    QString m_screen;
    QString m_audio;

    // Takes the fixture's configuration and redirects transcription and notes to this suite's
    // doubles. Their addresses are read here, after init() has them listening.
    RecorderManager& makeSavingRecorder() {
        Services::Configuration services = servicesConfiguration();
        services.assemblyAIBaseURL = m_assembly->baseUrl();
        services.openAIBaseURL = m_openAI->baseUrl();
        return launch(std::move(services), configuration());
    }

    // A call that ran from 30 to 10 minutes ago, which matches the duration of 1200 seconds. It
    // failed while transcribing, and its local paths give the retry something to work on.
    MeetingRecord failedMeeting(const CallPreferences& preferences) {
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.startedAt = m_clock->now().addSecs(-1800);
        record.endedAt = m_clock->now().addSecs(-600);
        record.durationSeconds = 1200;
        // Both titles start out the same but are treated differently by a save: generated notes
        // may replace insights.title, while callTitle stays as it is.
        record.callTitle = QStringLiteral("Board sync");
        record.insights.title = QStringLiteral("Board sync");
        record.screenFileExtension = QStringLiteral("mov");
        record.audioFileExtension = QStringLiteral("m4a");
        record.localScreenPath = m_screen;
        record.localAudioPath = m_audio;
        record.storageMode = StorageMode::ownR2;
        record.preferences = preferences;
        record.saveStatus = MeetingSaveStatus::failed;
        record.saveStage = MeetingSaveStage::transcribing;
        record.errorMessage = QStringLiteral("Transcription failed earlier.");
        record.createdAt = record.endedAt;
        record.updatedAt = record.endedAt;
        return record;
    }

    // The record goes into the library before the retry, as a failed meeting would already be
    // there, and is read back only once the recorder is idle.
    MeetingRecord runSave(RecorderManager& recorder, const MeetingRecord& record) {
        m_services->cloudStorage().saveLocalMeeting(record);
        recorder.retryMeeting(record);
        // QVERIFY returns without a value when it fails, which does not compile in a function that
        // returns a MeetingRecord, so it sits in a void lambda. A failure is recorded, but
        // runSave() itself carries on.
        [&] {
            QVERIFY(recorder.isProcessing());
        }();
        [&] {
            QVERIFY(waitUntilIdle());
        }();
        // If the record is gone, an empty one is returned, so the caller's comparisons fail
        // instead of dereferencing an empty optional.
        return m_services->cloudStorage().meeting(record.id).value_or(MeetingRecord());
    }

    // The transcript is expected beside the recordings, under their base name: "Board sync.mov"
    // gives "Board sync_transcript.txt".
    QString transcriptPath() const {
        return QDir(path(QStringLiteral("recordings"))).filePath(QStringLiteral("Board sync_transcript.txt"));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() {
        setUpFolder();
        configureOwnR2();
        m_assembly = std::make_unique<AssemblyAITestServer>();
        m_openAI = std::make_unique<OpenAITestServer>();
        m_webhook = std::make_unique<WebhookTestReceiver>();
        QVERIFY(m_assembly->listen());
        QVERIFY(m_openAI->listen());
        QVERIFY(m_webhook->listen());
        // A single reply that is already complete, so the first status poll ends the
        // transcription. Utterance times are in milliseconds: A speaks for the first 0.9 seconds,
        // B from 1.0 to 1.5.
        m_assembly->setStatusReplies({m_assembly->statusReply(m_assembly->completedTranscript(QJsonArray{
            AssemblyAITestServer::utterance(QStringLiteral("A"), QStringLiteral("Hello there."), 0, 900),
            AssemblyAITestServer::utterance(QStringLiteral("B"), QStringLiteral("Hi."), 1000, 1500)}))});
        // The double's own key is stored, so that requests to it carry the key it knows.
        m_secrets->write(m_assembly->apiKey(), SecretAccount::assemblyAIKey);
        m_secrets->write(QStringLiteral("sk-test-openai-key"), SecretAccount::openAIKey);
        // QFile creates a file but not the folders above it, so the folder has to exist before the
        // loop opens anything.
        QDir().mkpath(path(QStringLiteral("recordings")));
        m_screen = QDir(path(QStringLiteral("recordings"))).filePath(QStringLiteral("Board sync.mov"));
        m_audio = QDir(path(QStringLiteral("recordings"))).filePath(QStringLiteral("Board sync.m4a"));
        for (const QString& file : {m_screen, m_audio}) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // Both files have 64 KiB but a different fill byte, so the bytes that reach the
            // transcriber tell which file was sent.
            out.write(QByteArray(64 * 1024, file == m_screen ? 'v' : 'a'));
        }
    }
    // The fixture goes first, since its services were given the addresses of these doubles.
    // Resetting a double that was never made is harmless, which matters when init() stops early.
    void cleanup() {
        tearDown();
        m_webhook.reset();
        m_openAI.reset();
        m_assembly.reset();
    }

    void savesTheMeetingAndAppliesRetention_data() {
        // The flags in each CallPreferences are positional: keep the screen recording, keep the
        // audio, store the transcript, and last the one that only the webhook test turns on. The
        // uploads column counts media objects, not metadata.
        QTest::addColumn<CallPreferences>("preferences");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<bool>("screenKept");
        QTest::addColumn<bool>("transcriptFile");
        QTest::newRow("keep everything") << CallPreferences{true, true, true, false} << 2 << true << true;
        // The transcript is still made in this row, because the notes need it, but it is stored
        // neither in the record nor as a local file.
        QTest::newRow("keep nothing, no transcript")
            << CallPreferences{false, false, false, false} << 0 << false << false;
        QTest::newRow("screen only") << CallPreferences{true, false, true, false} << 1 << true << true;
    }
    void savesTheMeetingAndAppliesRetention() {
        QFETCH(CallPreferences, preferences);
        QFETCH(int, uploads);
        QFETCH(bool, screenKept);
        QFETCH(bool, transcriptFile);
        RecorderManager& recorder = makeSavingRecorder();
        QList<SavePhase> phases;
        // Connected before the save starts, so that the first phase is recorded as well.
        connect(&recorder, &RecorderManager::savePhaseChanged, this,
                [&] { phases.append(recorder.savePhase()); });
        const MeetingRecord saved = runSave(recorder, failedMeeting(preferences));

        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        QCOMPARE(recorder.lastErrorMessage(), std::nullopt);
        QCOMPARE(recorder.lastSavedMeetingID(), std::optional<QUuid>(saved.id));
        // The exact list also rules out repeated signals. It is the same for every row: even when
        // nothing is kept and no media is uploaded, the uploading phase is announced.
        QCOMPARE(phases,
                 (QList<SavePhase>{SavePhase::uploading(), SavePhase::transcribing(), SavePhase::analyzing(),
                                   SavePhase::cleaningUp(), SavePhase::complete()}));
        QCOMPARE(saved.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(saved.saveStage, MeetingSaveStage::complete);
        // The generated title replaces the one in the insights, while the title the call had
        // before the save is still there on the next line.
        QCOMPARE(saved.insights.title, QStringLiteral("Pricing sync"));
        QCOMPARE(saved.callTitle, std::optional<QString>(QStringLiteral("Board sync")));
        QCOMPARE(saved.hasScreenRecording, preferences.keepScreenRecording);
        QCOMPARE(saved.hasAudioRecording, preferences.keepAudioRecording);
        QCOMPARE(saved.transcript.has_value(), preferences.storeTranscriptInCloud);
        QCOMPARE(QFile::exists(m_screen), screenKept);
        QCOMPARE(QFile::exists(m_audio), preferences.keepAudioRecording);
        // The path must leave the record together with the file, or the library would point at a
        // recording that no longer exists.
        QCOMPARE(saved.localScreenPath.has_value(), screenKept);
        QCOMPARE(QFile::exists(transcriptPath()), transcriptFile);
        // The transcript came from the audio-only file.
        QCOMPARE(m_assembly->uploadedBytes(), QByteArray(64 * 1024, 'a'));
        // Everything in the bucket that is not a meeting.json counts as media, which gives 2, 0 or
        // 1 for the three rows.
        int media = 0;
        const QJsonObject objects = m_s3->objects();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (!it.key().endsWith(QLatin1String("meeting.json")))
                ++media;
        }
        QCOMPARE(media, uploads);
        // In the user's bucket the metadata is written three times.
        QCOMPARE(m_s3->requests(QStringLiteral("put")).size() - uploads, 3);
        QVERIFY(!recorder.pending().id.has_value());
        QCOMPARE(recorder.detectedCall(), std::nullopt);
    }

    // The meeting is saved without its notes, and says so; the title the
    // user gave the call stays.
    void aFailedAnalysisIsAWarning() {
        // Only the notes request fails. Transcription has already succeeded by then, so the
        // transcript can still be saved and the whole run ends as a warning, not a failure.
        m_openAI->setChatReply(TestReply::json(
            500, QJsonObject{{"error", OpenAITestServer::errorObject(
                                           QStringLiteral("The server is overloaded."),
                                           QStringLiteral("server_error"), QStringLiteral("overloaded"))}}));
        RecorderManager& recorder = makeSavingRecorder();
        const MeetingRecord saved = runSave(recorder, failedMeeting(CallPreferences()));
        QCOMPARE(recorder.savePhase().kind(), SavePhase::Kind::completeWithWarning);
        QVERIFY2(recorder.savePhase().message().startsWith(QLatin1String("Meeting analysis failed: ")),
                 qPrintable(recorder.savePhase().message()));
        QCOMPARE(recorder.lastErrorMessage(), std::optional<QString>(recorder.savePhase().message()));
        QCOMPARE(saved.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(saved.insights.title, QStringLiteral("Board sync"));
        QVERIFY(saved.transcript.has_value());
    }

    // "%1" stands for the receiver's address, which is known only at run time. The spaces and the
    // newline around it must be stripped before use. An empty address means that the setting is
    // never written.
    void theWebhookGetsBothRecordings_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("warning");
        QTest::newRow("address with spaces around it") << QStringLiteral("  %1 \n") << QString();
        QTest::newRow("no address") << QString() << QStringLiteral("The webhook URL is invalid.");
        QTest::newRow("not https") << QStringLiteral("http://127.0.0.1:1/hook")
                                   << QStringLiteral("Recording webhooks must use HTTPS.");
    }
    void theWebhookGetsBothRecordings() {
        QFETCH(QString, address);
        QFETCH(QString, warning);
        if (!address.isEmpty())
            m_defaults->setString(
                QString::fromLatin1(WebhookSettings::urlKey),
                address.contains(QLatin1String("%1")) ? address.arg(m_webhook->url().toString()) : address);
        RecorderManager& recorder = makeSavingRecorder();
        // Neither recording is to be kept, so the files stay only for as long as the webhook needs
        // them. That makes their presence afterwards a direct sign of whether delivery is still
        // owed.
        const MeetingRecord saved =
            runSave(recorder, failedMeeting(CallPreferences{false, false, true, true}));
        if (warning.isEmpty()) {
            QCOMPARE(recorder.savePhase(), SavePhase::complete());
            QCOMPARE(saved.webhookDeliveryStatus,
                     std::optional<WebhookDeliveryStatus>(WebhookDeliveryStatus::delivered));
            QCOMPARE(m_webhook->deliveries().size(), 1);
            // Delivered: the recordings the call does not keep are gone.
            QVERIFY(!QFile::exists(m_screen));
            QVERIFY(!QFile::exists(m_audio));
            return;
        }
        const QString text = QStringLiteral("The meeting is safe, but webhook delivery failed: ");
        // A failed delivery does not undo the save: the run completes with a warning, and the
        // failure is noted in the delivery status.
        QCOMPARE(recorder.savePhase().kind(), SavePhase::Kind::completeWithWarning);
        QVERIFY2(recorder.savePhase().message().startsWith(text), qPrintable(recorder.savePhase().message()));
        // The record holds the bare reason. The longer sentence about the meeting being safe is
        // added only in the message of the save phase.
        if (warning == QLatin1String("The webhook URL is invalid."))
            QCOMPARE(saved.webhookErrorMessage, std::optional<QString>(warning));
        QCOMPARE(saved.webhookDeliveryStatus,
                 std::optional<WebhookDeliveryStatus>(WebhookDeliveryStatus::failed));
        QCOMPARE(m_webhook->deliveries().size(), 0);
        // Held for a retry of the delivery.
        QVERIFY(QFile::exists(m_screen));
        QVERIFY(QFile::exists(m_audio));
        QCOMPARE(saved.localScreenPath, std::optional<QString>(m_screen));
    }

    // The save stops whether or not the transcript was to be stored; only the wording of the error
    // differs between the rows.
    void aFailedTranscriptionStopsTheSave_data() {
        QTest::addColumn<bool>("required");
        QTest::newRow("transcript stored") << true;
        QTest::newRow("transcript not stored") << false;
    }
    void aFailedTranscriptionStopsTheSave() {
        QFETCH(bool, required);
        m_assembly->setUploadReply(TestReply::json(401, QJsonObject{{"error", "Invalid API key"}}));
        RecorderManager& recorder = makeSavingRecorder();
        const MeetingRecord record = failedMeeting(CallPreferences{true, true, required, false});
        QSignalSpy complete(&recorder, &RecorderManager::processingComplete);
        const MeetingRecord saved = runSave(recorder, record);
        QCOMPARE(recorder.savePhase().kind(), SavePhase::Kind::failed);
        // With a stored transcript the message is the recorder's own wording for a rejected key.
        // In the other row the text from the server's reply must appear in it.
        if (required)
            QVERIFY(
                recorder.savePhase().message().startsWith(QLatin1String("AssemblyAI rejected the API key")));
        else
            QVERIFY(recorder.savePhase().message().contains(QLatin1String("Invalid API key")));
        // The signal marks the end of processing and not its success, so a failed save emits it
        // once as well.
        QCOMPARE(complete.size(), 1);
        QCOMPARE(saved.saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(saved.errorMessage, std::optional<QString>(recorder.savePhase().message()));
        QCOMPARE(saved.saveStage, MeetingSaveStage::transcribing);
        // A stop deletes nothing and keeps the meeting pending for the panel's retry.
        QVERIFY(QFile::exists(m_screen));
        QCOMPARE(recorder.pending().id, std::optional<QUuid>(record.id));
        QVERIFY(recorder.lastArtifacts().has_value());

        // The panel's retry runs it again on the same files.
        m_assembly->setUploadReply(TestReply::json(
            200,
            QJsonObject{{"upload_url", m_assembly->baseUrl().toString() + QStringLiteral("/upload/again")}}));
        // No record is passed here. The recorder works from the pending id and the artifacts it
        // kept after the failure, which is why both are checked above.
        recorder.retryLastRecording();
        QVERIFY(recorder.isProcessing());
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        // Looked up under the original id: the retry updates the same meeting instead of adding a
        // second one.
        QCOMPARE(m_services->cloudStorage().meeting(record.id)->saveStatus, MeetingSaveStatus::saved);
    }

    void aRetryKeepsTheCallsNames() {
        RecorderManager& recorder = makeSavingRecorder();
        MeetingRecord record = failedMeeting(CallPreferences());
        record.callApp = QStringLiteral("Zoom");
        // Known before the notes are made. The saved list has these two first, with "ana" spelled
        // as it is here, and then "Ben" from the notes.
        record.insights.participants = QStringList{QStringLiteral("ana"), QStringLiteral("Cy")};
        const MeetingRecord saved = runSave(recorder, record);
        QCOMPARE(saved.callApp, std::optional<QString>(QStringLiteral("Zoom")));
        QCOMPARE(saved.callTitle, std::optional<QString>(QStringLiteral("Board sync")));
        // Detected names first; a generated name that differs only in case is dropped.
        QCOMPARE(saved.insights.participants,
                 (QStringList{QStringLiteral("ana"), QStringLiteral("Cy"), QStringLiteral("Ben")}));
        // The record's creation time lies ten minutes before the clock's now, so a save that
        // stamped a new one would show up here.
        QCOMPARE(saved.createdAt, record.createdAt);
        QCOMPARE(saved.screenFileExtension, std::optional<QString>(QStringLiteral("mov")));
    }
};

MURLANE_TEST_MAIN(tst_LegacyRecordingSave)
#include "tst_LegacyRecordingSave.moc"
