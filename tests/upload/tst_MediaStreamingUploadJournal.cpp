/*
 * Drives the upload journal, a JSON file of multipart uploads that a later run may have to finish,
 * through its public calls, and then checks the rows, bytes, modes and file names left on disk. A
 * typical test records rows built by makeUpload and descriptor on m_path, then reads them back
 * with load, or through a second journal object with another launch id that plays the next run.
 * init clears the journal's folder beforehand, so nothing beside the journal carries over between
 * tests. Full disks are played by SmallDisk or by a gate on DiskWrite, and refusals are compared
 * by the text they carry.
 */
#include "CreationWatcher.h"
#include "TestFifo.h"
#include "WaitForTask.h"

#include "SmallDisk.h"
#include "SuiteMain.h"
#include "core/DiskWrite.h"
#include "model/FileSystemError.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

using namespace murlane;

namespace {

// The object key and storage scope are fixed, so two uploads made here differ just by the
// arguments given. The default meeting is the one descriptor() names. The content type follows the
// kind: screen gives video/mp4, the other kind audio/mp4.
MediaMultipartUpload makeUpload(MeetingMediaKind kind, const QString& uploadID,
                                MediaStreamingBackend backend = MediaStreamingBackend::ownR2,
                                QUuid meetingID = QUuid("{6f1c2a3b-0000-4000-8000-00000000abcd}")) {
    return MediaMultipartUpload{meetingID,
                                kind,
                                uploadID,
                                QStringLiteral("meetings/6f1c2a3b-0000-4000-8000-00000000abcd/audio.m4a"),
                                kind == MeetingMediaKind::screen ? QStringLiteral("video/mp4")
                                                                 : QStringLiteral("audio/mp4"),
                                backend,
                                QStringLiteral("r2://account/bucket")};
}

// The start, 09:30:00, lies 65 seconds before firstDate, so a row that mixed up its start and its
// creation date would fail the comparisons. The last field stays empty, which gives the journal an
// absent optional to leave out.
MediaStreamingMeetingDescriptor descriptor() {
    return {QUuid("{6f1c2a3b-0000-4000-8000-00000000abcd}"),
            QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC), QStringLiteral("Zoom"), std::nullopt};
}

// A whole second on purpose: the journal stores dates to the second, so this value comes back
// equal after a round trip.
const QDateTime firstDate(QDate(2026, 3, 1), QTime(9, 31, 5), Qt::UTC);

// Compared as a whole text, so a path or a system error slipped into the message would fail the
// test.
const QString fullDiskText =
    QStringLiteral("The disk of this computer is full, so Murlane could not update its upload journal.");

// True when both names lead to the same inode on the same device. Two hard links to one file
// compare equal, while lstat keeps a symbolic link apart from its target. A missing name gives
// false.
bool sameFile(const QString& a, const QString& b) {
    struct stat first {};
    struct stat second {};
    return ::lstat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::lstat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// A file of the program's own: one name, no link.
bool ownFile(const QString& path) {
    // lstat does not follow links, so a symbolic link fails the regular file check, and a file
    // with a second hard link fails on a link count of 2.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_nlink == 1;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A missing file reads the same as an empty one here; tests that must tell them apart ask
    // QFile::exists as well.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Writes in place and replaces what was there. The file is closed on return, which flushes it, so
// a journal that reads the path next sees these bytes.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

mode_t fileMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The mask drops the file type bits, so the result compares directly with a mode such as 0600.
    // A failed stat gives 0, which no test here expects.
    return info.st_mode & 0777;
}

// Gives the description of the MurlaneError the operation throws, or an empty text when nothing is
// thrown. Comparing the result with a message therefore also proves that the call failed. An
// exception of another type passes through.
QString messageOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const MurlaneError& error) {
        return error.errorDescription();
    }
    return {};
}

