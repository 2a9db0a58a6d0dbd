#include "cloud/LocalMeetingsStore.h"
#include "cloud/MeetingFileCoder.h"
#include "model/FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace murlane;

namespace {

MeetingRecord sample(const QUuid& id = QUuid::createUuid()) {
    MeetingRecord record;
    record.id = id;
    record.startedAt = QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0), Qt::UTC);
    record.endedAt = record.startedAt.addSecs(1800);
    record.durationSeconds = 1800;
    record.callTitle = QStringLiteral("Design review");
    record.transcript = QStringLiteral("Hello");
    record.insights.title = QStringLiteral("Design review");
    record.storageMode = StorageMode::ownR2;
    record.saveStatus = MeetingSaveStatus::saved;
    record.saveStage = MeetingSaveStage::complete;
    record.createdAt = record.endedAt;
    record.updatedAt = record.endedAt;
    return record;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray payloadJson(const QUuid& id, const QString& transcript) {
    return QByteArray("{\"id\":\"") + id.toString(QUuid::WithoutBraces).toUpper().toLatin1() +
           "\",\"startedAt\":\"2024-04-01T08:00:00Z\",\"endedAt\":\"2024-04-01T08:30:00Z\","
           "\"durationSeconds\":1800,\"callApp\":\"Meet\",\"insights\":{\"title\":\"Old form\"},"
           "\"transcript\":\"" +
           transcript.toUtf8() + "\"}";
}

} // namespace

class tst_LocalMeetingsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesPrettySortedFileNamedByLowerCaseId() {
        QTemporaryDir root;
        const LocalMeetingsStore store(root.filePath(QStringLiteral("Support/Meetings")));
        const MeetingRecord record = sample();
        store.write(record);

        const QString expectedName =
            record.id.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".json");
        QCOMPARE(QDir(store.directory()).entryList(QDir::Files), QStringList{expectedName});
        QFile file(QDir(store.directory()).filePath(expectedName));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("{\n    \"callTitle\": \"Design review\",\n"));
        QVERIFY(bytes.contains("\"startedAt\": \"2024-05-01T09:30:00Z\""));
        QVERIFY(bytes.indexOf("\"callTitle\"") < bytes.indexOf("\"createdAt\""));
        QVERIFY(bytes.indexOf("\"createdAt\"") < bytes.indexOf("\"updatedAt\""));

        const QList<MeetingRecord> loaded = store.readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first(), record);
    }

    void rewritingReplacesTheFileWhole() {
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        MeetingRecord record = sample();
        record.transcript = QString(5000, QLatin1Char('x'));
        store.write(record);
        record.transcript = QStringLiteral("short");
        store.write(record);
        const QList<MeetingRecord> loaded = store.readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().transcript, std::optional<QString>("short"));
        QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void unwritableFolderThrows() {
        QTemporaryDir root;
        writeFile(root.filePath(QStringLiteral("blocker")), "not a folder");
        const LocalMeetingsStore store(root.filePath(QStringLiteral("blocker/Meetings")));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.write(sample()));
    }

    void nullIdIsRefused() {
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        MeetingRecord record = sample(QUuid());
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.write(record));
        QCOMPARE(QDir(root.path()).entryList(QDir::Files).size(), 0);
        QVERIFY(!MeetingFileCoder::meetingFileName(QUuid()));
    }

    void badFilesAreSkippedAndKept_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = MeetingFileCoder::encode(sample());
        QTest::newRow("corrupt") << "a.json" << QByteArray("{\"id\": [[[ not json");
        QTest::newRow("truncated") << "b.json" << good.left(good.size() / 2);
        QTest::newRow("empty") << "c.json" << QByteArray();
        QTest::newRow("foreign object")
            << "d.json" << QByteArray("{\"name\":\"package\",\"version\":\"1.0\"}");
        QTest::newRow("top-level array") << "e.json" << QByteArray("[1,2,3]");
        QTest::newRow("binary") << "f.json" << QByteArray("\x00\xff\xfe\x01garbage", 11);
        MeetingRecord untranscribed = sample();
        untranscribed.transcript.reset();
        // Without a transcript it does not read as the older payload form either.
        QTest::newRow("unknown save status")
            << "g.json" << MeetingFileCoder::encode(untranscribed).replace("\"saved\"", "\"archived\"");
        QByteArray fractional = good;
        fractional.replace("2024-05-01T09:30:00Z", "2024-05-01T09:30:00.250Z");
        QTest::newRow("fractional seconds") << "h.json" << fractional;
        QTest::newRow("text file") << "notes.txt" << good;
        QTest::newRow("hidden file") << ".hidden.json" << good;
    }

    void badFilesAreSkippedAndKept() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        const MeetingRecord kept = sample();
        store.write(kept);
        writeFile(root.filePath(name), bytes);
        QDir().mkpath(root.filePath(QStringLiteral("folder.json")));

        const QList<MeetingRecord> loaded = store.readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().id, kept.id);
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }

    void upperCaseExtensionIsRead() {
        QTemporaryDir root;
        const MeetingRecord record = sample();
        writeFile(root.filePath(QStringLiteral("MEETING.JSON")), MeetingFileCoder::encode(record));
        const QList<MeetingRecord> loaded = LocalMeetingsStore(root.path()).readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().id, record.id);
    }

    void payloadOnlyFileBecomesSavedRecord_data() {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("with transcript") << "Some words" << std::optional<QString>("Some words");
        QTest::newRow("empty transcript") << "" << std::optional<QString>();
    }

    void payloadOnlyFileBecomesSavedRecord() {
        QFETCH(QString, transcript);
        QFETCH(std::optional<QString>, expected);
        QTemporaryDir root;
        const QUuid id = QUuid::createUuid();
        writeFile(root.filePath(QStringLiteral("old.json")), payloadJson(id, transcript));

        const QList<MeetingRecord> loaded = LocalMeetingsStore(root.path()).readAll(StorageMode::ownR2);
        QCOMPARE(loaded.size(), 1);
        const MeetingRecord& record = loaded.first();
        QCOMPARE(record.id, id);
        QCOMPARE(record.callApp, std::optional<QString>("Meet"));
        QCOMPARE(record.callTitle, std::nullopt);
        QCOMPARE(record.transcript, expected);
        QCOMPARE(record.insights.title, QStringLiteral("Old form"));
        QCOMPARE(record.storageMode, StorageMode::ownR2);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(record.saveStage, MeetingSaveStage::complete);
        QVERIFY(record.preferences.keepScreenRecording);
        QVERIFY(record.preferences.keepAudioRecording);
        QVERIFY(record.preferences.storeTranscriptInCloud);
        QVERIFY(!record.preferences.sendToWebhook);
        QVERIFY(!record.hasScreenRecording && !record.hasAudioRecording);
        QCOMPARE(record.localScreenPath, std::nullopt);
        const QDateTime ended(QDate(2024, 4, 1), QTime(8, 30, 0), Qt::UTC);
        QCOMPARE(record.createdAt, ended);
        QCOMPARE(record.updatedAt, ended);
    }

    void removeIgnoresMissingFile() {
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        const MeetingRecord record = sample();
        store.remove(record.id);
        store.write(record);
        store.remove(record.id);
        QVERIFY(store.readAll(StorageMode::managed).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_LocalMeetingsStore)
#include "tst_LocalMeetingsStore.moc"
