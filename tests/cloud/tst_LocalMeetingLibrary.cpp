// The meetings on this computer as the storage manager reads and settles
// them: bad files, signed-out meetings, recordings of earlier versions,
// interrupted saves, and the files a record may never get removed.

#include "StorageManagerFixture.h"
#include "SuiteMain.h"
#include "WaitForTask.h"
#include "cloud/library/MeetingFileCoder.h"
#include "core/UserReadableError.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace murlane;

// Every test puts meeting files, recordings or settings into the fixture's folders first and calls
// makeManager() after that, because libraryMeetings() is expected to hold what was on disk as soon
// as the manager exists. A second makeManager() in the same test stands for the next start of the
// program over the same folders. Settling interrupted saves is a separate step that a test must
// ask for with normalizeInterruptedSaves().
class tst_LocalMeetingLibrary : public StorageManagerFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before all tests, so they share one S3 server, while init() and
    // cleanup() run around each test and each data row. State that a test leaves on the server is
    // therefore not cleared by a restart in between.
    void initTestCase() { QVERIFY2(startS3(), qPrintable(m_s3->errorText())); }
    void cleanupTestCase() { stopS3(); }
    void init() { QVERIFY(setUp()); }
    void cleanup() { tearDown(); }

    // Reading the meeting files

    void loadSkipsBadFilesAndKeepsThem() {
        // Three kinds of damage sit beside one good file: JSON that stops after a key, valid JSON
        // that describes no meeting, and the first 40 bytes of a real meeting file. The final
        // count of 4 files shows that loading neither deletes a file it can't use nor writes one
        // of its own.
        const MeetingRecord good = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        writeMeetingFile(good);
        touch(QDir(meetingsFolder()).filePath("corrupt.json"), "{\"id\": ");
        touch(QDir(meetingsFolder()).filePath("foreign.json"), "{\"kind\":\"something else\"}");
        touch(QDir(meetingsFolder()).filePath("truncated.json"), MeetingFileCoder::encode(good).left(40));
        const auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(manager->libraryMeetings().first(), good);
        QCOMPARE(QDir(meetingsFolder()).entryList(QDir::Files).size(), 4);
    }

    // A meeting of managed storage is listed only while a token is stored, whereas one in ownR2
    // storage is listed without it. Being left out of the list must not cost the meeting its file,
    // or signing in again could not bring it back.
    void managedMeetingsNeedASession() {
        const MeetingRecord managed =
            record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        const MeetingRecord own = record(QUuid::createUuid(), "2024-01-02T10:00:00Z", StorageMode::ownR2);
        writeMeetingFile(managed);
        writeMeetingFile(own);
        m_secrets->write(QString(), tokenAccount);
        auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(manager->libraryMeetings().first().id, own.id);
        QVERIFY(QFile::exists(meetingFile(managed.id)));

        m_secrets->write(token, tokenAccount);
        // The same manager reads the folder again, so a token stored after start-up takes effect
        // through loadLocalMeetings() without a new manager. Both meetings then count, and the
        // managed one can also be looked up by id.
        QCOMPARE(manager->loadLocalMeetings().size(), 2);
        QCOMPARE(manager->meeting(managed.id)->id, managed.id);
    }

    // A recording without a meeting file gets a record made from its path: the folder Acme-corp
    // becomes the call title "Acme Corp". The record is written to disk at once, and this file is
    // what the next start finds.
    void legacyRecordingsAreImportedOnce() {
        const QString recording =
            path(QStringLiteral("recordings/Acme-corp/2024-01-05_093000/recording_1.mp4"));
        touch(recording);
        auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        const MeetingRecord imported = manager->libraryMeetings().first();
        QCOMPARE(imported.callTitle, std::optional<QString>("Acme Corp"));
        QVERIFY(QFile::exists(meetingFile(imported.id)));

        // The recording is still in its folder at this second start, yet there is one meeting and
        // one file. An import that didn't recognise its earlier result would add another record on
        // every start.
        manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(QDir(meetingsFolder()).entryList(QDir::Files).size(), 1);

        // A saved record that already names the recording keeps it from coming back under another id.
        QFile::remove(meetingFile(imported.id));
        // With the imported file removed, only the path in localScreenPath links the recording to
        // a record. The adopted record has a new id and another date, so finding it alone in the
        // list shows that the match is made by path and not by id or time.
        MeetingRecord adopted = record(QUuid::createUuid(), "2024-03-01T10:00:00Z");
        adopted.localScreenPath = imported.localScreenPath;
        writeMeetingFile(adopted);
        manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(manager->libraryMeetings().first().id, adopted.id);
    }

    // The whole caches/Media folder goes at the first start, and a flag in the settings records
    // that this was done. The second start sees the flag and leaves a new file in the same folder
    // alone, so the folder can be used again afterwards.
    void legacyCacheIsRemovedOnce() {
        touch(path(QStringLiteral("caches/Media/old/clip.mp4")));
        makeManager();
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("caches/Media"))));
        QCOMPARE(m_defaults->boolValue(QStringLiteral("RemovedLegacyRemoteMediaCacheV2")),
                 std::optional(true));
        touch(path(QStringLiteral("caches/Media/new.mp4")));
        makeManager();
        QVERIFY(QFileInfo::exists(path(QStringLiteral("caches/Media/new.mp4"))));
    }

    // Interrupted saves and the files a record may name

    void interruptedSavesAreSettled_data() {
        // inCloud and localFile say where a recording survived, and the last three columns say
        // what settling makes of it. Interrupted at uploading, transcribing or finalizing, a save
        // becomes failed and keeps its stage, with a message that fits what survived: the cloud
        // copy, the local file or nothing.
        QTest::addColumn<MeetingSaveStage>("stage");
        QTest::addColumn<bool>("inCloud");
        QTest::addColumn<bool>("localFile");
        QTest::addColumn<MeetingSaveStatus>("status");
        QTest::addColumn<MeetingSaveStage>("resultStage");
        QTest::addColumn<std::optional<QString>>("message");
        const std::optional<QString> safe("The recording is safe in cloud storage. Retry to finish "
                                          "transcription, retention, and meeting details.");
        const std::optional<QString> local(
            "Saving was interrupted. Retry to finish this meeting from its local recovery files.");
        const std::optional<QString> none("Murlane stopped running before this call's recording was saved.");
        QTest::newRow("cleaning up, cloud")
            << MeetingSaveStage::cleaningUp << true << false << MeetingSaveStatus::failed
            << MeetingSaveStage::cleaningUp << safe;
        // Clean-up is the stage where the place of the recording changes the outcome. With only a
        // local file the remaining work can be finished here and the meeting becomes saved and
        // complete; with a cloud recording, as in the row above, it stays failed at cleaningUp
        // until a retry.
        QTest::newRow("cleaning up, local only")
            << MeetingSaveStage::cleaningUp << false << true << MeetingSaveStatus::saved
            << MeetingSaveStage::complete << std::optional<QString>();
        // The webhook comes after the recording has been saved, so an interruption here doesn't
        // make the meeting itself fail. It is saved without an error message, and the failed
        // delivery is noted in the webhook fields instead.
        QTest::newRow("delivering webhook")
            << MeetingSaveStage::deliveringWebhook << true << false << MeetingSaveStatus::saved
            << MeetingSaveStage::complete << std::optional<QString>();
        QTest::newRow("uploading, cloud")
            << MeetingSaveStage::uploadingMedia << true << false << MeetingSaveStatus::failed
            << MeetingSaveStage::uploadingMedia << safe;
        QTest::newRow("transcribing, local file")
            << MeetingSaveStage::transcribing << false << true << MeetingSaveStatus::failed
            << MeetingSaveStage::transcribing << local;
        QTest::newRow("finalizing, nothing")
            << MeetingSaveStage::finalizing << false << false << MeetingSaveStatus::failed
            << MeetingSaveStage::finalizing << none;
    }

    // Builds one record stuck in processing from the row's values, settles it and compares both
    // the record in memory and the one on disk. In the row "finalizing, nothing" neither
    // hasScreenRecording nor localScreenPath points to a recording, which leads to the message
    // that nothing was saved.
    void interruptedSavesAreSettled() {
        QFETCH(MeetingSaveStage, stage);
        QFETCH(bool, inCloud);
        QFETCH(bool, localFile);
        QFETCH(MeetingSaveStatus, status);
        QFETCH(MeetingSaveStage, resultStage);
        QFETCH(std::optional<QString>, message);
        MeetingRecord interrupted = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        interrupted.saveStatus = MeetingSaveStatus::processing;
        interrupted.saveStage = stage;
        interrupted.hasScreenRecording = inCloud;
        const QString screen = path(QStringLiteral("recordings/call/recording_1.mp4"));
        if (localFile) {
            touch(screen);
            interrupted.localScreenPath = screen;
        }
        writeMeetingFile(interrupted);
        // This record is not in processing, so settling must pass it by. The comparison at the end
        // covers all that equality covers, which would catch a new updatedAt given to every
        // meeting.
        const MeetingRecord untouched = record(QUuid::createUuid(), "2023-01-01T10:00:00Z");
        writeMeetingFile(untouched);

        const auto manager = makeManager();
        manager->normalizeInterruptedSaves();
        const MeetingRecord settled = *manager->meeting(interrupted.id);
        QCOMPARE(settled.saveStatus, status);
        QCOMPARE(settled.saveStage, resultStage);
        QCOMPARE(settled.errorMessage, message);
        // Settling counts as a change of the record, so updatedAt moves from its old value to the
        // fixture's fixedNow.
        QCOMPARE(settled.updatedAt, fixedNow);
        if (stage == MeetingSaveStage::deliveringWebhook) {
            QCOMPARE(settled.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
            QCOMPARE(settled.webhookErrorMessage,
                     std::optional<QString>("Delivery was interrupted. Retry to confirm the external webhook "
                                            "received this meeting."));
        }
        // Reading the file directly, past the manager, shows that the result was written. If it
        // were kept in memory only, the next start would find the meeting in processing again.
        const MeetingRecord onDisk =
            *LocalMeetingsStore::readFile(meetingFile(interrupted.id), StorageMode::managed);
        QCOMPARE(onDisk, settled);
        QCOMPARE(*manager->meeting(untouched.id), untouched);
    }

    // An interrupted clean-up is finished by the preferences stored in the record: the screen
    // recording goes, the audio stays, and the transcript is dropped. A path or text that was
    // removed must also be cleared in the record, so that it doesn't name a file that is gone.
    void interruptedCleanUpFinishesRetention() {
        const QString folder = path(QStringLiteral("recordings/call"));
        const QString screen = folder + QStringLiteral("/recording_1.mp4");
        const QString audio = folder + QStringLiteral("/recording_1.m4a");
        // The record set up below has no path to this file. It lies beside the recording and
        // shares its base name, recording_1, and it has to go together with the transcript in the
        // record.
        const QString transcriptFile = folder + QStringLiteral("/recording_1_transcript.txt");
        touch(screen);
        touch(audio);
        touch(transcriptFile);
        MeetingRecord interrupted = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        interrupted.saveStatus = MeetingSaveStatus::processing;
        interrupted.saveStage = MeetingSaveStage::cleaningUp;
        interrupted.localScreenPath = screen;
        interrupted.localAudioPath = audio;
        interrupted.transcript = QStringLiteral("words");
        interrupted.preferences.keepScreenRecording = false;
        interrupted.preferences.keepAudioRecording = true;
        interrupted.preferences.storeTranscriptInCloud = false;
        writeMeetingFile(interrupted);

        const auto manager = makeManager();
        manager->normalizeInterruptedSaves();
        const MeetingRecord settled = *manager->meeting(interrupted.id);
        QCOMPARE(settled.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(settled.saveStage, MeetingSaveStage::complete);
        QCOMPARE(settled.localScreenPath, std::nullopt);
        QCOMPARE(settled.localAudioPath, std::optional<QString>(audio));
        QCOMPARE(settled.transcript, std::nullopt);
        QVERIFY(!QFile::exists(screen));
        QVERIFY(!QFile::exists(transcriptFile));
        QVERIFY(QFile::exists(audio));
    }

    // A path in a record is only data from a JSON file, so it must not decide alone what gets
    // deleted. Both files here lie outside the recordings folder and stay, although the
    // preferences ask to keep neither recording.
    void recordPathsOutsideOwnFoldersAreNeverRemoved() {
        QTemporaryDir elsewhere;
        const QString foreign = elsewhere.filePath(QStringLiteral("precious.mp4"));
        touch(foreign);
        QDir().mkpath(path(QStringLiteral("recordings")));
        // As text this path starts with the recordings folder, but the ".." leads out of it again.
        // A plain comparison of prefixes would take the file for a recording and remove it.
        const QString sneaky = path(QStringLiteral("recordings/../outside.mp4"));
        touch(sneaky);
        MeetingRecord interrupted = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        interrupted.saveStatus = MeetingSaveStatus::processing;
        interrupted.saveStage = MeetingSaveStage::cleaningUp;
        interrupted.localScreenPath = foreign;
        interrupted.localAudioPath = sneaky;
        interrupted.preferences.keepScreenRecording = false;
        interrupted.preferences.keepAudioRecording = false;
        writeMeetingFile(interrupted);

        const auto manager = makeManager();
        manager->normalizeInterruptedSaves();
        QVERIFY(QFile::exists(foreign));
        QVERIFY(QFile::exists(sneaky));
        const MeetingRecord settled = *manager->meeting(interrupted.id);
        // The record lets go of both paths even though the files were kept. Settling thus comes to
        // an end and doesn't try the same foreign paths at each start.
        QCOMPARE(settled.localScreenPath, std::nullopt);
        QCOMPARE(settled.localAudioPath, std::nullopt);
    }

    // A record's paths may name the program's own files (another meeting's
    // file, the upload journal, the instance lock, the settings), even when
    // the recordings folder encloses them; neither the clean-up of an
    // interrupted save nor deleting a meeting removes them.
    void programFilesAreNeverRemovedThroughARecord_data() {
        // The two ways to remove files, clean-up and deletion, are each tried with two recordings
        // folders, which makes four rows. The enclosing folder is the harder case, because there
        // "inside the recordings folder" is true of the program's own files too.
        QTest::addColumn<QString>("recordingsFolder");
        QTest::addColumn<bool>("deleteMeeting"); // else: settle an interrupted save
        QTest::newRow("clean-up") << "recordings" << false;
        QTest::newRow("clean-up, recordings folder encloses the program's") << "" << false;
        QTest::newRow("delete") << "recordings" << true;
        QTest::newRow("delete, recordings folder encloses the program's") << "" << true;
    }

    void programFilesAreNeverRemovedThroughARecord() {
        QFETCH(QString, recordingsFolder);
        QFETCH(bool, deleteMeeting);
        // The folder is set before the manager is made, so that the manager works with it from the
        // start.
        m_defaults->setString(QStringLiteral("RecordingsDirectory"), path(recordingsFolder));
        const MeetingRecord other = record(QUuid::createUuid(), "2023-01-01T10:00:00Z");
        writeMeetingFile(other);
        const QString lock = path(QStringLiteral("support/instance.lock"));
        const QString journal = path(QStringLiteral("support/active-media-uploads.json"));
        const QString cached = path(QStringLiteral("caches/WebhookBodies/body.webhook"));
        touch(lock);
        touch(journal);
        touch(cached);
        const QString recording = path(QStringLiteral("recordings/call/recording_1.mp4"));
        touch(recording);

        // Each pair becomes the screen and audio path of one record, so three records name six
        // files. Five belong to the program and must stay; the sixth is a real recording, paired
        // with a cached file to show that refusing one path doesn't stop the removal of the other.
        const QList<std::pair<QString, QString>> pairs{
            {meetingFile(other.id), journal}, {lock, m_defaults->filePath()}, {cached, recording}};
        QList<MeetingRecord> targets;
        for (const auto& [screen, audio] : pairs) {
            MeetingRecord target = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::ownR2);
            target.saveStatus = MeetingSaveStatus::processing;
            target.saveStage = MeetingSaveStage::cleaningUp;
            target.localScreenPath = screen;
            target.localAudioPath = audio;
            target.preferences.keepScreenRecording = false;
            target.preferences.keepAudioRecording = false;
            writeMeetingFile(target);
            targets.append(target);
        }
        const auto manager = makeManager();
        if (deleteMeeting) {
            // Deletion is asynchronous, so each one is waited for before the next starts and
            // before the files are checked. Otherwise the checks below could pass simply because
            // nothing had been removed yet.
            for (const MeetingRecord& target : std::as_const(targets))
                waitForTask(manager->deleteLibraryMeeting(target));
        } else {
            manager->normalizeInterruptedSaves();
        }
        for (const QString& kept : {meetingFile(other.id), journal, lock, m_defaults->filePath(), cached})
            QVERIFY2(QFile::exists(kept), qPrintable(kept));
        // This is the counterpart to the five checks above: without it the test would also pass if
        // neither way removed anything at all.
        QVERIFY(!QFile::exists(recording)); // a recording of the recordings folder goes
        QVERIFY(manager->meeting(other.id).has_value());
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_LocalMeetingLibrary)
#include "tst_LocalMeetingLibrary.moc"