// What a failed write tells the user.
QString refusalOf(const std::function<void()>& operation) {
    // Unlike messageOf, this catches UserReadableError and returns the wording meant for the user.
    // A call that succeeds gives an empty text, so a comparison with fullDiskText also proves the
    // refusal.
    try {
        operation();
    } catch (const UserReadableError& error) {
        return error.userText();
    }
    return {};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, calls init before each test
// function and again for each data row, and takes a slot ending in _data as the table of its
// namesake.
class tst_MediaStreamingUploadJournal : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so files placed directly in it, such as users.json,
    // outlast a single test. init clears just the journal's folder below it.
    QTemporaryDir m_dir;
    // The journal under test, set again by init. Its folder does not exist when a test begins, so
    // a test that writes there without the journal has to make the folder first.
    QString m_path;

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("support/nested/active-media-uploads.json"));
        // Removes the whole folder and not just the journal, since reserve, kept parts, stream
        // copies and files set aside live there too. On the first run there is nothing to remove
        // yet.
        QDir(QFileInfo(m_path).absolutePath()).removeRecursively();
    }

    void recordCreatesFolderAndPrivateFile() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        // Reading a journal that does not exist gives no rows and must not create the file; the
        // folder is missing at this point too.
        QVERIFY(journal.entriesFromPreviousLaunches().isEmpty());
        QVERIFY(!QFile::exists(m_path));

        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);

        // The journal is private to its owner as soon as record returns, whatever the default of
        // the process would give.
        QCOMPARE(fileMode(m_path), mode_t(0600));
        const QJsonObject envelope = QJsonDocument::fromJson(readAll(m_path)).object();
        QCOMPARE(envelope.value(QLatin1StringView("version")).toInt(), 1);
        const QJsonArray rows = envelope.value(QLatin1StringView("uploads")).toArray();
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.first().toObject();
        QCOMPARE(row.value(QLatin1StringView("kind")).toString(), QStringLiteral("audio"));
        QCOMPARE(row.value(QLatin1StringView("backend")).toString(), QStringLiteral("ownR2"));
        // The meeting id is written in capitals without braces, though makeUpload was given it in
        // lower case with braces. The comparison is on text, so a change of case in the file
        // format shows up here.
        QCOMPARE(row.value(QLatin1StringView("meetingID")).toString(),
                 QStringLiteral("6F1C2A3B-0000-4000-8000-00000000ABCD"));
        // Dates are written in UTC with a Z and without a fraction: firstDate becomes 09:31:05Z.
        QCOMPARE(row.value(QLatin1StringView("createdAt")).toString(),
                 QStringLiteral("2026-03-01T09:31:05Z"));
        QCOMPARE(row.value(QLatin1StringView("meetingStartedAt")).toString(),
                 QStringLiteral("2026-03-01T09:30:00Z"));
        QCOMPARE(row.value(QLatin1StringView("callApp")).toString(), QStringLiteral("Zoom"));
        // Absent optionals are left out, never written as null.
        for (const char* key :
             {"callTitle", "completedObjectKey", "completedByteCount", "completedPartCount", "completedAt"})
            QVERIFY2(!row.contains(QLatin1StringView(key)), key);
        // The file is pretty-printed.
        QVERIFY(readAll(m_path).contains("\n    "));
    }

    // Capture begins after the uploads were begun: this run's rows of the
    // meeting take its start, another run's rows and other meetings' keep theirs.
    void theMeetingsStartIsSetOnThisRunsRows() {
        const QUuid meetingID = descriptor().meetingID;
        const QUuid otherID("{0d1e2f30-0000-4000-8000-00000000beef}");
        // Stands for a run before this one: its row has the same meeting but another launch id, so
        // setMeetingStart on the second journal must leave it alone.
        MediaStreamingUploadJournal earlier(m_path, QUuid::createUuid());
        earlier.record(makeUpload(MeetingMediaKind::screen, QStringLiteral("u-old")), descriptor(),
                       firstDate);
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);
        journal.record(makeUpload(MeetingMediaKind::screen, QStringLiteral("u-2")), descriptor(), firstDate);
        // This row belongs to this run but to another meeting. With it the file holds four rows,
        // of which u-1 and u-2 satisfy both conditions.
        MediaStreamingMeetingDescriptor other = descriptor();
        other.meetingID = otherID;
        journal.record(
            makeUpload(MeetingMediaKind::audio, QStringLiteral("u-3"), MediaStreamingBackend::ownR2, otherID),
            other, firstDate);

        // Three seconds later, 09:30:03 against 09:30:00, so a row that was changed can be told
        // from one that was not.
        const QDateTime captureStart = descriptor().startedAt.addSecs(3);
        journal.setMeetingStart(meetingID, captureStart);

        const QList<ActiveMediaUploadJournalEntry> rows = journal.load();
        QCOMPARE(rows.size(), 4);
        for (const ActiveMediaUploadJournalEntry& row : rows) {
            // Both halves are needed: u-old fails on the launch id, u-3 on the meeting. The loop
            // then expects the new start on the remaining two rows and the old one on these.
            const bool ours = row.launchID == journal.launchID() && row.meetingID == meetingID;
            QCOMPARE(row.meetingStartedAt,
                     std::optional<QDateTime>(ours ? captureStart : descriptor().startedAt));
        }
    }

    void recordingTheSameUploadTwiceKeepsTheFirstRow() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload upload = makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1"));
        journal.record(upload, descriptor(), firstDate);
        const QByteArray before = readAll(m_path);

        // The object key and content type are no part of an upload's identity, so this copy still
        // counts as the recorded upload.
        MediaMultipartUpload sameIdentity = upload;
        sameIdentity.objectKey = QStringLiteral("other/key");
        sameIdentity.contentType = QStringLiteral("text/plain");
        journal.record(sameIdentity, descriptor(), firstDate.addSecs(60));

        // Comparing the bytes shows that the second record changed nothing at all, neither the key
        // and type nor the date that is 60 seconds later.
        QCOMPARE(readAll(m_path), before);
        QCOMPARE(journal.load().size(), 1);
        QCOMPARE(journal.load().first().createdAt, firstDate);
    }

    void matchingUsesFiveFields_data() {
        // The number selects the case in the switch below that changes one field of the upload.
        QTest::addColumn<int>("field");
        QTest::newRow("backend") << 0;
        QTest::newRow("scope") << 1;
        QTest::newRow("meeting") << 2;
        QTest::newRow("kind") << 3;
        QTest::newRow("upload id") << 4;
    }

    void matchingUsesFiveFields() {
        QFETCH(int, field);
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload upload = makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1"));
        journal.record(upload, descriptor(), firstDate);
        // Starts as an exact copy and then differs in a single field. If the journal left that
        // field out of its comparison, record would find the first row and the count would stay at
        // 1.
        MediaMultipartUpload other = upload;
        switch (field) {
        case 0:
            other.backend = MediaStreamingBackend::managed;
            break;
        case 1:
            other.storageScope = QStringLiteral("r2://account/other");
            break;
        case 2:
            // The descriptor passed to record still names the first meeting, so the row has to
            // take its meeting from the upload; otherwise the remove below would find no row to
            // take out.
            other.meetingID = QUuid::createUuid();
            break;
        case 3:
            other.kind = MeetingMediaKind::screen;
            break;
        case 4:
            other.uploadID = QStringLiteral("u-2");
            break;
        }
        journal.record(other, descriptor(), firstDate);
        QCOMPARE(journal.load().size(), 2);
        // Removal uses the same five fields as recording: the row of the changed upload goes, and
        // the row left must still match the original.
        journal.remove({other});
        QCOMPARE(journal.load().size(), 1);
        QVERIFY(journal.load().first().matches(upload));
    }

    void removeKeepsOrderAndDeletesTheFileWhenEmpty() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const auto a = makeUpload(MeetingMediaKind::audio, QStringLiteral("A"));
        const auto b = makeUpload(MeetingMediaKind::audio, QStringLiteral("B"));
        const auto c = makeUpload(MeetingMediaKind::audio, QStringLiteral("C"));
        for (const auto& upload : {a, b, c})
            journal.record(upload, descriptor(), firstDate);

        // Taking out the middle row shows that the others keep their order, A before C.
        journal.remove({b});
        QList<ActiveMediaUploadJournalEntry> rows = journal.load();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).uploadID, QStringLiteral("A"));
        QCOMPARE(rows.at(1).uploadID, QStringLiteral("C"));

        const QByteArray before = readAll(m_path);
        // An upload without a row is no error, and the file keeps its bytes.
        journal.remove({makeUpload(MeetingMediaKind::audio, QStringLiteral("unknown"))});
        QCOMPARE(readAll(m_path), before);

        // With the last rows gone the file itself is deleted, rather than left with an empty list.
        // Removing once more from the missing file neither fails nor brings it back.
        journal.remove({a, c});
        QVERIFY(!QFile::exists(m_path));
        journal.remove({a});
        QVERIFY(!QFile::exists(m_path));
    }

    void removeWithAnEmptyListDoesNotReadTheFile() {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        // These bytes make a read fail, as the tests of unreadable files show for remove with an
        // upload in the list. They turn a needless read into a thrown error.
        writeAll(m_path, "not json");
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        // Has to return before the file is opened; an error thrown here would end the test.
        journal.remove({});
        QCOMPARE(readAll(m_path), QByteArray("not json"));
    }

    void markCompletedChangesOnlyTheFirstMatch() {
        const QUuid launch = QUuid::createUuid();
        MediaStreamingUploadJournal journal(m_path, launch);
        const auto upload = makeUpload(MeetingMediaKind::screen, QStringLiteral("u-1"));
        journal.record(upload, descriptor(), firstDate);
        // Two matching rows can only come from elsewhere; write them directly.
        QList<ActiveMediaUploadJournalEntry> rows = journal.load();
        rows.append(rows.first());
        // persist writes the rows as they are given, duplicates included, which is what makes the
        // doubled row possible.
        journal.persist(rows);

        // 12582912 bytes are 12 MiB, reported with 3 parts. Kind and content type agree with the
        // recorded upload, so the result rebuilt from the row can equal this one.
        const MediaStreamingMediaResult result{MeetingMediaKind::screen,
                                               QStringLiteral("meetings/x/recording.mp4"),
                                               QStringLiteral("video/mp4"), 12582912, 3};
        journal.markCompleted(upload, result, firstDate.addSecs(10));
        rows = journal.load();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).completedObjectKey,
                 std::optional<QString>(QStringLiteral("meetings/x/recording.mp4")));
        QCOMPARE(rows.at(0).completedByteCount, std::optional<qint64>(12582912));
        QCOMPARE(rows.at(0).completedPartCount, std::optional<qint64>(3));
        QCOMPARE(rows.at(0).completedAt, std::optional<QDateTime>(firstDate.addSecs(10)));
        // Completing a row keeps the launch that recorded it, so a later run can still tell whose
        // row it is.
        QCOMPARE(rows.at(0).launchID, launch);
        QVERIFY(!rows.at(1).isCompleted());
        // completedResult puts the result together again from the row's fields. Equality covers
        // kind, key, type, byte count and part count at once.
        QCOMPARE(rows.at(0).completedResult(), std::optional<MediaStreamingMediaResult>(result));
    }

    void markCompletedWithoutARowFails() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const auto upload = makeUpload(MeetingMediaKind::screen, QStringLiteral("u-1"));
        const MediaStreamingMediaResult result{MeetingMediaKind::screen, QStringLiteral("k"),
                                               QStringLiteral("video/mp4"), 1, 1};
        const QString expected =
            QStringLiteral("The completed R2 object has no active recovery journal entry.");
        // With no journal on disk the call fails with its own message and must not create the file
        // on the way.
        QCOMPARE(messageOf([&] { journal.markCompleted(upload, result, firstDate); }), expected);
        QVERIFY(!QFile::exists(m_path));

        // The same upload id but of the audio kind, while the completed upload is a screen
        // recording. The kind is part of the match, so this row does not count and its bytes stay
        // unchanged.
        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);
        const QByteArray before = readAll(m_path);
        QCOMPARE(messageOf([&] { journal.markCompleted(upload, result, firstDate); }), expected);
        QCOMPARE(readAll(m_path), before);
    }

    void derivedValuesOfOddRows() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);
        QList<ActiveMediaUploadJournalEntry> rows = journal.load();
        ActiveMediaUploadJournalEntry countsMissing = rows.first();
        // An object key without counts is enough for a completed result; the missing byte and part
        // counts then read as 0, as checked below.
        countsMissing.completedObjectKey = QStringLiteral("k");
        ActiveMediaUploadJournalEntry oddKind = rows.first();
        // The kind is kept as text, so a word this program does not know still loads. The row then
        // yields no upload and no result, even with an object key. An unknown backend, by
        // contrast, makes the whole file unreadable.
        oddKind.kind = QStringLiteral("webcam");
        oddKind.completedObjectKey = QStringLiteral("k");
        journal.persist({countsMissing, oddKind});

        rows = journal.load();
        QCOMPARE(rows.size(), 2);
        const auto result = rows.at(0).completedResult();
        QVERIFY(result);
        QCOMPARE(result->byteCount, 0);
        QCOMPARE(result->partCount, 0);
        QCOMPARE(result->kind, MeetingMediaKind::audio);
        QVERIFY(!rows.at(1).upload());
        QVERIFY(!rows.at(1).completedResult());
        // Tries both known kinds with the row's own upload id, so the odd kind is what keeps the
        // row from matching.
        for (MeetingMediaKind kind : {MeetingMediaKind::audio, MeetingMediaKind::screen}) {
            MediaMultipartUpload probe = makeUpload(kind, QStringLiteral("u-1"));
            QVERIFY(!rows.at(1).matches(probe));
        }
    }

    void unreadableFilesAreLeftUntouched_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message");
        const QString unreadable =
            QStringLiteral("The active upload journal is unreadable. It was left untouched for recovery.");
        // The row is complete apart from its backend, so the refusal can be traced to that one
        // value. A single bad row makes the whole file unreadable instead of being dropped.
        QTest::newRow("unknown backend")
            << QByteArray(
                   R"({"version":1,"uploads":[{"backend":"s3","storageScope":"x","meetingID":"6F1C2A3B-0000-4000-8000-00000000ABCD","kind":"audio","uploadID":"u","objectKey":"k","contentType":"audio/mp4","launchID":"6F1C2A3B-0000-4000-8000-00000000ABCE","createdAt":"2026-03-01T09:31:05Z"}]})")
            << unreadable;
        QTest::newRow("bad date")
            << QByteArray(
                   R"({"version":1,"uploads":[{"backend":"ownR2","storageScope":"x","meetingID":"6F1C2A3B-0000-4000-8000-00000000ABCD","kind":"audio","uploadID":"u","objectKey":"k","contentType":"audio/mp4","launchID":"6F1C2A3B-0000-4000-8000-00000000ABCE","createdAt":"yesterday"}]})")
            << unreadable;
        // Valid JSON of the right version still counts as unreadable without its list of uploads;
        // it is not taken for an empty journal.
        QTest::newRow("missing uploads") << QByteArray(R"({"version": 1})") << unreadable;
        QTest::newRow("truncated") << QByteArray(R"({"version": 1, "uploads": [)") << unreadable;
        // A file of zero bytes is refused as well. This differs from a missing file, which reads
        // as a journal without rows.
        QTest::newRow("empty") << QByteArray() << unreadable;
    }

    void unreadableFilesAreLeftUntouched() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        // init removed the folder and writeAll does not create one, so it has to be made before
        // the bytes can be put there.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        writeAll(m_path, contents);
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const auto upload = makeUpload(MeetingMediaKind::audio, QStringLiteral("u"));
        const MediaStreamingMediaResult result{MeetingMediaKind::audio, QStringLiteral("k"),
                                               QStringLiteral("audio/mp4"), 1, 1};

        // Reading, recording, completing and removing all read the file first and must refuse in
        // the same words. The final comparison shows that none of the four wrote anything.
        QCOMPARE(messageOf([&] { journal.entriesFromPreviousLaunches(); }), message);
        QCOMPARE(messageOf([&] { journal.record(upload, descriptor(), firstDate); }), message);
        QCOMPARE(messageOf([&] { journal.markCompleted(upload, result, firstDate); }), message);
        QCOMPARE(messageOf([&] { journal.remove({upload}); }), message);
        QCOMPARE(readAll(m_path), contents);
    }

    // A FIFO in the journal's place would block open() for good (the
    // recovery runs at every start). It holds no uploads: it reads as no
    // journal, is named, and the next write puts a journal in its place.
    void aJournalThatIsNoRegularFileIsSkippedAndNamed() {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QVERIFY(makeTestFifo(m_path));
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        // Has to be announced before the call. Qt Test fails the test if the expected warning does
        // not come, so this also proves that the file was named. The path is escaped because its
        // dots would match other characters.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(m_path) + ".* a FIFO"));
        // Starts with one dummy entry, so an empty list afterwards shows that the read really
        // returned and replaced it.
        QList<ActiveMediaUploadJournalEntry> entries{ActiveMediaUploadJournalEntry()};
        QVERIFY(finishesWithoutBlockingOnFifos([&] { entries = journal.entriesFromPreviousLaunches(); },
                                               {m_path}));
        QVERIFY(entries.isEmpty());

        // record reads the old journal before it writes, so the FIFO is met and named a second
        // time. After the write a regular file is there, and the load below raises no warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(m_path)));
        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);
        QVERIFY(QFileInfo(m_path).isFile());
        QCOMPARE(fileMode(m_path), mode_t(0600));
        QCOMPARE(journal.load().size(), 1);
    }

    void aJournalOfAnotherVersionIsSetAsideAndANewOneBegins_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QStringList>("alreadyAside");
        QTest::addColumn<QString>("asideName");
        // The single row has none of the fields of a version 1 row, so the case also covers a
        // version whose rows have another shape.
        const QByteArray version2 = R"({"version": 2, "uploads": [{"anything": "new"}]})";
        QTest::newRow("newer") << version2 << QStringList()
                               << QStringLiteral("active-media-uploads.version-2.json");
        QTest::newRow("older") << QByteArray(R"({"version": 0, "uploads": []})") << QStringList()
                               << QStringLiteral("active-media-uploads.version-0.json");
        // An earlier file set aside is never overwritten.
        QTest::newRow("set aside before")
            << version2
            << QStringList{QStringLiteral("active-media-uploads.version-2.json"),
                           QStringLiteral("active-media-uploads.version-2-2.json")}
            << QStringLiteral("active-media-uploads.version-2-3.json");
    }

    // A journal this program cannot read would block every recording for good:
    // it is kept under a name of its own, said once, and a new one begins.
    void aJournalOfAnotherVersionIsSetAsideAndANewOneBegins() {
        QFETCH(QByteArray, contents);
        QFETCH(QStringList, alreadyAside);
        QFETCH(QString, asideName);
        const QDir folder(QFileInfo(m_path).absolutePath());
        QVERIFY(QDir().mkpath(folder.path()));
        // Each earlier file holds its own name as contents, so the comparison below notices if it
        // was overwritten or swapped with another.
        for (const QString& name : alreadyAside)
            writeAll(folder.filePath(name), name.toUtf8());
        writeAll(m_path, contents);
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());

        // The read itself moves the file: the caller gets no rows, the journal's path is free
        // again, and the old bytes stand unchanged under the new name.
        QVERIFY(journal.entriesFromPreviousLaunches().isEmpty());
        QVERIFY(!QFile::exists(m_path));
        QCOMPARE(readAll(folder.filePath(asideName)), contents);
        for (const QString& name : alreadyAside)
            QCOMPARE(readAll(folder.filePath(name)), name.toUtf8());
        const QString notice = journal.takeNotice();
        QVERIFY2(notice.contains(asideName), qPrintable(notice));
        // takeNotice hands the text over once and then comes back empty, so a user is not told
        // twice.
        QCOMPARE(journal.takeNotice(), QString());

        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);
        QCOMPARE(journal.load().size(), 1);
        // The new journal starts at version 1 in the freed place. Recording into it raises no
        // second notice.
        QCOMPARE(json::objectFromBytes(readAll(m_path)).value(QStringLiteral("version")).toInt(), 1);
        QCOMPARE(journal.takeNotice(), QString());
    }

    void receiptsOfAcknowledgedPartsAreKept() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload upload = makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1"));
        journal.record(upload, descriptor(), firstDate);
        // recordPart returns true when it found the upload's row. The quotes are part of the tag
        // and have to come back unchanged, as the check on part 2 shows.
        QVERIFY(journal.recordPart(upload, MediaUploadedPart{1, QStringLiteral("\"e1\""), 5242880}));
        QVERIFY(journal.recordPart(upload, MediaUploadedPart{2, QStringLiteral("\"e2\""), 5242880}));
        // A part sent again replaces its receipt.
        QVERIFY(journal.recordPart(upload, MediaUploadedPart{2, QStringLiteral("\"e2b\""), 5242880}));
        QVERIFY(journal.recordPart(upload, MediaUploadedPart{4, QStringLiteral("\"e4\""), 5242880}));

        // A second journal object reads the file, so the receipts counted here are those on disk
        // and not those the first object may hold. Four calls leave three receipts, for parts 1, 2
        // and 4.
        MediaStreamingUploadJournal nextRun(m_path, QUuid::createUuid());
        const ActiveMediaUploadJournalEntry row = nextRun.entriesFromPreviousLaunches().first();
        QCOMPARE(row.uploadedParts.size(), 3);
        // Only the parts without a gap can be completed: part 3 never arrived.
        const QList<MediaUploadedPart> parts = row.salvageableParts();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(1).etag, QStringLiteral("\"e2b\""));
        QCOMPARE(parts.at(1).size, 5242880);

        // After a cancel settled the upload, a late receipt writes nothing.
        journal.remove({upload});
        QVERIFY(!journal.recordPart(upload, MediaUploadedPart{5, QStringLiteral("\"e5\""), 1}));
        QVERIFY(!QFile::exists(m_path));
    }

    // On a disk that takes no more, every receipt still reaches the journal
    // from the space set aside when the recording started, and so do the
    // bytes of the part a salvage would cut; the space goes with the last row.
    void aFullDiskTakesRoomFromTheReserve() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload upload = makeUpload(MeetingMediaKind::screen, QStringLiteral("u-1"));
        // Comes before record, because the space has to be taken while the disk still has some to
        // give.
        journal.setAsideRoom(65536);
        journal.record(upload, descriptor(), firstDate);
        const qint64 reserved = QFileInfo(journal.reserveFilePath()).size();
        // At least the room asked for plus one MiB: 65536 + 1048576 = 1114112 bytes.
        QVERIFY(reserved >= 65536 + 1024 * 1024);
        {
            const QString support = QFileInfo(m_path).absolutePath();
            // The limit is what the folder uses at this moment, so nothing is left to grow into.
            // It holds until the block ends, and the writes inside have to live on the reserve.
            SmallDisk disk(support, SmallDisk::used(support));
            for (int number = 1; number <= 60; ++number)
                QVERIFY(journal.recordPart(
                    upload, MediaUploadedPart{number, QStringLiteral("\"etag-%1\"").arg(number), 65536}));
            // The kept bytes are as long as the part in its receipt, 65536. They take their room
            // from the reserve as well.
            journal.keepPartBytes(upload, 60, QByteArray(65536, 'k'));
            QCOMPARE(journal.keptPartBytes(upload, 60), std::optional<QByteArray>(QByteArray(65536, 'k')));
            // The bytes of the next part are kept beside them; the earlier
            // ones go only once the next receipt is on disk.
            journal.keepPartBytes(upload, 61, QByteArray(65536, 'l'));
            QVERIFY(journal.keptPartBytes(upload, 60));
            QVERIFY(journal.recordPart(upload, MediaUploadedPart{61, QStringLiteral("\"etag-61\""), 65536}));
            QCOMPARE(journal.keptPartBytes(upload, 60), std::nullopt);
            QCOMPARE(journal.keptPartBytes(upload, 61), std::optional<QByteArray>(QByteArray(65536, 'l')));
            // The reserve has shrunk, which shows where the room for the receipts and the kept
            // bytes came from.
            QVERIFY(QFileInfo(journal.reserveFilePath()).size() < reserved);
        }
        MediaStreamingUploadJournal nextRun(m_path, QUuid::createUuid());
        // All 61 receipts reached the disk without a gap; one lost on the full disk would cut this
        // count short, since salvageable parts end at the first missing number.
        QCOMPARE(nextRun.entriesFromPreviousLaunches().first().salvageableParts().size(), 61);
        journal.remove({upload});
        QVERIFY(!QFile::exists(journal.reserveFilePath()));
        QVERIFY(!QFile::exists(m_path));
    }

    // With no room left at all, a receipt waits in memory and reaches the
    // disk with the next write once there is room again.
    void aReceiptThatFoundNoRoomIsWrittenLater() {
        // No call of setAsideRoom here, so there is no reserve to fall back on when the disk fills
        // up.
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload upload = makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1"));
        journal.record(upload, descriptor(), firstDate);
        {
            const QString support = QFileInfo(m_path).absolutePath();
            SmallDisk disk(support, SmallDisk::used(support));
            QString refusal;
            try {
                // On a full disk recordPart throws instead of returning false; false is for an
                // upload without a row. The receipt is kept in memory all the same.
                journal.recordPart(upload, MediaUploadedPart{1, QStringLiteral("\"e1\""), 100});
            } catch (const FileSystemError& error) {
                refusal = error.message();
            }
            // In the user's words: the file names are the program's business.
            QCOMPARE(refusal, fullDiskText);
        }
        // This write carries the waiting receipt of part 1 along with part 2. Without part 1 the
        // salvageable count below would be 0, because the run of parts starts there.
        QVERIFY(journal.recordPart(upload, MediaUploadedPart{2, QStringLiteral("\"e2\""), 100}));
        MediaStreamingUploadJournal nextRun(m_path, QUuid::createUuid());
        QCOMPARE(nextRun.entriesFromPreviousLaunches().first().salvageableParts().size(), 2);
    }

    void theBegunUploadTakesOverItsIntentRow() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload begun = makeUpload(MeetingMediaKind::screen, QStringLiteral("u-9"));
        MediaMultipartUpload intent = begun;
        // An upload without an id is an intent: the row is written before the upload has begun and
        // has the other four fields already.
        intent.uploadID.clear();
        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);
        journal.record(intent, descriptor(), firstDate);
        QVERIFY(journal.load().last().isIntent());

        journal.record(begun, descriptor(), firstDate.addSecs(1));
        const QList<ActiveMediaUploadJournalEntry> rows = journal.load();
        // Two rows and not three: the begun upload put its id into the intent's row. That row
        // keeps the intent's date, though the second call gave one a second later.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.last().uploadID, QStringLiteral("u-9"));
        QCOMPARE(rows.last().createdAt, firstDate);
        QVERIFY(rows.last().matches(begun));
    }

    void temporaryFilesOfACrashedWriteAreRemoved_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        // The ending is six letters or digits after the journal's full name. The table changes one
        // thing at a time: seven characters, a file set aside and another base name all have to
        // stay.
        QTest::newRow("left by a write") << QStringLiteral("active-media-uploads.json.a1B2c3") << true;
        QTest::newRow("digits only") << QStringLiteral("active-media-uploads.json.123456") << true;
        QTest::newRow("another length") << QStringLiteral("active-media-uploads.json.a1B2c3d") << false;
        QTest::newRow("set aside") << QStringLiteral("active-media-uploads.version-2.json") << false;
        QTest::newRow("another file") << QStringLiteral("meetings.json.a1B2c3") << false;
    }

    void temporaryFilesOfACrashedWriteAreRemoved() {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        const QDir folder(QFileInfo(m_path).absolutePath());
        QVERIFY(QDir().mkpath(folder.path()));
        // Half a journal, as a write cut short would leave it. Its contents do not decide anything
        // here; the same bytes go under names that are kept.
        writeAll(folder.filePath(name), "{\"version\": 1, \"uploads\": [");
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        // Puts a good journal beside the leftover, so the last check can show that the clean-up
        // spares it.
        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);

        journal.removeStaleTemporaryFiles();
        QCOMPARE(QFile::exists(folder.filePath(name)), !removed);
        QCOMPARE(journal.load().size(), 1);
    }

    // A stream's copy on disk lives as long as a row names its meeting and
    // kind; stale copies of streams no row names go with the clean-up.
    void copiesGoWithTheLastRowOfTheirStream() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload screen = makeUpload(MeetingMediaKind::screen, QStringLiteral("u-1"));
        const MediaMultipartUpload audio = makeUpload(MeetingMediaKind::audio, QStringLiteral("u-2"));
        // A meeting no row names, so its copy is the stale one.
        const QUuid other = QUuid::createUuid();
        journal.record(screen, descriptor(), firstDate);
        journal.record(audio, descriptor(), firstDate);
        for (const auto& [meetingID, kind] :
             QList<QPair<QUuid, MeetingMediaKind>>{{screen.meetingID, MeetingMediaKind::screen},
                                                   {audio.meetingID, MeetingMediaKind::audio},
                                                   {other, MeetingMediaKind::screen}}) {
            MediaStreamingTail tail(journal.tailFolder(), meetingID, kind, 64);
            tail.append(QByteArray(100, 'x'), 1);
            // The copy is written by a task of its own, so it has to be finished before the files
            // are looked for.
            waitForTask(tail.flushed());
        }
        // The copies live in a folder right beside the journal: the parent of the tail folder is
        // the folder of m_path.
        QCOMPARE(QFileInfo(journal.tailFolder()).absolutePath(), QFileInfo(m_path).absolutePath());

        // The clean-up drops the copy without a row and keeps the screen copy, whose row is still
        // in the journal.
        journal.removeStaleTemporaryFiles();
        QVERIFY(!MediaStreamingTailReader::stored(journal.tailFolder(), other, MeetingMediaKind::screen));
        // Every file of it goes, its initialization segment's copy too.
        QCOMPARE(QDir(journal.tailFolder())
                     .entryList({other.toString(QUuid::WithoutBraces) + QLatin1Char('*')}, QDir::Files),
                 QStringList());
        QVERIFY(MediaStreamingTailReader::stored(journal.tailFolder(), screen.meetingID,
                                                 MeetingMediaKind::screen));

        // Both uploads belong to one meeting, so this shows that copies are told apart by kind
        // too: the screen copy goes while the audio copy stays.
        journal.remove({screen});
        QVERIFY(!MediaStreamingTailReader::stored(journal.tailFolder(), screen.meetingID,
                                                  MeetingMediaKind::screen));
        QVERIFY(
            MediaStreamingTailReader::stored(journal.tailFolder(), audio.meetingID, MeetingMediaKind::audio));
        journal.remove({audio});
        // With the last row the folder of the copies goes as well, not just the files in it.
        QVERIFY(!QDir(journal.tailFolder()).exists());
    }

    // Nothing the journal writes is ever readable by anyone but its owner,
    // not even for the moment between its creation and its first write.
    void everyFileIsBornPrivate() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        // With a mask of 0 a new file gets exactly the mode the program asks for; a stricter mask
        // would hide a mode that is too wide. The mask belongs to the whole process, so the guard
        // puts it back even when a check returns early.
        const mode_t before = ::umask(0);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        // Starts before the journal's first write, so that the first file is seen too. The folder
        // was made above because the watcher needs something to watch.
        CreationWatcher watcher(QFileInfo(m_path).absolutePath());
        QVERIFY(watcher.isWatching());
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload upload = makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1"));
        journal.record(upload, descriptor(), firstDate);
        for (int number = 1; number <= 20; ++number)
            journal.recordPart(upload, MediaUploadedPart{number, QStringLiteral("\"e%1\"").arg(number), 16});
        // One record and 20 receipts make 21 writes, each expected to create at least one file.
        // The check is retried because sightings may arrive after the writes return.
        QTRY_VERIFY(watcher.seen() >= 21);
        const QStringList wider = watcher.widerModes();
        QVERIFY2(wider.isEmpty(), qPrintable(wider.join(QLatin1Char('\n'))));
        QCOMPARE(fileMode(m_path), mode_t(0600));
    }

    void rowsOfThisRunAreNotFromPreviousLaunches() {
        MediaStreamingUploadJournal current(m_path, QUuid::createUuid());
        current.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);
        QVERIFY(current.entriesFromPreviousLaunches().isEmpty());

        // The same file read under a new launch id: the row now counts as left by an earlier run
        // and still carries the id of the run that wrote it.
        MediaStreamingUploadJournal nextRun(m_path, QUuid::createUuid());
        const QList<ActiveMediaUploadJournalEntry> rows = nextRun.entriesFromPreviousLaunches();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().launchID, current.launchID());
        // Listing the rows of earlier runs does not use them up; the file stays until the uploads
        // are removed.
        QCOMPARE(QFile::exists(m_path), true);
    }

    void writesRestoreOwnerOnlyPermissionsAndDropFractions() {
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(), firstDate);
        // Widens the mode by hand to 0644, owner read and write, group and others read. The next
        // write has to bring it back to 0600.
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ReadGroup));
        QCOMPARE(fileMode(m_path), mode_t(0644));

        // 09:31:05.750 comes back as 09:31:05. The fraction is cut and not rounded, which would
        // give 09:31:06.
        const QDateTime withFraction = firstDate.addMSecs(750);
        journal.record(makeUpload(MeetingMediaKind::screen, QStringLiteral("u-2")), descriptor(),
                       withFraction);
        QCOMPARE(fileMode(m_path), mode_t(0600));
        QCOMPARE(journal.load().last().createdAt, firstDate);
        // No temporary file is left beside the journal.
        QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void aFolderThatCannotBeWrittenFailsTheWrite() {
        // Permission bits do not stop root, so the write would succeed and there would be no
        // refusal to check.
        if (::geteuid() == 0)
            QSKIP("root writes anywhere");
        const QString folder = m_dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        // Read and search without write: the journal can look into the folder but cannot create a
        // file there.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        MediaStreamingUploadJournal journal(folder + QStringLiteral("/active-media-uploads.json"),
                                            QUuid::createUuid());
        QString refusal;
        try {
            // This failure is thrown, whereas record answers a full disk by returning false and
            // keeping the row in memory.
            journal.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-1")), descriptor(),
                           firstDate);
        } catch (const std::exception& error) {
            refusal = QString::fromUtf8(error.what());
        }
        // Restored before the checks, because a failing check returns from the test at once.
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(refusal.contains(QStringLiteral("Permission denied")), qPrintable(refusal));
        // The reason is given but not the place: the folder's path must not appear in the text.
        QVERIFY2(!refusal.contains(folder), qPrintable(refusal));
        // Only a full disk keeps a row in memory.
        QVERIFY(!journal.holdsUnwrittenRows(descriptor().meetingID));
    }

    // A recording may start on a disk that is already full: the rows of its
    // uploads wait in memory, are what every operation reads meanwhile (a
    // salvage beside it leaves their copies alone), and reach the disk with
    // the first write that finds room, the bytes of a kept part before the
    // receipt that needs them.
    void rowsThatFindTheDiskFullWaitInMemory() {
        const QString support = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir().mkpath(support));
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload begun = makeUpload(MeetingMediaKind::screen, QStringLiteral("u-1"));
        // The same upload as it looks before it has begun, without an id. Both are recorded below
        // while the disk is full, so the takeover of an intent row is tried in memory as well.
        MediaMultipartUpload intent = begun;
        intent.uploadID.clear();
        const MediaUploadedPart receipt{1, QStringLiteral("\"e1\""), 65536};
        const QByteArray partBytes(65536, 'p');
        // What the stream's copy held before the disk filled up.
        {
            MediaStreamingTail tail(journal.tailFolder(), begun.meetingID, MeetingMediaKind::screen, 64);
            tail.append(QByteArray(100, 'x'), 1);
            waitForTask(tail.flushed());
        }
        {
            SmallDisk disk(support, SmallDisk::used(support));
            // Asking for room on a full disk does not fail. The wish is remembered, and the
            // reserve is there once the rows have been written, as the end of the test checks.
            journal.setAsideRoom(65536);
            // false means that the row is held in memory and not on disk; nothing is thrown, so a
            // recording can start.
            QVERIFY(!journal.record(intent, descriptor(), firstDate));
            QVERIFY(journal.holdsUnwrittenRows(begun.meetingID));
            QVERIFY(!journal.record(begun, descriptor(), firstDate));
            QVERIFY(!QFile::exists(m_path));
            // load answers from memory while there is no file, and the begun upload has taken over
            // the intent's row, so there is one row and not two.
            QCOMPARE(journal.load().size(), 1);
            QVERIFY(journal.load().first().matches(begun));
            // The copy on disk of a stream named only in memory is this
            // recording's: a clean-up beside it keeps it.
            journal.removeStaleTemporaryFiles();
            QVERIFY(MediaStreamingTailReader::stored(journal.tailFolder(), begun.meetingID,
                                                     MeetingMediaKind::screen));
            // A retry on a disk that is still full reports false and keeps the rows for the next
            // attempt.
            QVERIFY(!journal.writeUnwritten());

            journal.keepPartBytes(begun, 1, partBytes);
            QCOMPARE(refusalOf([&] { journal.recordPart(begun, receipt); }), fullDiskText);
            // Bytes that did not reach the disk are not offered as kept, though the journal still
            // holds them and writes them later in this test.
            QCOMPARE(journal.keptPartBytes(begun, 1), std::nullopt);
            QVERIFY(journal.holdsUnwrittenRows(begun.meetingID));
            // A meeting whose rows went (a cancel) has nothing left to write.
            const MediaMultipartUpload other = makeUpload(MeetingMediaKind::audio, QStringLiteral("u-2"),
                                                          MediaStreamingBackend::ownR2, QUuid::createUuid());
            QVERIFY(!journal.record(other, descriptor(), firstDate));
            QVERIFY(journal.holdsUnwrittenRows(other.meetingID));
            // remove reports the full disk, since the journal could not be written, yet the row is
            // gone from memory. The next check shows that the other meeting's row still waits.
            QCOMPARE(refusalOf([&] { journal.remove({other}); }), fullDiskText);
            QVERIFY(!journal.holdsUnwrittenRows(other.meetingID));
            QVERIFY(journal.holdsUnwrittenRows(begun.meetingID));
        }
        // The room comes back between the part's bytes and the rows: the
        // bytes follow the rows at once.
        int partWrites = 0;
        // Refuses the first write that ends at byte 65536, the length of the part, with a full
        // disk error. Other writes fail the first comparison and pass without being counted, so
        // partWrites ends at 2: one attempt refused, one let through.
        DiskWrite::setGate(
            [&](int, qint64 end) { return end == partBytes.size() && partWrites++ == 0 ? ENOSPC : 0; });
        // The gate is set for the whole program and refers to local variables here, so it has to
        // be taken out before they go. The guard is declared after them and therefore runs first.
        const auto ungated = qScopeGuard([] { DiskWrite::setGate({}); });
        QVERIFY(journal.writeUnwritten());
        QCOMPARE(partWrites, 2);
        QVERIFY(!journal.holdsUnwrittenRows(begun.meetingID));
        MediaStreamingUploadJournal nextRun(m_path, QUuid::createUuid());
        const QList<ActiveMediaUploadJournalEntry> rows = nextRun.entriesFromPreviousLaunches();
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows.first().matches(begun));
        // The receipt whose recordPart was refused above is now in the file, read by a journal
        // that never held it in memory.
        QCOMPARE(rows.first().salvageableParts(), QList<MediaUploadedPart>{receipt});
        QCOMPARE(journal.keptPartBytes(begun, 1), std::optional<QByteArray>(partBytes));
        QVERIFY(QFileInfo(journal.reserveFilePath()).size() >= 65536 + 1024 * 1024);
        QVERIFY(MediaStreamingTailReader::stored(journal.tailFolder(), begun.meetingID,
                                                 MeetingMediaKind::screen));
    }

    // A link in the place of a file the journal keeps (the journal, its
    // reserve, a kept part) may lead to a file of the user's: it is never
    // read as the program's, never written, and the program's own file
    // takes the name; the user's file stays as it was, byte for byte.
    void linksInPlaceOfItsFilesAreNeverFollowed_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("symbolic");
        for (const char* file : {"journal", "reserve", "kept part"}) {
            // Three files times two sorts of link give six rows, named like "reserve, hard link".
            QTest::addRow("%s, hard link", file) << QString::fromLatin1(file) << false;
            QTest::addRow("%s, symbolic link", file) << QString::fromLatin1(file) << true;
        }
    }

    void linksInPlaceOfItsFilesAreNeverFollowed() {
        QFETCH(QString, file);
        QFETCH(bool, symbolic);
        const QString support = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir().mkpath(support));
        MediaStreamingUploadJournal journal(m_path, QUuid::createUuid());
        const MediaMultipartUpload upload = makeUpload(MeetingMediaKind::screen, QStringLiteral("u-1"));
        const QString usersFile = m_dir.filePath(QStringLiteral("users.json"));
        // This path lies outside the folder init clears, so the file of the previous data row may
        // still be there. Writing without removing it could reuse an old inode or link.
        QFile::remove(usersFile);
        QString linked;
        QByteArray users;
        if (file == QLatin1String("journal")) {
            linked = m_path;
            // Even a file that reads as a journal is not taken for ours.
            MediaStreamingUploadJournal elsewhere(usersFile, QUuid::createUuid());
            elsewhere.record(makeUpload(MeetingMediaKind::audio, QStringLiteral("u-users")), descriptor(),
                             firstDate);
            users = readAll(elsewhere.filePath());
        } else if (file == QLatin1String("reserve")) {
            linked = journal.reserveFilePath();
            users = QByteArray(1000, 'u');
        } else {
            // Keeps a real part first to learn the name the journal gives it, then removes that
            // file so that the link can take exactly this name.
            journal.keepPartBytes(upload, 1, QByteArray(10, 'k'));
            linked = QDir(journal.partFolder())
                         .filePath(QDir(journal.partFolder()).entryList(QDir::Files).constFirst());
            QVERIFY(QFile::remove(linked));
            users = QByteArray(65536, 'u');
        }
        writeAll(usersFile, users);
        // QFile::link makes the symbolic link and the system call the hard one. Both names lie
        // under the same temporary directory, as a hard link cannot cross file systems.
        QVERIFY(symbolic ? QFile::link(usersFile, linked)
                         : ::link(QFile::encodeName(usersFile).constData(),
                                  QFile::encodeName(linked).constData()) == 0);

        if (file == QLatin1String("journal")) {
            const QRegularExpression unread(QRegularExpression::escape(m_path) + ".* a (link|file with)");
            QTest::ignoreMessage(QtWarningMsg, unread);
            QVERIFY(journal.entriesFromPreviousLaunches().isEmpty());
            // record reads the linked file once more before it writes, so the warning is expected
            // a second time. After that the name belongs to a regular file and load is silent.
            QTest::ignoreMessage(QtWarningMsg, unread);
            QVERIFY(journal.record(upload, descriptor(), firstDate));
            QCOMPARE(journal.load().size(), 1);
        } else if (file == QLatin1String("reserve")) {
            journal.setAsideRoom(65536);
            // The size is read through the name in place of the link: 1114112 bytes at least,
            // against the 1000 of the user's file.
            QVERIFY(QFileInfo(linked).size() >= 65536 + 1024 * 1024);
        } else {
            // Bytes through a link are none of ours, and never sent.
            QCOMPARE(journal.keptPartBytes(upload, 1), std::nullopt);
            journal.keepPartBytes(upload, 1, QByteArray(100, 'k'));
            QCOMPARE(journal.keptPartBytes(upload, 1), std::optional<QByteArray>(QByteArray(100, 'k')));
        }
        // Three checks together: the name is now a regular file with one link, it is not the
        // user's inode, and the user's bytes are unchanged. A write through a hard link would fail
        // all three.
        QVERIFY(ownFile(linked));
        QVERIFY(!sameFile(linked, usersFile));
        QCOMPARE(readAll(usersFile), users);
    }

    void defaultFileIsInTheSupportFolder() {
        QVERIFY(MediaStreamingUploadJournal::defaultFilePath().endsWith(
            QStringLiteral("/active-media-uploads.json")));
        // Two calls have to give the same id, or rows of this run would look like those of an
        // earlier one. The shared journal uses that id too. Nothing is recorded here, because the
        // shared journal is not on m_path.
        QCOMPARE(MediaStreamingUploadJournal::currentLaunchID(),
                 MediaStreamingUploadJournal::currentLaunchID());
        QCOMPARE(MediaStreamingUploadJournal::shared().launchID(),
                 MediaStreamingUploadJournal::currentLaunchID());
    }
};

// The moc output is included after the class because a class with Q_OBJECT declared in a source
// file needs its generated code in the same unit.
MURLANE_TEST_GUILESS_MAIN(tst_MediaStreamingUploadJournal)
#include "tst_MediaStreamingUploadJournal.moc"
