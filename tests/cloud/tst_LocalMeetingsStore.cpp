/*
 * Checks how a folder of JSON files serves as the store of meetings: one file for each meeting,
 * named by its id in lower case. Most tests write a record through the store or put raw bytes next
 * to it, read the folder with readAll(), and then look at the file again, since reading must leave
 * what it skips as it was. Expected log messages are announced before the call that causes them,
 * because Qt Test fails a test whose announced message doesn't arrive. Every test works in
 * temporary folders of its own, so the order of the tests doesn't matter.
 */
#include "TestFifo.h"

#include "SuiteMain.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "cloud/library/MeetingFileCoder.h"
#include "core/UuidText.h"
#include "model/FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace murlane;

namespace {

// A complete record that equals itself after being written and read. The times are whole seconds
// in UTC, as the file has no fractions of a second: 09:30:00 plus 1800 seconds ends at 10:00:00.
// The storage mode is ownR2 on purpose, while most tests pass managed to readAll(), so a reader
// that put the passed mode over the stored one would fail the comparison.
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

// The bytes are on disk when this returns, because the QFile closes at the end of the scope. A
// failed QVERIFY marks the running test as failed but leaves only this helper, so the calling test
// goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The older form of a meeting file, with no storage mode, save status, creation time or
// preferences. The id is in capitals, unlike in the file names. The transcript goes into the JSON
// without escaping, so callers must pass text without quotes, backslashes or line breaks.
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
    // The exact form of the file matters here, not only that it can be read back: an indent of
    // four spaces, sorted keys and times in UTC with a final Z.
    void writesPrettySortedFileNamedByLowerCaseId() {
        QTemporaryDir root;
        // Neither Support nor Meetings exists yet, so write() has to create the folders on the
        // way.
        const LocalMeetingsStore store(root.filePath(QStringLiteral("Support/Meetings")));
        const MeetingRecord record = sample();
        store.write(record);

        const QString expectedName =
            record.id.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".json");
        QCOMPARE(QDir(store.directory()).entryList(QDir::Files), QStringList{expectedName});
        QFile file(QDir(store.directory()).filePath(expectedName));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // callTitle can come first only because the sample has no callApp, which would sort before
        // it. A field without a value is thus left out of the file and not written as null.
        QVERIFY(bytes.startsWith("{\n    \"callTitle\": \"Design review\",\n"));
        QVERIFY(bytes.contains("\"startedAt\": \"2024-05-01T09:30:00Z\""));
        QVERIFY(bytes.indexOf("\"callTitle\"") < bytes.indexOf("\"createdAt\""));
        QVERIFY(bytes.indexOf("\"createdAt\"") < bytes.indexOf("\"updatedAt\""));

