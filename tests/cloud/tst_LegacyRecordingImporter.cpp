/*
 * Builds small folder trees in temporary directories, runs the importer over them and compares the
 * meeting records that come back. The tree carries the input: a client folder gives the title, a
 * start folder gives the time, and files sharing the video's base name supply audio and
 * transcript. Two static helpers, for ids and titles, are also tested directly, and the main
 * import test uses the id helper again to check a whole record. Tests that write files make their
 * own root, so they can run in any order.
 */
#include "TestFifo.h"

#include "SuiteMain.h"
#include "cloud/library/LegacyRecordingImporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

namespace {

// Creates missing parent folders first, since opening a file for writing does not. QVERIFY expands
// to a plain return, so the helper must return void, and a failed open leaves only this helper,
// not the calling test. The file is closed when it goes out of scope, so the bytes are written
// before the importer runs.
void touch(const QString& path, const QByteArray& bytes = "data") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Passed to the importer as its current time. It differs from every start time expected below, so
// a record that wrongly took it would fail the comparison.
const QDateTime fallbackNow = QDateTime(QDate(2030, 1, 1), QTime(0, 0, 0), Qt::UTC);

} // namespace

class tst_LegacyRecordingImporter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected value is the first 16 bytes of the SHA-256 of "abc", with no version or variant
    // bits stamped in. A standard version 5 layout would turn cfea into 5fea. Ids must stay the
    // same between imports, so changing this mapping would give known recordings new ids.
    void stableUUIDUsesTheDigestUnchanged() {
        QCOMPARE(LegacyRecordingImporter::stableUUID(QStringLiteral("abc")).toString(QUuid::WithoutBraces),
                 QStringLiteral("ba7816bf-8f01-cfea-4141-40de5dae2223"));
    }

    void clientTitle_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("hyphenated") << "Acme-corp"
                                    << "Acme Corp";
        // Each hyphen-separated part is lowered after its first letter, so BIG becomes Big, and
        // inc gains a capital.
        QTest::newRow("shouting") << "BIG-CLIENT-inc"
                                  << "Big Client Inc";
        QTest::newRow("one word") << "globex"
                                  << "Globex";
    }

    void clientTitle() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QCOMPARE(LegacyRecordingImporter::clientTitle(name), title);
    }

    void importsRecordingWithAudioAndTranscript() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Acme-corp/2024-01-05_093000"));
        touch(folder + QStringLiteral("/recording_1.mp4"));
        touch(folder + QStringLiteral("/recording_1.m4a"));
        // The surrounding blank space must be trimmed from the transcript, while the text inside
        // stays as it is.
        touch(folder + QStringLiteral("/recording_1_transcript.txt"), "\n  We talked.  \n");

        const QList<MeetingRecord> records =
            LegacyRecordingImporter::importRecordings(root.path(), fallbackNow);
        QCOMPARE(records.size(), 1);
        const MeetingRecord& record = records.first();
        // No time spec is given, so this is local time: the folder name 2024-01-05_093000 is read
        // as 09:30:00 on the local clock.
        const QDateTime expectedStart(QDate(2024, 1, 5), QTime(9, 30, 0));
        QCOMPARE(record.startedAt, expectedStart);
        // The end equals the start and the duration is zero, even though a video is present.
        QCOMPARE(record.endedAt, expectedStart);
        QCOMPARE(record.createdAt, expectedStart);
        QCOMPARE(record.durationSeconds, 0);
        QCOMPARE(record.callTitle, std::optional<QString>("Acme Corp"));
        QCOMPARE(record.insights.title, QStringLiteral("Acme Corp"));
        QCOMPARE(record.transcript, std::optional<QString>("We talked."));
        QCOMPARE(record.screenFileExtension, std::optional<QString>("mp4"));
        QCOMPARE(record.audioFileExtension, std::optional<QString>("m4a"));
        QCOMPARE(record.localScreenPath, std::optional<QString>(folder + QStringLiteral("/recording_1.mp4")));
        QCOMPARE(record.localAudioPath, std::optional<QString>(folder + QStringLiteral("/recording_1.m4a")));
        QCOMPARE(record.storageMode, StorageMode::ownR2);
        QVERIFY(record.preferences.keepScreenRecording);
        QVERIFY(record.preferences.keepAudioRecording);
        QVERIFY(record.preferences.storeTranscriptInCloud);
        QVERIFY(!record.preferences.sendToWebhook);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        // The id derives from the full video path, so importing the same tree again yields the
        // same id, while moving the folder changes it.
        QCOMPARE(record.id, LegacyRecordingImporter::stableUUID(*record.localScreenPath));
    }

    void layouts_data() {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("imported");
        QTest::addColumn<std::optional<QString>>("callTitle");
        QTest::addColumn<QString>("insightsTitle");
        // With no client folder above the start folder there is no call title, and the insights
        // title falls back to fixed text.
        QTest::newRow("start folder in the root")
            << "2024-01-05_093000/recording_1.mp4" << true << std::optional<QString>() << "Local recording";
        // The extension is matched without regard to case, but the next row shows that the
        // recording_ prefix is case-sensitive.
        QTest::newRow("upper-case extension") << "Client/2024-01-05_093000/recording_1.MP4" << true
                                              << std::optional<QString>("Client") << "Client";
        QTest::newRow("capital R") << "Client/2024-01-05_093000/Recording_1.mp4" << false
                                   << std::optional<QString>() << "";
        QTest::newRow("other name") << "Client/2024-01-05_093000/screen_1.mp4" << false
                                    << std::optional<QString>() << "";
        QTest::newRow("not a video") << "Client/2024-01-05_093000/recording_1.mov" << false
                                     << std::optional<QString>() << "";
        // The file name itself would qualify, so it is the dot folder that rules this one out.
        QTest::newRow("hidden folder")
            << "Client/.cache/recording_1.mp4" << false << std::optional<QString>() << "";
    }

    void layouts() {
        QFETCH(QString, relativePath);
        QFETCH(bool, imported);
        QFETCH(std::optional<QString>, callTitle);
        QFETCH(QString, insightsTitle);
        QTemporaryDir root;
        touch(root.filePath(relativePath));
        const QList<MeetingRecord> records =
            LegacyRecordingImporter::importRecordings(root.path(), fallbackNow);
        QCOMPARE(records.size(), imported ? 1 : 0);
        // Rows that expect no import leave their title columns as fillers, and there is no first
        // record to read.
        if (!imported)
            return;
        QCOMPARE(records.first().callTitle, callTitle);
        QCOMPARE(records.first().insights.title, insightsTitle);
        // The video stands alone here, so the audio and transcript preferences must be off, unlike
        // in the full import above.
        QCOMPARE(records.first().audioFileExtension, std::nullopt);
        QVERIFY(!records.first().preferences.keepAudioRecording);
        QVERIFY(!records.first().preferences.storeTranscriptInCloud);
    }

    void folderThatIsNoDateUsesModificationTime() {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("Client/not-a-date/recording_2.mp4"));
        touch(path);
        // Whole seconds keep the comparison independent of how finely the file system stores
        // times.
        const QDateTime modified(QDate(2023, 7, 14), QTime(16, 0, 5), Qt::UTC);
        QFile file(path);
        // Setting a file time needs an open file. ReadWrite does not truncate, and nothing is
        // written afterwards that could move the time again.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        const QList<MeetingRecord> records =
            LegacyRecordingImporter::importRecordings(root.path(), fallbackNow);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().startedAt, modified);
    }

    // Text that trims to nothing must give no transcript at all, not an empty string.
    void blankTranscriptIsNone() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Client/2024-01-05_093000"));
        touch(folder + QStringLiteral("/recording_1.mp4"));
        touch(folder + QStringLiteral("/recording_1_transcript.txt"), " \n\t ");
        const QList<MeetingRecord> records =
            LegacyRecordingImporter::importRecordings(root.path(), fallbackNow);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().transcript, std::nullopt);
    }

    // A FIFO where a transcript is expected must not hang the import.
    void transcriptThatIsNoRegularFileIsNone() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Client/2024-01-05_093000"));
        touch(folder + QStringLiteral("/recording_1.mp4"));
        const QString fifo = folder + QStringLiteral("/recording_1_transcript.txt");
        QVERIFY(makeTestFifo(fifo));
        // Declared outside the lambda, which fills it by reference, so the result can be checked
        // after the guarded call. Opening a FIFO for reading normally blocks until a writer
        // appears, and none does here. The recording itself must still be imported, just without a
        // transcript.
        QList<MeetingRecord> records;
        QVERIFY(finishesWithoutBlockingOnFifos(
            [&] { records = LegacyRecordingImporter::importRecordings(root.path(), fallbackNow); }, {fifo}));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().transcript, std::nullopt);
    }

    // A root that does not exist is treated like an empty one: the result is an empty list.
    void missingRootGivesNothing() {
        QCOMPARE(
            LegacyRecordingImporter::importRecordings(QStringLiteral("/nonexistent/murlane"), fallbackNow)
                .size(),
            0);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_LegacyRecordingImporter)
#include "tst_LegacyRecordingImporter.moc"
