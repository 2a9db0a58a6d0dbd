/*
 * Writes what the salvage kept of an interrupted recording into a meeting's record and checks the
 * result, with a CloudStorageManager working in a temporary folder. One table varies whether the
 * meeting was already saved, whether audio was kept and whether a loss is named. The test body
 * stores a starting record, marks it interrupted, and compares first the record in memory and then
 * the JSON file written from it.
 */
#include "MemorySecretStore.h"
#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/StorageSettings.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "recorder/SalvagedMeetings.h"

#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

namespace salvaged_meetings_test {

// A whole second in UTC, so an end time made with addSecs compares exactly and no local time zone
// enters into it.
const QDateTime started(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
const QString loss = QStringLiteral("The copy on this computer was damaged, so the last 3.0 s of the screen "
                                    "recording could not be kept.");

} // namespace salvaged_meetings_test

using namespace salvaged_meetings_test;

class tst_SalvagedMeetings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void markInterrupted_data() {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("keptAudio");
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("error");
        QTest::newRow("kept, nothing lost")
            << false << true << QString() << SalvagedMeetings::interruptedMessage();
        QTest::newRow("kept, a loss named")
            << false << true << loss << SalvagedMeetings::interruptedMessage();
        QTest::newRow("nothing kept")
            << false << false << loss
            << QStringLiteral("The recording was interrupted, and nothing of it could be kept.");
        // The error column stays empty because the test returns before it would compare it.
        QTest::newRow("a saved meeting keeps what it has") << true << true << loss << QString();
    }

    // What the salvage tells of a meeting becomes its record: a failed save
    // that a retry finishes from the transcript on, what the crash cost in
    // a field of its own, and the length the kept media hold.
    void markInterrupted() {
        QFETCH(bool, saved);
        QFETCH(bool, keptAudio);
        QFETCH(QString, dropped);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
        MemorySecretStore secrets;
        StorageSettings settings(defaults, secrets);
        HttpClient http;
        CloudStorageManager::Configuration configuration;
        // The configuration holds plain pointers, so settings and http are declared before the
        // manager and are destroyed after it.
        configuration.settings = &settings;
        configuration.http = &http;
        configuration.supportFolder = dir.filePath(QStringLiteral("support"));
        configuration.cachesFolder = dir.filePath(QStringLiteral("caches"));
        configuration.moviesFolder = dir.filePath(QStringLiteral("movies"));
        CloudStorageManager manager(configuration);
        MeetingRecord record;
        record.id = QUuid::createUuid();
        // All four times start out equal, so an end 39 seconds later can only come from the
        // marking.
        record.startedAt = record.endedAt = record.createdAt = record.updatedAt = started;
        record.storageMode = StorageMode::ownR2;
        if (saved) {
            record.saveStatus = MeetingSaveStatus::saved;
            record.saveStage = MeetingSaveStage::complete;
        }
        manager.saveLocalMeeting(record);
        QList<MediaStreamingMediaResult> media;
        // Only audio is ever handed over, so the record must not claim a screen recording in any
        // row.
        if (keptAudio)
            media.append({MeetingMediaKind::audio, QStringLiteral("meetings/x/audio.m4a"),
                          QStringLiteral("audio/mp4"), 48, 1});

        SalvagedMeetings::markInterrupted(manager, record.id, media, 39.4, dropped);

        const MeetingRecord marked = *manager.meeting(record.id);
        // The saved meeting was given audio, a length and a loss too, and must still come back
        // equal to what was stored.
        if (saved) {
            QCOMPARE(marked, record);
            return;
        }
        QCOMPARE(marked.saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(marked.saveStage, MeetingSaveStage::transcribing);
        QCOMPARE(marked.errorMessage, std::optional<QString>(error));
        // An empty loss text becomes no value at all, not an empty string.
        QCOMPARE(marked.recordingLoss, dropped.isEmpty() ? std::nullopt : std::optional<QString>(dropped));
        // The fraction is dropped: 39.4 s become 39, and an end of 09:30:39 for the start at
        // 09:30:00.
        QCOMPARE(marked.durationSeconds, qint64(39));
        QCOMPARE(marked.endedAt, started.addSecs(39));
        QCOMPARE(marked.hasAudioRecording, keptAudio);
        QVERIFY(!marked.hasScreenRecording);
        // The record on disk says the same.
        QCOMPARE(
            manager
                .loadMeetingRecord(dir.filePath(QStringLiteral("support/Meetings/%1.json")
                                                    .arg(record.id.toString(QUuid::WithoutBraces).toLower())))
                ->recordingLoss,
            marked.recordingLoss);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_SalvagedMeetings)
#include "tst_SalvagedMeetings.moc"