        const QList<MeetingRecord> loaded = store.readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first(), record);
    }

    // The second text is much shorter than the first 5000 characters. Writing over the old bytes
    // without cutting the file would leave a tail behind the new JSON and make it unreadable.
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
        // Hidden files are counted as well, so a temporary file left over from the replacement
        // would show up here.
        QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // A regular file stands where the parent folder should be, so the folder can't be created,
    // whatever rights the user has. The caller must learn this through an exception, as the
    // meeting has not been saved.
    void unwritableFolderThrows() {
        QTemporaryDir root;
        writeFile(root.filePath(QStringLiteral("blocker")), "not a folder");
        const LocalMeetingsStore store(root.filePath(QStringLiteral("blocker/Meetings")));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.write(sample()));
    }

    // A null id gives no file name, so there is no place to write to. The refusal comes before
    // anything reaches the folder, and meetingFileName() reports the same case by an empty result
    // instead of an exception.
    void nullIdIsRefused() {
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        MeetingRecord record = sample(QUuid());
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.write(record));
        QCOMPARE(QDir(root.path()).entryList(QDir::Files).size(), 0);
        QVERIFY(!MeetingFileCoder::meetingFileName(QUuid()));
    }

    void badFilesAreSkippedAndKept_data() {
        QTest::addColumn<QString>("name"); // %1: a meeting id of its own
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = MeetingFileCoder::encode(sample());
        QTest::newRow("corrupt") << "%1.json" << QByteArray("{\"id\": [[[ not json");
        QTest::newRow("truncated") << "%1.json" << good.left(good.size() / 2);
        QTest::newRow("empty") << "%1.json" << QByteArray();
        QTest::newRow("foreign object")
            << "%1.json" << QByteArray("{\"name\":\"package\",\"version\":\"1.0\"}");
        QTest::newRow("top-level array") << "%1.json" << QByteArray("[1,2,3]");
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end. Four raw bytes and the seven letters of "garbage" make 11.
        QTest::newRow("binary") << "%1.json" << QByteArray("\x00\xff\xfe\x01garbage", 11);
        MeetingRecord untranscribed = sample();
        untranscribed.transcript.reset();
        // Without a transcript it does not read as the older payload form either.
        QTest::newRow("unknown save status")
            << "%1.json" << MeetingFileCoder::encode(untranscribed).replace("\"saved\"", "\"archived\"");
        QByteArray fractional = good;
        fractional.replace("2024-05-01T09:30:00Z", "2024-05-01T09:30:00.250Z");
        QTest::newRow("fractional seconds") << "%1.json" << fractional;
        // This row and the next hold a complete, valid meeting, so only the name can keep them out
        // of the list. If they were read, the result would have two meetings instead of one.
        QTest::newRow("text file") << "notes.txt" << good;
        QTest::newRow("hidden file") << ".hidden.json" << good;
    }

    void badFilesAreSkippedAndKept() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // Names without the placeholder are left alone, because QString::arg() would print a
        // warning when there is nothing to replace.
        if (name.contains(QLatin1String("%1")))
            name = name.arg(lowerCaseUuidText(QUuid::createUuid()));
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        const MeetingRecord kept = sample();
        store.write(kept);
        writeFile(root.filePath(name), bytes);
        // A folder whose name ends in .json must be passed over like any other entry that is not a
        // file, and without ending the read.
        QDir().mkpath(root.filePath(QStringLiteral("folder.json")));
        // A meeting's file that is skipped is named in the log; what is no
        // meeting file by its name is passed over.
        if (LocalMeetingsStore::idFromFileName(name))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skipped " + QRegularExpression::escape(
                                                                                    root.filePath(name))));

        const QList<MeetingRecord> loaded = store.readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().id, kept.id);
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing the bytes shows more than that the file still exists: it was neither repaired,
        // nor emptied, nor rewritten in the current form.
        QCOMPARE(file.readAll(), bytes);
    }

    // Only a file named by its own meeting id is that meeting's file; the
    // others are left as they are (a stale "<id> (copy).json" would list the
    // meeting twice and be written over the real file by the next save).
    void onlyFilesNamedByTheirOwnIdAreRead_data() {
        // %1: the record's id in lower case, %2: in upper case, %3: another meeting's id.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("read");
        // The kind of message depends on how close the name is to a real one. Capitals, a copy
        // suffix or braces make it no meeting file name, which is only an information. A proper
        // name that contradicts the id inside is a warning, and notes.txt is not mentioned at all.
        QTest::addColumn<int>("logged"); // the kind of message that names a skipped file; -1: none
        QTest::newRow("own id") << "%1.json" << true << -1;
        QTest::newRow("own id in capitals") << "%2.json" << false << int(QtInfoMsg);
        QTest::newRow("extension in capitals") << "%1.JSON" << false << int(QtInfoMsg);
        QTest::newRow("copy") << "%1 (copy).json" << false << int(QtInfoMsg);
        QTest::newRow("braces") << "{%1}.json" << false << int(QtInfoMsg);
        QTest::newRow("some name") << "MEETING.JSON" << false << int(QtInfoMsg);
        QTest::newRow("another meeting's id") << "%3.json" << false << int(QtWarningMsg);
        QTest::newRow("not a meeting file at all") << "notes.txt" << false << -1;
    }
    // The same valid bytes are stored under each name, so the name alone decides whether the
    // meeting is read. Skipped or not, the file must keep its bytes.
    void onlyFilesNamedByTheirOwnIdAreRead() {
        QFETCH(QString, name);
        QFETCH(bool, read);
        QFETCH(int, logged);
        QTemporaryDir root;
        const MeetingRecord record = sample();
        const QString id = lowerCaseUuidText(record.id);
        // replace() changes the string it is called on, so it works on a copy of the fetched name.
        // Unlike arg(), it accepts names that have none of the placeholders. %3 gets a fresh id,
        // which can't be the one inside the file.
        const QString fileName = QString(name)
                                     .replace(QLatin1String("%1"), id)
                                     .replace(QLatin1String("%2"), id.toUpper())
                                     .replace(QLatin1String("%3"), lowerCaseUuidText(QUuid::createUuid()));
        const QByteArray bytes = MeetingFileCoder::encode(record);
        writeFile(root.filePath(fileName), bytes);
        if (logged >= 0)
            QTest::ignoreMessage(QtMsgType(logged), QRegularExpression(QRegularExpression::escape(fileName)));

        const QList<MeetingRecord> loaded = LocalMeetingsStore(root.path()).readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), read ? 1 : 0);
        QFile file(root.filePath(fileName));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }

    // Both files carry the same id inside, so the name has to settle which one counts. The store
    // writes to the path made from the id and not to the file a record was read from, which is why
    // the later save reaches the real file and the copy keeps its old bytes.
    void staleCopyNeverOverwritesTheRealFile() {
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        MeetingRecord record = sample();
        store.write(record);
        MeetingRecord stale = record;
        stale.transcript = QStringLiteral("an older transcript");
        const QString copy = root.filePath(lowerCaseUuidText(record.id) + " (copy).json");
        const QByteArray staleBytes = MeetingFileCoder::encode(stale);
        writeFile(copy, staleBytes);

        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(copy)));
        const QList<MeetingRecord> loaded = store.readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first(), record);
        record.transcript = QStringLiteral("the newest transcript");
        store.write(record);
        // Reading through filePath() shows that the new transcript arrived in the file that
        // readAll() accepts.
        QCOMPARE(LocalMeetingsStore::readFile(*store.filePath(record.id), StorageMode::managed), record);
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), staleBytes);
    }

    // A link in the meetings folder must not carry a meeting write to the
    // file it points to: the link is replaced by the meeting's own file.
    void writesReplaceLinksNeverTheirTargets_data() {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file elsewhere") << true;
        QTest::newRow("dangling link") << false;
    }
    // The link is placed at the very path where the store is about to write this meeting. Opening
    // that path for writing would follow the link and empty the target, or create it if the link
    // is dangling.
    void writesReplaceLinksNeverTheirTargets() {
        QFETCH(bool, targetExists);
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("precious.txt"));
        if (targetExists)
            writeFile(target, "precious");
        const LocalMeetingsStore store(root.path());
        const MeetingRecord record = sample();
        const QString path = *store.filePath(record.id);
        QVERIFY(QFile::link(target, path));

        // The message must name both the link and its target, since the link is gone after the
        // write and the log is then the only trace of where it pointed.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(path) + ".* link to " +
                                                QRegularExpression::escape(target)));
        store.write(record);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(LocalMeetingsStore::readFile(path, StorageMode::managed), std::optional(record));
        // The new file can't be read by the group or by others, as a transcript is private.
        // Masking with both flags must leave no permission at all.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("precious"));
        } else {
            // The missing target must stay missing: if it existed now, the write would have gone
            // through the link.
            QVERIFY(!QFileInfo::exists(target));
        }
    }

    // Text that is not UTF-8 (a transcript pasted from another encoding, a
    // damaged sector) costs the meeting nothing but those bytes: each reads as
    // U+FFFD, the file is named in the log and stays as it was.
    void undecodableTextKeepsTheMeeting_data() {
        QTest::addColumn<QByteArray>("bytes"); // in the middle of the transcript
        QTest::newRow("Latin-1 e acute") << QByteArray("caf\xe9");
        QTest::newRow("FF FE") << QByteArray("\xff\xfe");
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf");
        QTest::newRow("encoded lone surrogate") << QByteArray("\xed\xa0\x80");
        QTest::newRow("cut-off sequence") << QByteArray("\xe2\x82");
    }
    // A QString can't hold the broken bytes, so the record is encoded with the mark @@ and the
    // bytes are put in its place afterwards. For the first row the file holds "Hello caf", one
    // stray byte and " world", and the transcript reads back with U+FFFD in place of that byte.
    void undecodableTextKeepsTheMeeting() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        MeetingRecord damaged = sample();
        damaged.transcript = QStringLiteral("Hello @@ world");
        QByteArray file = MeetingFileCoder::encode(damaged);
        file.replace("@@", bytes);
        const QString path = *store.filePath(damaged.id);
        writeFile(path, file);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Read " + QRegularExpression::escape(path) +
                                                              " with text that is not UTF-8"));
        const QList<MeetingRecord> loaded = store.readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().id, damaged.id);
        QCOMPARE(loaded.first().insights.title, damaged.insights.title);
        // The pattern accepts one or more U+FFFD, because the number for a broken sequence is up
        // to the decoder. The text on both sides must survive whole, so a decoder that swallowed
        // the following space or stopped at the first bad byte would fail.
        QVERIFY2(QRegularExpression(QStringLiteral("^Hello (caf)?\uFFFD+ world$"))
                     .match(loaded.first().transcript.value_or(QString()))
                     .hasMatch(),
                 qPrintable(loaded.first().transcript.value_or(QStringLiteral("<none>"))));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The replacement happens only in memory. Writing it back while reading would destroy the
        // original bytes for good.
        QCOMPARE(written.readAll(), file);
    }

    // A meeting file is read only up to a size that any real meeting stays far
    // below; a larger file is named and left alone, never read whole.
    void oversizedFilesAreSkippedAndNamed() {
        // Tests both sides of the limit: a file of exactly maxMeetingFileBytes is read, and one
        // that is a single byte longer is skipped.
        QTemporaryDir root;
        const LocalMeetingsStore store(root.path());
        MeetingRecord atCap = sample();
        atCap.transcript = QString();
        // The size of the file with an empty transcript is what everything else takes up. Each
        // added 'w' is one byte in UTF-8 and needs no escape, so filling the rest hits the limit
        // exactly: with a frame of 1,000 bytes and a limit of 8,388,608, the text has 8,387,608
        // characters.
        const qint64 frame = MeetingFileCoder::encode(atCap).size();
        atCap.transcript =
            QString(qsizetype(LocalMeetingsStore::maxMeetingFileBytes - frame), QLatin1Char('w'));
        store.write(atCap);
        QCOMPARE(QFileInfo(*store.filePath(atCap.id)).size(), LocalMeetingsStore::maxMeetingFileBytes);

        // The other id has the same length in the file, so the one extra letter is the whole
        // difference in size.
        MeetingRecord overCap = sample();
        overCap.transcript = *atCap.transcript + QLatin1Char('w');
        // The limit applies to reading only: write() stores the larger file without an exception,
        // and it is the next readAll() that leaves it out.
        store.write(overCap);
        const QString overPath = *store.filePath(overCap.id);
        QCOMPARE(QFileInfo(overPath).size(), LocalMeetingsStore::maxMeetingFileBytes + 1);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Skipped " + QRegularExpression::escape(overPath) +
                                                ": it is larger than the 8 MiB a meeting file may have"));
        const QList<MeetingRecord> loaded = store.readAll(StorageMode::managed);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().id, atCap.id);
        QVERIFY(QFileInfo::exists(overPath));
    }

    // A FIFO would block open() until a writer comes (at start-up: forever).
    // Only regular files are read; anything else is skipped and named.
    void nonRegularFilesAreSkippedAndNamed() {
        // Both FIFOs are reached under proper meeting file names, one directly and one through a
        // link, so the name gives no reason to skip them. The kind of file has to be found out
        // before it is opened, and for a link that means the kind of its target.
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        const LocalMeetingsStore store(root.path());
        const MeetingRecord kept = sample();
        store.write(kept);
        const QString fifo = root.filePath(lowerCaseUuidText(QUuid::createUuid()) + ".json");
        const QString outsideFifo = elsewhere.filePath(QStringLiteral("pipe"));
        const QString linkToFifo = root.filePath(lowerCaseUuidText(QUuid::createUuid()) + ".json");
        QVERIFY(makeTestFifo(fifo));
        QVERIFY(makeTestFifo(outsideFifo));
        QVERIFY(QFile::link(outsideFifo, linkToFifo));

        for (const QString& path : {fifo, linkToFifo})
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QRegularExpression::escape(path) + ".* a FIFO"));
        QList<MeetingRecord> loaded;
        // Reading runs inside a helper that tells whether it came to an end, so a blocking open()
        // shows as a failed check. The result is kept in a variable outside the lambda for the
        // comparisons that follow.
        QVERIFY(finishesWithoutBlockingOnFifos([&] { loaded = store.readAll(StorageMode::managed); },
                                               {fifo, outsideFifo}));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first(), kept);
        // The FIFO is still there and still no regular file, and the link is still a link:
        // skipping replaced neither of them.
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
        QVERIFY(QFileInfo(linkToFifo).isSymLink());
    }

    void payloadOnlyFileBecomesSavedRecord_data() {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("with transcript") << "Some words" << std::optional<QString>("Some words");
        QTest::newRow("empty transcript") << "" << std::optional<QString>();
    }

    // The older form lacks much of what a record needs, so the reader fills it in. The meeting
    // counts as saved and complete, recordings and transcript are to be kept, nothing goes to a
    // webhook, and no recording is claimed to exist.
    void payloadOnlyFileBecomesSavedRecord() {
        QFETCH(QString, transcript);
        QFETCH(std::optional<QString>, expected);
        QTemporaryDir root;
        const QUuid id = QUuid::createUuid();
        // The file name has the id in lower case while the JSON has it in capitals. The file is
        // accepted, so the two are compared as ids and not as text.
        writeFile(root.filePath(lowerCaseUuidText(id) + ".json"), payloadJson(id, transcript));

        const QList<MeetingRecord> loaded = LocalMeetingsStore(root.path()).readAll(StorageMode::ownR2);
        QCOMPARE(loaded.size(), 1);
        const MeetingRecord& record = loaded.first();
        QCOMPARE(record.id, id);
        QCOMPARE(record.callApp, std::optional<QString>("Meet"));
        QCOMPARE(record.callTitle, std::nullopt);
        // An empty transcript in the older form means that there is none, so it becomes nullopt
        // and not an empty string.
        QCOMPARE(record.transcript, expected);
        QCOMPARE(record.insights.title, QStringLiteral("Old form"));
        // The mode given to readAll() is used here because the file names none. For a file in the
        // current form the stored mode wins, as the other tests show with managed.
        QCOMPARE(record.storageMode, StorageMode::ownR2);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(record.saveStage, MeetingSaveStage::complete);
        QVERIFY(record.preferences.keepScreenRecording);
        QVERIFY(record.preferences.keepAudioRecording);
        QVERIFY(record.preferences.storeTranscriptInCloud);
        QVERIFY(!record.preferences.sendToWebhook);
        QVERIFY(!record.hasScreenRecording && !record.hasAudioRecording);
        QCOMPARE(record.localScreenPath, std::nullopt);
        // The older form has no creation or update time, so both are taken from the end of the
        // meeting, 08:30, and not from its start or from the time of reading.
        const QDateTime ended(QDate(2024, 4, 1), QTime(8, 30, 0), Qt::UTC);
        QCOMPARE(record.createdAt, ended);
        QCOMPARE(record.updatedAt, ended);
    }

    // The first remove() comes before any file exists and must not throw, so a caller may remove a
    // meeting without checking for it. The second shows that an existing file does go.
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

MURLANE_TEST_GUILESS_MAIN(tst_LocalMeetingsStore)
#include "tst_LocalMeetingsStore.moc"
