/*
 * Checks which source a failed meeting can be saved from again, and when a retry is allowed to
 * start. One test compares the recovery computed straight from a record; the other two launch a
 * recorder, call one of its retry entries and look at its state before and after the event loop
 * has run. The launched recorder shares its pipeline with the test object, which is how a cloud
 * recovery is told apart from a save of the local file. The row data holds keywords that the test
 * bodies turn into records, paths and recorder states.
 */
#include "RecorderFixture.h"

#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "recorder/MeetingSaveRecovery.h"
#include "recorder/SavePipeline.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

// What a failed meeting none of whose recording was kept says instead of a Retry.
const QString nothingKept =
    QStringLiteral("No part of this call's recording was kept, in your cloud storage or "
                   "on this computer, so there is nothing to retry. You can delete "
                   "this meeting.");

// A save pipeline that only notes the cloud recoveries it is asked for.
class RecordingCloudRecoveries : public SavePipeline {
public:
    QList<QUuid> recovered;
    // Still runs the real recovery after noting the id, so the recorder goes through its normal
    // states and can become idle again.
    QCoro::Task<> recoverCloudMeeting(RecordingRun& run, SaveServices services,
                                      MeetingRecord record) override {
        // The id has to be read before the next line moves the record away. Noting it first also
        // means a recovery that fails later is still counted.
        recovered.append(record.id);
        co_await SavePipeline::recoverCloudMeeting(run, std::move(services), std::move(record));
    }
};

} // namespace

// Whether a failed meeting can be saved again and from what, and the two
// retry entries of the library and the panel.
class tst_SaveRetries : public RecorderFixture {
    Q_OBJECT

    QString m_screen;
    // Shared with the recorder launched last; the tests read the noted ids through it afterwards.
    std::shared_ptr<RecordingCloudRecoveries> m_pipeline;

    // Builds a failed meeting with no uploaded media and no local path, so by itself it has
    // nothing to retry from; each test adds the source it needs. The title and the 600 seconds
    // come back in the pending meeting that a started retry is compared with.
    MeetingRecord failed() const {
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.startedAt = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
        record.endedAt = record.startedAt.addSecs(600);
        record.durationSeconds = 600;
        record.callTitle = QStringLiteral("Board sync");
        record.storageMode = StorageMode::ownR2;
        record.saveStatus = MeetingSaveStatus::failed;
        record.createdAt = record.endedAt;
        record.updatedAt = record.endedAt;
        return record;
    }

    // Puts a fresh pipeline into the configuration before launching, so the list of recoveries
    // starts empty for each row. Both callers set up the storage first when their row wants it
    // configured.
    RecorderManager& makeRetryingRecorder() {
        RecorderManager::Configuration config = configuration();
        m_pipeline = std::make_shared<RecordingCloudRecoveries>();
        config.savePipeline = m_pipeline;
        return launch(servicesConfiguration(), std::move(config));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() {
        setUpFolder();
        // The folder must exist before the file is opened, because QFile creates a missing file
        // but not missing folders.
        QDir().mkpath(path(QStringLiteral("recordings")));
        m_screen = QDir(path(QStringLiteral("recordings"))).filePath(QStringLiteral("Board sync.mov"));
        QFile file(m_screen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("video");
    }
    void cleanup() { tearDown(); }

    // Qt Test calls this before init() has run for the rows, so m_screen can't be used here. The
    // localPath column therefore says "screen" for that file and "none" for a path left unset;
    // other text, the empty string included, is taken literally.
    void recoveryAvailability_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("screenUploaded");
        QTest::addColumn<bool>("audioUploaded");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("expected");
        const QString cloud = QStringLiteral("cloud");
        const QString file = QStringLiteral("file");
        // These two rows have a local file, and the first an uploaded screen recording too, yet
        // expect an empty recovery: the status rules before any media is considered.
        QTest::newRow("saved") << "saved" << true << false << "screen" << QString();
        QTest::newRow("processing") << "processing" << false << false << "screen" << QString();
        // Uploaded media wins over a local file that is also there, and audio alone is enough.
        QTest::newRow("audio uploaded, local file too") << "failed" << false << true << "screen" << cloud;
        QTest::newRow("screen uploaded") << "failed" << true << false << "" << cloud;
        QTest::newRow("local file") << "failed" << false << false << "screen" << file;
        QTest::newRow("no local path") << "failed" << false << false << "none" << nothingKept;
        QTest::newRow("empty local path") << "failed" << false << false << "" << nothingKept;
        // The home folder is passed in as /home/ada, so /home/ada/Movies/Murlane/Call.mov is shown
        // as ~/Movies/Murlane/Call.mov. The next row has a path outside it, which is shown in
        // full.
        QTest::newRow("moved away")
            << "failed" << false << false << "/home/ada/Movies/Murlane/Call.mov"
            << "Retry is unavailable because the local recovery recording is missing from "
               "~/Movies/Murlane/Call.mov. Restore that file, then reopen the meeting.";
        QTest::newRow("moved away, outside the home folder")
            << "failed" << false << false << "/mnt/archive/Call.mov"
            << "Retry is unavailable because the local recovery recording is missing from "
               "/mnt/archive/Call.mov. Restore that file, then reopen the meeting.";
    }
    void recoveryAvailability() {
        QFETCH(QString, status);
        QFETCH(bool, screenUploaded);
        QFETCH(bool, audioUploaded);
        QFETCH(QString, localPath);
        QFETCH(QString, expected);
        MeetingRecord record = failed();
        record.saveStatus = status == QLatin1String("saved")        ? MeetingSaveStatus::saved
                            : status == QLatin1String("processing") ? MeetingSaveStatus::processing
                                                                    : MeetingSaveStatus::failed;
        record.hasScreenRecording = screenUploaded;
        record.hasAudioRecording = audioUploaded;
        if (localPath == QLatin1String("screen"))
            record.localScreenPath = m_screen;
        else if (localPath != QLatin1String("none"))
            record.localScreenPath = localPath;
        const MeetingSaveRecovery recovery =
            MeetingSaveRecovery::forRecord(record, QStringLiteral("/home/ada"));
        // Starts from the default value and sets at most one field, so the comparison below also
        // fails when a second field is filled in, such as a file URL next to the cloud flag.
        MeetingSaveRecovery wanted;
        if (expected == QLatin1String("cloud"))
            wanted.cloudMediaAvailable = true;
        else if (expected == QLatin1String("file"))
            wanted.screenURL = QUrl::fromLocalFile(m_screen);
        else if (!expected.isEmpty())
            wanted.unavailableReason = expected;
        QCOMPARE(recovery, wanted);
    }

    // In the started column, "cloud" means the pipeline's cloud recovery, "legacy" the save from
    // the local file, and "none" a refused retry. A refusal may carry a message or stay silent: a
    // meeting that isn't failed and a busy recorder expect no text.
    void retryMeetingChoosesItsWay_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("message");
        QTest::newRow("cloud media") << "cloud"
                                     << "cloud" << QString();
        QTest::newRow("local file") << "file"
                                    << "legacy" << QString();
        QTest::newRow("cloud media, storage not configured")
            << "cloud-unconfigured"
            << "none"
            << "Complete the R2 account, bucket, access key, and secret key fields.";
        QTest::newRow("local file, storage not configured")
            << "file-unconfigured"
            << "none"
            << "Complete the R2 account, bucket, access key, and secret key fields.";
        QTest::newRow("nothing to retry") << "no-file"
                                          << "none" << nothingKept;
        QTest::newRow("not failed") << "saved"
                                    << "none" << QString();
        QTest::newRow("busy recording") << "busy"
                                        << "none" << QString();
    }
    void retryMeetingChoosesItsWay() {
        QFETCH(QString, situation);
        QFETCH(QString, started);
        QFETCH(QString, message);
        if (!situation.endsWith(QLatin1String("unconfigured")))
            configureOwnR2();
        RecorderManager& recorder = makeRetryingRecorder();
        MeetingRecord record = failed();
        // Matching on the start of the word lets "cloud" and "cloud-unconfigured" build the same
        // record, so those rows differ only in the storage settings. The "file" pair below works
        // the same way.
        if (situation.startsWith(QLatin1String("cloud")))
            record.hasAudioRecording = true;
        // The "saved" and "busy" rows get a usable file as well, so that their refusal can't be
        // put down to missing media.
        if (situation.startsWith(QLatin1String("file")) || situation == QLatin1String("saved") ||
            situation == QLatin1String("busy"))
            record.localScreenPath = m_screen;
        if (situation == QLatin1String("saved"))
            record.saveStatus = MeetingSaveStatus::saved;
        if (situation == QLatin1String("busy"))
            recorder.run().setRecording(true);
        record.callApp = QStringLiteral("Meet");
        m_services->cloudStorage().saveLocalMeeting(record);
        // A marker value: a refused retry must leave it in place, while a retry from the local
        // file must replace it.
        const std::optional<LegacyRecordingArtifacts> earlierArtifacts =
            LegacyRecordingArtifacts{QUrl::fromLocalFile(QStringLiteral("/earlier.mov")), std::nullopt};
        recorder.run().setLastArtifacts(earlierArtifacts);

        recorder.retryMeeting(record);
        QCOMPARE(recorder.lastErrorMessage().value_or(QString()), message);
        if (started == QLatin1String("none")) {
            QCOMPARE(recorder.isProcessing(), false);
            QCOMPARE(recorder.lastArtifacts(), earlierArtifacts);
            QCOMPARE(recorder.pending().id, std::nullopt);
            // Gives the event loop time to run, so a recovery that was wrongly queued would show
            // up in the list before it is checked.
            QTest::qWait(50);
            QVERIFY(m_pipeline->recovered.isEmpty());
            return;
        }
        // Checked without returning to the event loop: retryMeeting() must mark the recorder as
        // processing and fill in the pending meeting before it returns.
        QVERIFY(recorder.isProcessing());
        QCOMPARE(recorder.pending().id, std::optional<QUuid>(record.id));
        QCOMPARE(recorder.pending().manualTitle, record.callTitle);
        QCOMPARE(recorder.pending().duration, qint64(600));
        QVERIFY(recorder.pending().storageContext.has_value());
        QCOMPARE(recorder.detectedCall()->appName, QStringLiteral("Meet"));
        if (started == QLatin1String("cloud")) {
            // The recovery may begin only once the event loop runs, hence the retrying comparison.
            // Comparing the whole list also catches a second recovery of the same meeting.
            QTRY_COMPARE(m_pipeline->recovered, QList<QUuid>{record.id});
            QVERIFY(waitUntilIdle());
        } else {
            QCOMPARE(recorder.lastArtifacts()->screenURL, QUrl::fromLocalFile(m_screen));
            QCOMPARE(recorder.lastArtifacts()->audioURL, std::nullopt);
            // The output folder is taken from where the screen file lies, here the recordings
            // folder made in init().
            QCOMPARE(recorder.lastOutputDir(), std::optional<QString>(path(QStringLiteral("recordings"))));
            // The legacy save runs (and stops at the missing keys of this fixture).
            QVERIFY(waitUntilIdle());
            QCOMPARE(recorder.savePhase().kind(), SavePhase::Kind::failed);
            QVERIFY(m_pipeline->recovered.isEmpty());
        }
    }

    // The panel's retry reuses the pending meeting; while a recording starts,
    // runs or is saved it would write into that recording's state.
    void retryLastRecordingNeedsAnIdleRecorder_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("runs");
        QTest::newRow("idle") << "idle" << true;
        QTest::newRow("starting") << "starting" << false;
        QTest::newRow("recording") << "recording" << false;
        QTest::newRow("saving") << "saving" << false;
        // In this row and the next the recorder is idle, so the refusal comes from the artifacts:
        // none were set, or the file they name is gone.
        QTest::newRow("no earlier retry") << "no-artifacts" << false;
        QTest::newRow("screen file deleted") << "deleted" << false;
    }
    void retryLastRecordingNeedsAnIdleRecorder() {
        QFETCH(QString, state);
        QFETCH(bool, runs);
        configureOwnR2();
        RecorderManager& recorder = makeRetryingRecorder();
        if (state != QLatin1String("no-artifacts"))
            recorder.run().setLastArtifacts(
                LegacyRecordingArtifacts{QUrl::fromLocalFile(m_screen), std::nullopt});
        if (state == QLatin1String("deleted"))
            QFile::remove(m_screen);
        // At most one of these flags is true in a row; "idle", "no-artifacts" and "deleted" leave
        // them all false.
        recorder.run().setStarting(state == QLatin1String("starting"));
        recorder.run().setRecording(state == QLatin1String("recording"));
        recorder.run().setProcessing(state == QLatin1String("saving"));
        // A refused retry must keep this text, and an accepted one must clear it before returning.
        recorder.run().setLastErrorMessage(QStringLiteral("earlier"));
        // Created after the setup above, so only phase changes caused by the retry are counted.
        QSignalSpy phases(&recorder, &RecorderManager::savePhaseChanged);
        recorder.retryLastRecording();
        if (!runs) {
            QCOMPARE(recorder.lastErrorMessage(), std::optional<QString>(QStringLiteral("earlier")));
            QTest::qWait(50);
            QCOMPARE(phases.size(), 0);
            return;
        }
        QVERIFY(recorder.isProcessing());
        QCOMPARE(recorder.lastErrorMessage(), std::nullopt);
        QVERIFY(waitUntilIdle());
        // No recording folder was loaded by a library retry: the save says so.
        QCOMPARE(recorder.savePhase(),
                 SavePhase::failed(QStringLiteral("The recording folder is unavailable.")));
    }
};

MURLANE_TEST_MAIN(tst_SaveRetries)
#include "tst_SaveRetries.moc"
