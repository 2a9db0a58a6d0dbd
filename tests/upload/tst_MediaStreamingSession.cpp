/*
 * Drives MediaStreamingSession from start to finish or cancel against two loopback servers, an S3
 * server for the user's own R2 bucket and a double of the managed cloud, and compares what the
 * session reports with what the server received and what the journal and the disk hold. The
 * segments appended are cut into parts by one worker, which sends them one after another; part
 * sizes are mostly 16 bytes so that the counts can be worked out by hand. The tests share the HTTP
 * client, the S3 server and one folder, while init() renews the managed double, the journal, the
 * descriptor and the snapshot list before each test. Receipts, snapshots and writes to the copy on
 * disk arrive after the call that caused them, so checks on them poll, flush the tail or drain the
 * session first.
 */
#include "ClosedPort.h"
#include "FileSizeLimit.h"
#include "ManagedMediaDouble.h"
#include "S3TestServer.h"
#include "SmallDisk.h"
#include "WaitForTask.h"

#include "StorageNames.h"
#include "SuiteMain.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "core/HttpClient.h"
#include "upload/MediaStreamingSession.h"
#include "upload/MediaStreamingTailReader.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>
#include <QUrlQuery>

using namespace murlane;

namespace {

constexpr qint64 mebibyte = 1048576;
// Equals 5 * mebibyte. S3 takes no smaller part than this except as the last one of an upload,
// which makes it a realistic part size beside the 16 bytes used elsewhere.
constexpr qint64 fiveMiB = 5242880;

// The meeting ID is random, so two calls describe two different meetings with different object
// keys. A test that works out a key itself must keep one descriptor and pass that same one to the
// session.
MediaStreamingMeetingDescriptor makeDescriptor() {
    return {QUuid::createUuid(), QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC), QStringLiteral("Zoom"),
            QStringLiteral("Weekly sync")};
}

// One repeated character per chunk: with different letters for neighbouring chunks, a swapped or
// lost one shows up when the whole stream is compared.
QByteArray chunk(qint64 size, char fill) {
    return QByteArray(qsizetype(size), fill);
}

// Runs the task to its end, drops its result and turns a MediaStreamingError into its message.
// Other exception types are not caught here and leave the test as unexpected ones. The task is
// moved in, so it cannot be awaited again afterwards.
template <typename T> QString failureOf(QCoro::Task<T>&& task) {
    try {
        waitForTask(std::move(task));
    } catch (const MediaStreamingError& error) {
        return error.message();
    }
    // A visible marker instead of an empty string, so an error whose message is empty can still be
    // told from success.
    return QStringLiteral("<no error>");
}

// The same for calls that throw directly instead of through a task. append() is such a call: it
// refuses a chunk before it returns.
QString failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const MediaStreamingError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// Waits with the event loop running, unlike a sleep. Queued snapshots, timers and network replies
// are therefore delivered during the wait, which is what the callers need when they check that
// nothing more arrives.
void spin(int milliseconds) {
    QTest::qWait(milliseconds);
}

} // namespace

// Qt Test calls the private slots in the order they are declared, with init() before each of them
// and before each row of a data-driven one. Functions ending in _data supply those rows. The
// helpers above the slots build the transports and journals that the tests combine.
class tst_MediaStreamingSession : public QObject {
    Q_OBJECT

private:
    // One server for the whole suite, started in initTestCase(); init() resets it, which clears
    // uploads, requests and faults left by the test before.
    S3TestServer m_s3;
    std::unique_ptr<ManagedMediaDouble> m_managed;
    // Transports receive its address, not a copy, so it has to outlive the transports and sessions
    // built on it. Being a member of the test object gives it that lifetime.
    HttpClient m_http;
    // Home of the default journal and of the copies beside it. init() removes the journal file but
    // not the copies, so files of earlier meetings can still lie here; several tests look for
    // files by their own meeting ID for that reason.
    QTemporaryDir m_dir;
    std::unique_ptr<MediaStreamingUploadJournal> m_journal;
    // A session that a test left streaming may still write a receipt to its
    // journal after the test, so no journal goes before the suite ends.
    std::vector<std::unique_ptr<MediaStreamingUploadJournal>> m_retiredJournals;
    // Filled by the handler that start() installs. Snapshots come through the event loop, after
    // the call that caused them has returned, so a test must wait before it reads one.
    QList<MediaStreamingProgress> m_snapshots;
    // Renewed in init(). It counts only where a test passes it on: start() makes a different
    // descriptor by default, and keys or file names computed from this one would then match
    // nothing.
    MediaStreamingMeetingDescriptor m_descriptor;
    // A folder whose copies on disk can never be made.
    std::unique_ptr<QTemporaryDir> m_blocked;

    // A journal beside which nothing can keep a copy of a stream: where its
    // copies would go, a file stands.
    void useJournalWithoutCopies() {
        m_blocked = std::make_unique<QTemporaryDir>();
        // The name is that of the folder for copies beside the journal. With a plain file there,
        // no folder of that name can be created, so the tail fails on its own while the journal
        // file next to it can still be written.
        QFile blocker(m_blocked->filePath(QStringLiteral("active-media-tails")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // Retired before the member is assigned again. A plain assignment would destroy the old
        // journal, and a session still holds the raw pointer it was given.
        m_retiredJournals.push_back(std::move(m_journal));
        m_journal = std::make_unique<MediaStreamingUploadJournal>(
            m_blocked->filePath(QStringLiteral("active-media-uploads.json")), QUuid::createUuid());
    }

    // A journal in a folder of its own, which a test can put on a small disk.
    void useJournalIn(const QTemporaryDir& folder) {
        // Same order as above: the old journal moves to the retired list first, so a session that
        // is still running never writes through a dangling pointer.
        m_retiredJournals.push_back(std::move(m_journal));
        m_journal = std::make_unique<MediaStreamingUploadJournal>(
            folder.filePath(QStringLiteral("active-media-uploads.json")), QUuid::createUuid());
    }

    // Builds path and credentials for the local S3 server. The port is known only once m_s3 has
    // started, so this must not run before initTestCase().
    R2RequestSigner signer() const {
        return R2RequestSigner(accountID, QLatin1String(S3TestServer::bucket),
                               QLatin1String(S3TestServer::accessKeyID),
                               QLatin1String(S3TestServer::secretAccessKey),
                               R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
    }
    // A new transport for each call, though all of them share m_http and the same bucket. State
    // that survives from one transport to the next is therefore the server's, not the transport's.
    std::shared_ptr<MediaStreamingTransport> ownR2() {
        return std::make_shared<OwnR2MediaStreamingTransport>(signer(), TransportEnvironment{&m_http});
    }
    // The user's bucket at a port that nothing listens on any more; none
    // when no port could be found.
    std::shared_ptr<MediaStreamingTransport> unreachableR2() {
        // A request to this port is refused by the system and never gets an HTTP answer. That is
        // the case to tell apart from a server fault, where a status does come back.
        const quint16 port = closedLoopbackPort();
        if (port == 0)
            return nullptr;
        // Account, bucket and keys equal those in signer(), so object keys and the storage scope
        // stay the same and the port is the sole difference.
        const R2RequestSigner unreachable(
            accountID, QLatin1String(S3TestServer::bucket), QLatin1String(S3TestServer::accessKeyID),
            QLatin1String(S3TestServer::secretAccessKey),
            R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), port});
        return std::make_shared<OwnR2MediaStreamingTransport>(unreachable, TransportEnvironment{&m_http});
    }
    // Takes the address of the double that exists now. init() replaces the double, so a transport
    // made here is of use in the current test only.
    std::shared_ptr<MediaStreamingTransport> managed() {
        return std::make_shared<ManagedMediaStreamingTransport>(
            m_managed->baseUrl(), QStringLiteral("session-token"), TransportEnvironment{&m_http});
    }

    // Mind the order of the numbers: this helper takes part size, limit, window, while
    // MediaStreamingSession::start takes limit, window, part size. All three are qint64, so a
    // swapped pair compiles without a word.
    std::shared_ptr<MediaStreamingSession>
    start(std::shared_ptr<MediaStreamingTransport> transport, QList<MeetingMediaKind> kinds, qint64 partSize,
          qint64 limit, qint64 window = 32, MediaStreamingMeetingDescriptor descriptor = makeDescriptor()) {
        // waitForTask rethrows, so a refused start leaves the test as an exception. Tests that
        // expect a refusal call MediaStreamingSession::start themselves and hand the task to
        // failureOf.
        return waitForTask(MediaStreamingSession::start(
            descriptor, kinds, std::move(transport), limit, window, partSize,
            [this](const MediaStreamingProgress& snapshot) { m_snapshots.append(snapshot); },
            m_journal.get()));
    }

    // Returns once the full parts are through. A remainder smaller than a part stays buffered
    // until finish(): of 40 bytes in parts of 16, two parts go out and 8 bytes wait. If the
    // session has failed, the wait throws its message.
    void drain(const std::shared_ptr<MediaStreamingSession>& session) {
        waitForTask(session->waitUntilDrained());
    }

private Q_SLOTS:
    void initTestCase() {
        // A failed check in initTestCase() makes Qt Test skip the remaining test functions, so the
        // server's own error text is printed here instead of a series of follow-on failures.
        QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText()));
        QVERIFY(m_dir.isValid());
    }

    // Runs before each data row too, so rows of a table do not see one another's requests, faults
    // or journal entries.
    void init() {
        m_descriptor = makeDescriptor();
        m_s3.reset();
        m_s3.configure(1);
        // A new double instead of a reset one: its log, failing steps, delays and uploads all
        // begin empty. It must listen before managed() asks for its address.
        m_managed = std::make_unique<ManagedMediaDouble>();
        QVERIFY(m_managed->listen());
        // Removed before the new journal is made on the same path. Otherwise load() would still
        // return rows of the previous test, and the checks on the number of rows would be off.
        QFile::remove(m_dir.filePath(QStringLiteral("active-media-uploads.json")));
        // Empty before the first test. Later it holds the previous test's journal, or one that a
        // test put in its place, and that goes to the retired list.
        if (m_journal)
            m_retiredJournals.push_back(std::move(m_journal));
        m_journal = std::make_unique<MediaStreamingUploadJournal>(
            m_dir.filePath(QStringLiteral("active-media-uploads.json")), QUuid::createUuid());
        m_snapshots.clear();
    }

    // Screen is asked for twice. The session drops the repeat and keeps the order of first
    // appearance, so three kinds give two uploads and two rows, screen before audio.
    void startBeginsOneJournalledUploadPerKind() {
        auto session = start(
            ownR2(), {MeetingMediaKind::screen, MeetingMediaKind::audio, MeetingMediaKind::screen}, 16, 64);
        QCOMPARE(session->state(), MediaStreamingState::streaming());
        // The recorded requests, not the session's own view, show that the repeated kind caused no
        // third create.
        const QJsonArray creates = m_s3.requests(QStringLiteral("create"));
        QCOMPARE(creates.size(), 2);
        QVERIFY(creates.at(0)
                    .toObject()
                    .value(QLatin1StringView("key"))
                    .toString()
                    .endsWith(QLatin1String("/recording.mp4")));
        QVERIFY(creates.at(1)
                    .toObject()
                    .value(QLatin1StringView("key"))
                    .toString()
                    .endsWith(QLatin1String("/audio.m4a")));
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).kind, QStringLiteral("screen"));
        QCOMPARE(rows.at(1).kind, QStringLiteral("audio"));
        // The title travels from the descriptor into the row, so a later launch can name the call
        // without the session that recorded it.
        QCOMPARE(rows.at(0).callTitle, std::optional<QString>(QStringLiteral("Weekly sync")));

        // The first snapshot is delivered after start() has returned, hence the wait; the size of
        // exactly 1 also says that two uploads do not make two snapshots.
        QTRY_COMPARE(m_snapshots.size(), 1);
        // Fields not set here keep their defaults, so the comparison also covers that nothing is
        // accepted, pending, uploaded or told as a notice yet. The 64 is the limit passed to
        // start().
        MediaStreamingProgress first;
        first.maximumPendingBytes = 64;
        first.state = MediaStreamingState::streaming();
        first.keepsLocalCopy = true;
        QCOMPARE(m_snapshots.first(), first);
    }

    // The test uses a part size of 16, which gives the limits their meaning: 15 is one byte short
    // of a part, 16 just holds one. An empty message marks the row in which the start must
    // succeed.
    void startValidatesBeforeAnyRequest_data() {
        QTest::addColumn<QList<MeetingMediaKind>>("kinds");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("window");
        QTest::addColumn<QString>("message");
        const QList<MeetingMediaKind> audio{MeetingMediaKind::audio};
        QTest::newRow("no kinds")
            << QList<MeetingMediaKind>() << qint64(16) << qint64(32)
            << QStringLiteral("Choose at least one recording stream before starting cloud upload.");
        QTest::newRow("limit below part")
            << audio << qint64(15) << qint64(32)
            << QStringLiteral("The upload safety limit must hold at least one multipart part.");
        QTest::newRow("window zero") << audio << qint64(16) << qint64(0)
                                     << QStringLiteral(
                                            "The upload reorder window must be greater than zero.");
        // Both values at their smallest: a limit of one part and a window of 1 are accepted.
        QTest::newRow("limit equal to part") << audio << qint64(16) << qint64(1) << QString();
    }

    void startValidatesBeforeAnyRequest() {
        QFETCH(QList<MeetingMediaKind>, kinds);
        QFETCH(qint64, limit);
        QFETCH(qint64, window);
        QFETCH(QString, message);
        // Called directly, since start() would let the refusal escape, and with an empty handler:
        // a session has to work without anyone listening to its progress.
        auto task = MediaStreamingSession::start(makeDescriptor(), kinds, ownR2(), limit, window, 16, {},
                                                 m_journal.get());
        // The accepted row ends here. It does send requests, so the check for none at the end
        // applies to the refused rows alone.
        if (message.isEmpty()) {
            QVERIFY(waitForTask(std::move(task)));
            return;
        }
        QCOMPARE(failureOf(std::move(task)), message);
        // No request of any kind was recorded, so the refusal came before the network and left
        // nothing on the server to clean up.
        QCOMPARE(m_s3.requests().size(), 0);
    }

    // Uploads are opened one after another in the order of the kinds. When the second is refused,
    // the first is already open and has to be aborted, or it would stay at the server with nobody
    // to finish it.
    void failedBeginRollsBackEarlierUploads() {
        const MediaStreamingMeetingDescriptor descriptor = makeDescriptor();
        // The fault is bound to the audio key, so the create for screen, which comes first,
        // passes. The key can be computed beforehand because the descriptor is kept in a local
        // variable.
        m_s3.addFault(QStringLiteral("create"),
                      QJsonObject{{QStringLiteral("status"), 403},
                                  {QStringLiteral("code"), QStringLiteral("AccessDenied")},
                                  {QStringLiteral("message"), QStringLiteral("No audio for you")}},
                      OwnR2MediaStreamingTransport::objectKey(descriptor.meetingID, MeetingMediaKind::audio));
        auto task =
            MediaStreamingSession::start(descriptor, {MeetingMediaKind::screen, MeetingMediaKind::audio},
                                         ownR2(), 64, 32, 16, {}, m_journal.get());
        // R2's refusal reaches the user by its code, with what to fix.
        QVERIFY(failureOf(std::move(task)).contains(QStringLiteral("AccessDenied")));
        QCOMPARE(m_s3.openUploads().size(), 0);
        // One abort for two kinds: it belongs to screen. Audio never got an upload, so there is
        // nothing to abort for it, and its row goes without a request.
        QCOMPARE(m_s3.requests(QStringLiteral("abort")).size(), 1);
        QVERIFY(m_journal->load().isEmpty());

        // Murlane Cloud: the meeting that was registered is discarded again.
        m_managed->failStep(QStringLiteral("create"), 403);
        auto managedTask = MediaStreamingSession::start(descriptor, {MeetingMediaKind::audio}, managed(), 64,
                                                        32, 16, {}, m_journal.get());
        QCOMPARE(failureOf(std::move(managedTask)), QStringLiteral("Request failed (403): create refused"));
        // The single DELETE in the log is the discard of the meeting. Nothing had been opened for
        // audio, so the meeting itself is what had to be taken back.
        QCOMPARE(m_managed->log(QStringLiteral("DELETE")).size(), 1);
    }

    // An empty fault object stands for a server that cannot be reached. uploadsLeft is 0 in both
    // rows, because a refused create opens nothing and a closed port has no server behind it.
    void theRowIsWrittenBeforeTheBegin_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("rowsLeft");
        QTest::addColumn<int>("uploadsLeft");
        // R2 answered and opened nothing: nothing is left to settle.
        QTest::newRow("begin refused") << QJsonObject{{QStringLiteral("status"), 403}} << 0 << 0;
        // No answer: the upload may exist all the same, so the row written before
        // the request stays and names the meeting and kind for the recovery.
        QTest::newRow("no answer") << QJsonObject() << 1 << 0;
    }

    void theRowIsWrittenBeforeTheBegin() {
        QFETCH(QJsonObject, fault);
        QFETCH(int, rowsLeft);
        QFETCH(int, uploadsLeft);
        const MediaStreamingMeetingDescriptor descriptor = makeDescriptor();
        // Computed before the start, so that the row found later can be compared with the key the
        // request would have used.
        const QString key =
            OwnR2MediaStreamingTransport::objectKey(descriptor.meetingID, MeetingMediaKind::audio);
        std::shared_ptr<MediaStreamingTransport> transport = ownR2();
        // Chooses between two kinds of failure: no connection at all, or a server that answers
        // with the fault's status. unreachableR2() may return null, hence the check before use.
        if (fault.isEmpty()) {
            transport = unreachableR2();
            QVERIFY(transport);
        } else {
            m_s3.addFault(QStringLiteral("create"), fault, key);
        }
        auto task = MediaStreamingSession::start(descriptor, {MeetingMediaKind::audio}, transport, 64, 32, 16,
                                                 {}, m_journal.get());
        QVERIFY(failureOf(std::move(task)) != QStringLiteral("<no error>"));
        QCOMPARE(m_s3.openUploads().size(), uploadsLeft);
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), rowsLeft);
        if (rowsLeft > 0) {
            // An intent is a row without a begun upload. It must still carry object key, meeting
            // and scope, as these are what is left to look the upload up by once the session is
            // gone.
            QVERIFY(rows.first().isIntent());
            QCOMPARE(rows.first().objectKey, key);
            QCOMPARE(rows.first().meetingID, descriptor.meetingID);
            QCOMPARE(rows.first().storageScope,
                     QStringLiteral("r2://") + accountID + QStringLiteral("/media"));
        }
    }

    // 40 bytes in parts of 16 give two full parts and a remainder of 8, so two receipts are due
    // before the finish and the third part is sent only by it.
    void everyAcknowledgedPartLeavesAReceipt() {
        auto session = start(ownR2(), {MeetingMediaKind::screen}, 16, 1024);
        session->append(chunk(40, 's'), MeetingMediaKind::screen, 0);
        drain(session);
        // The last receipt is written while the worker goes on; it follows shortly.
        auto receipts = [this] {
            // Reads the journal file again on each poll. With any number of rows but one the list
            // is empty, so the wait below goes on instead of reading a row that is not there.
            const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
            return rows.size() == 1 ? rows.first().salvageableParts() : QList<MediaUploadedPart>();
        };
        QTRY_COMPARE(receipts().size(), 2);
        // The receipts on disk must match the session's own list in number, order and content:
        // recovery completes an upload from the journal alone.
        QCOMPARE(receipts(), session->tracks().at(MeetingMediaKind::screen).uploadedParts);
        for (const MediaUploadedPart& receipt : receipts())
            QCOMPARE(receipt.size, 16);
        // Sends the remaining 8 bytes, completes the upload and drops the row, which has no more
        // use once the object is stored.
        waitForTask(session->finish());
        QVERIFY(m_journal->load().isEmpty());
    }

    // Every segment goes to the stream's copy on disk; a part's bytes leave
    // it once the part's receipt is journalled, so the copy holds the unsent
    // end of the stream, and nothing once the stream is complete.
    void theCopyOnDiskHoldsTheUnsentEnd() {
        // Five segments of 10 bytes make 50. With parts of 16, three parts end at 16, 32 and 48,
        // and 2 bytes are left for a fourth. Segments and parts do not line up, which is the case
        // of interest here.
        auto session = start(ownR2(), {MeetingMediaKind::screen}, 16, 1024, 32, m_descriptor);
        QByteArray stream;
        for (int i = 0; i < 5; ++i) {
            const QByteArray bytes = chunk(10, char('a' + i));
            session->append(bytes, MeetingMediaKind::screen, i);
            stream += bytes;
        }
        drain(session);
        // Three parts of 16 sent; their receipts let their bytes go, but for
        // the part in which the last whole segment they hold ends (at 40).
        QTRY_COMPARE(m_journal->load().first().uploadedParts.size(), 3);
        const QString folder = m_journal->tailFolder();
        const QString prefix =
            m_descriptor.meetingID.toString(QUuid::WithoutBraces) + QStringLiteral("-screen-");
        // Part 3 holds bytes 32 to 47 and part 4 begins at 48. The files are polled because each
        // is removed only after the matching receipt has been journalled.
        QTRY_COMPARE(QDir(folder).entryList({prefix + QStringLiteral("*.part")}, QDir::Files),
                     (QStringList{prefix + QStringLiteral("3.part"), prefix + QStringLiteral("4.part")}));
        const auto stored =
            MediaStreamingTailReader::stored(folder, m_descriptor.meetingID, MeetingMediaKind::screen);
        QVERIFY(stored);
        // The end counts from the start of the stream, not from the first byte still on disk: it
        // is 50 although parts 1 and 2 are gone.
        QCOMPARE(stored->end, stream.size());
        // Part 4 starts at (4 - 1) * 16 = 48, and the stream ends at 50, so the read gives the
        // last 2 bytes and not a full part.
        QCOMPARE(*MediaStreamingTailReader::readPart(folder, m_descriptor.meetingID, MeetingMediaKind::screen,
                                                     16, 4, stored->end),
                 stream.mid(48));
        // Saved bytes count what was ever written to the copy, so removing sent parts does not
        // lower the figure.
        QCOMPARE(session->progress().savedBytes, stream.size());
        QVERIFY(session->progress().keepsLocalCopy);

        waitForTask(session->finish());
        QVERIFY(!MediaStreamingTailReader::stored(folder, m_descriptor.meetingID, MeetingMediaKind::screen));
        // Not just the part files go: the folder is removed as well once nothing is left in it.
        // This can lag behind the finish, hence the polling.
        QTRY_VERIFY(!QDir(folder).exists());
        bool ok = false;
        // Reads the object back with rclone instead of the project's own client, so a mistake made
        // equally in writing and reading could not hide.
        QCOMPARE(m_s3.readWithRclone(OwnR2MediaStreamingTransport::objectKey(m_descriptor.meetingID,
                                                                             MeetingMediaKind::screen),
                                     &ok),
                 stream);
        QVERIFY(ok);
    }

    // A cloud that does not answer at the start does not keep the call from
    // being recorded: both streams go on disk alone, the backend is asked no
    // more, and the finish opens their uploads and sends them from disk.
    void unreachableAtTheStartSendsFromDiskAtTheFinish() {
        // The fault hits the first create, the one for screen. With Unreachable::keepLocally a 503
        // counts as a cloud that is away, so the start succeeds instead of rolling back.
        m_s3.addFault(
            QStringLiteral("create"), QJsonObject{{QStringLiteral("status"), 503}},
            OwnR2MediaStreamingTransport::objectKey(m_descriptor.meetingID, MeetingMediaKind::screen));
        auto task = MediaStreamingSession::start(
            m_descriptor, {MeetingMediaKind::screen, MeetingMediaKind::audio}, ownR2(), 64, 32, 16,
            [this](const MediaStreamingProgress& snapshot) { m_snapshots.append(snapshot); }, m_journal.get(),
            MediaStreamingSession::Unreachable::keepLocally);
        const std::shared_ptr<MediaStreamingSession> session = waitForTask(std::move(task));
        QCOMPARE(session->state(), MediaStreamingState::streaming());
        // One create, not two: after screen failed, audio was not tried. Both tracks are marked as
        // kept locally all the same.
        QCOMPARE(m_s3.requests(QStringLiteral("create")).size(), 1);
        QVERIFY(session->tracks().at(MeetingMediaKind::screen).keptLocally);
        QVERIFY(session->tracks().at(MeetingMediaKind::audio).keptLocally);
        QVERIFY(session->progress().notice.has_value());
        // No upload exists yet, so the rows are intents. They let a later launch find the copies
        // if the program ends before the finish.
        for (const ActiveMediaUploadJournalEntry& row : m_journal->load())
            QVERIFY(row.isIntent());

        std::map<MeetingMediaKind, QByteArray> streams;
        // Six segments of 30 bytes give 180 per stream and 360 together, against a limit of 64
        // bytes in memory.
        for (int i = 0; i < 6; ++i) {
            for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
                // Far beyond the limit of what memory may hold: the disk holds it.
                const QByteArray bytes = chunk(30, char((kind == MeetingMediaKind::screen ? 'A' : 'a') + i));
                // Pending counts bytes held in memory. It stays 0 because a stream kept locally
                // lives on disk alone, so the limit cannot be reached however long the call lasts.
                QCOMPARE(session->append(bytes, kind, i).pendingBytes, 0);
                streams[kind] += bytes;
            }
        }
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 0);

        const MediaStreamingResult result = waitForTask(session->finish());
        QCOMPARE(result.media.size(), 2);
        for (const MediaStreamingMediaResult& media : result.media) {
            // 180 bytes in parts of 16 make eleven full parts, 176 bytes, and a twelfth with the
            // last 4.
            QCOMPARE(media.byteCount, 180);
            QCOMPARE(media.partCount, 12);
            bool ok = false;
            QCOMPARE(m_s3.readWithRclone(media.objectKey, &ok), streams[media.kind]);
            QVERIFY(ok);
        }
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(m_s3.openUploads().isEmpty());
        // The failure message lists what is still in the folder, hidden and system entries
        // included, because a leftover of that sort also keeps it from being removed.
        QVERIFY2(
            !QDir(m_journal->tailFolder()).exists(),
            qPrintable(QDir(m_journal->tailFolder()).entryList(QDir::AllEntries | QDir::System).join(' ')));
    }

    // With no cloud at all, the whole call stays on disk with its rows, for
    // the next launch or a retry to send; nothing is aborted or thrown away.
    void aCallWithoutAnyCloudIsKeptWholeOnDisk() {
        // With nothing listening, the create gets no answer at the start and none at the finish
        // either, in contrast to the test above, where the server is back by then.
        const std::shared_ptr<MediaStreamingTransport> transport = unreachableR2();
        QVERIFY(transport);
        auto task =
            MediaStreamingSession::start(m_descriptor, {MeetingMediaKind::screen}, transport, 64, 32, 16, {},
                                         m_journal.get(), MediaStreamingSession::Unreachable::keepLocally);
        const std::shared_ptr<MediaStreamingSession> session = waitForTask(std::move(task));
        QByteArray stream;
        for (int i = 0; i < 4; ++i) {
            // stream.right(25) on the next line is exactly the chunk added here. Four of them make
            // 100 bytes.
            stream += chunk(25, char('k' + i));
            session->append(stream.right(25), MeetingMediaKind::screen, i);
        }
        // The finish has to fail, since nothing was stored, but a failed finish must not clean up.
        // The checks that follow show the row and the copy still in place.
        const QString message = failureOf(session->finish());
        QVERIFY(message != QStringLiteral("<no error>"));
        QVERIFY(session->keepsUnsentMediaLocally());
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows.first().isIntent());
        const auto stored = MediaStreamingTailReader::stored(m_journal->tailFolder(), m_descriptor.meetingID,
                                                             MeetingMediaKind::screen);
        QVERIFY(stored);
        QCOMPARE(stored->end, stream.size());
        QByteArray read;
        // 100 bytes are six parts of 16, which is 96, and a seventh with 4. Reading them in order
        // must give back the stream without a gap.
        for (int number = 1; number <= 7; ++number)
            read += *MediaStreamingTailReader::readPart(m_journal->tailFolder(), m_descriptor.meetingID,
                                                        MeetingMediaKind::screen, 16, number, stored->end);
        QCOMPARE(read, stream);
        // A refused start still fails: a cloud that answers "no" is not a cloud that is away.
        m_s3.addFault(QStringLiteral("create"), QJsonObject{{QStringLiteral("status"), 403}});
        auto refused =
            MediaStreamingSession::start(makeDescriptor(), {MeetingMediaKind::audio}, ownR2(), 64, 32, 16, {},
                                         m_journal.get(), MediaStreamingSession::Unreachable::keepLocally);
        QVERIFY(failureOf(std::move(refused)) != QStringLiteral("<no error>"));
    }

    // With the cloud out of reach, a disk that fills up leaves nothing to
    // keep the rest of the call: the session fails with both reasons, and
    // what reached the disk stays there, with its row, for a later send.
    void aFullDiskWithoutTheCloudEndsTheCallKeepingTheCopy() {
        const std::shared_ptr<MediaStreamingTransport> transport = unreachableR2();
        QVERIFY(transport);
        // The memory limit of 1 MiB is far above what is appended, so a failure here comes from
        // the disk and not from backpressure.
        auto task = MediaStreamingSession::start(m_descriptor, {MeetingMediaKind::screen}, transport, 1 << 20,
                                                 32, 8192, {}, m_journal.get(),
                                                 MediaStreamingSession::Unreachable::keepLocally);
        const std::shared_ptr<MediaStreamingSession> session = waitForTask(std::move(task));
        session->append(chunk(2048, 'a'), MeetingMediaKind::screen, 0);
        session->append(chunk(2048, 'b'), MeetingMediaKind::screen, 1);
        // Both segments, 4096 bytes together, must be on disk before files are limited. Otherwise
        // the point at which the disk gives out would depend on timing.
        waitForTask(session->tracks().at(MeetingMediaKind::screen).tail->flushed());
        {
            // The third segment would bring the part's file to 8192 bytes, beyond the 6000
            // allowed, so it cannot be written whole. The block keeps the limit away from the
            // checks that follow.
            FileSizeLimit limit(6000);
            session->append(chunk(4096, 'c'), MeetingMediaKind::screen, 2);
            QTRY_VERIFY_WITH_TIMEOUT(session->state().is(MediaStreamingState::Phase::failed), 30000);
        }
        const QString message = session->state().message();
        QVERIFY2(message.contains(QStringLiteral("copy of this call")) &&
                     message.contains(QStringLiteral("Cloud storage cannot be reached either")),
                 qPrintable(message));
        // A failed session answers later appends with the failure it already has, so the caller
        // keeps seeing the cause and not a follow-on error.
        QCOMPARE(failureOf([&] { session->append(chunk(1, 'd'), MeetingMediaKind::screen, 3); }), message);
        QVERIFY(session->keepsUnsentMediaLocally());
        QCOMPARE(m_journal->load().size(), 1);
        const auto stored = MediaStreamingTailReader::stored(m_journal->tailFolder(), m_descriptor.meetingID,
                                                             MeetingMediaKind::screen);
        QVERIFY(stored);
        // The file may hold some bytes of the third segment, but a segment counts only when it is
        // whole. The copy therefore ends at 2 * 2048 = 4096, with two segments.
        QCOMPARE(stored->end, 4096);
        QCOMPARE(stored->segments, 2);
    }

    // With the cloud out of reach, a disk that fills up leaves the copy the
    // space it holds and no more: it ends where that ends, keeping every
    // whole segment there, and the session fails with both reasons.
    void aFullDiskWithoutTheCloudEndsTheCopyWhereItsSpaceEnds() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The disk made small below is a folder, so this test uses one of its own and leaves the
        // copies of the other tests out of the sum.
        useJournalIn(folder);
        const std::shared_ptr<MediaStreamingTransport> transport = unreachableR2();
        QVERIFY(transport);
        auto task = MediaStreamingSession::start(m_descriptor, {MeetingMediaKind::screen}, transport, 1 << 20,
                                                 32, 8192, {}, m_journal.get(),
                                                 MediaStreamingSession::Unreachable::keepLocally);
        const std::shared_ptr<MediaStreamingSession> session = waitForTask(std::move(task));
        session->append(chunk(2048, 'a'), MeetingMediaKind::screen, 0);
        // The tail must have taken hold of its space before the disk shrinks. Measured earlier,
        // the used amount would be too low and the copy would end sooner.
        waitForTask(session->tracks().at(MeetingMediaKind::screen).tail->flushed());
        // The capacity equals what the folder uses now, so there is no free byte: from here on the
        // copy can only use space it already owns.
        SmallDisk disk(folder.path(), SmallDisk::used(folder.path()));
        // Its part and two spares hold 24576 bytes: twelve chunks, and the thirteenth finds no room.
        for (int i = 1; i <= 12; ++i)
            session->append(chunk(2048, char('a' + i)), MeetingMediaKind::screen, i);
        QTRY_VERIFY_WITH_TIMEOUT(session->state().is(MediaStreamingState::Phase::failed), 30000);
        const QString message = session->state().message();
        QVERIFY2(message.contains(QStringLiteral("disk of this computer is full")) &&
                     message.contains(QStringLiteral("Cloud storage cannot be reached either")),
                 qPrintable(message));
        const auto stored = MediaStreamingTailReader::stored(m_journal->tailFolder(), m_descriptor.meetingID,
                                                             MeetingMediaKind::screen);
        QVERIFY(stored);
        // Chunks 0 to 11 fill the three parts of 8192 exactly, 12 * 2048 = 24576. Chunk 12 finds
        // no room and is not counted, not even in part.
        QCOMPARE(stored->end, 12 * 2048);
    }

    // A disk that fills up while the cloud takes the parts costs the copy
    // nothing: it goes on in the space it holds, the panel says the disk is
    // full, and the finish sends the whole call.
    void aFullDiskMidCallLeavesTheCopyGoingInTheSpaceItHolds() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        useJournalIn(folder);
        auto session = start(ownR2(), {MeetingMediaKind::screen}, 8192, 1 << 20, 32, m_descriptor);
        QByteArray stream = chunk(2048, 'a');
        session->append(stream, MeetingMediaKind::screen, 0);
        // A pointer of its own to the tail, so that its state can be asked for several times
        // without going through the track again.
        const std::shared_ptr<MediaStreamingTail> tail = session->tracks().at(MeetingMediaKind::screen).tail;
        // As in the test before, the copy must have its space in hand before the disk is cut down
        // to what is in use.
        waitForTask(tail->flushed());
        SmallDisk disk(folder.path(), SmallDisk::used(folder.path()));
        // Forty chunks: ten parts, on a disk without room for one.
        for (int i = 1; i <= 40; ++i) {
            // The letter wraps round after z, so neighbouring chunks always differ. Together with
            // the first chunk this makes 41 * 2048 = 83968 bytes: ten parts of 8192 and 2048 bytes
            // more.
            stream += chunk(2048, char('a' + i % 26));
            session->append(stream.right(2048), MeetingMediaKind::screen, i);
        }
        waitForTask(tail->flushed());
        drain(session);
        // Full and writable at once is the state to tell apart from a stopped copy. Sent parts
        // free their space, and the copy uses it again without asking the disk for more.
        QVERIFY(tail->isWritable());
        QVERIFY(tail->diskIsFull());
        // Everything appended has been on disk at some time, although the copy never held more
        // than its first space at once.
        QCOMPARE(tail->savedBytes(), stream.size());
        const MediaStreamingProgress told = session->progress();
        QCOMPARE(told.noticeHeadline,
                 std::optional<QString>(QStringLiteral("Disk full: the copy goes on in space it holds")));
        const MediaStreamingResult result = waitForTask(session->finish());
        QCOMPARE(result.media.first().byteCount, stream.size());
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(result.media.first().objectKey, &ok), stream);
        QVERIFY(ok);
    }

    // A recording given up leaves no copy behind for a later launch to send.
    void aCancelRemovesTheCopy() {
        auto session = start(ownR2(), {MeetingMediaKind::audio}, 16, 1024, 32, m_descriptor);
        session->append(chunk(40, 'a'), MeetingMediaKind::audio, 0);
        // Without the flush the cancel might come before any file exists, and the check for no
        // files would then prove nothing.
        waitForTask(session->tracks().at(MeetingMediaKind::audio).tail->flushed());
        waitForTask(session->cancel(true));
        const QString prefix = m_descriptor.meetingID.toString(QUuid::WithoutBraces) + QLatin1Char('*');
        // The prefix limits the check to this meeting, since other tests leave copies in the same
        // folder. It polls because the files may go only after the cancel has returned.
        QTRY_VERIFY(QDir(m_journal->tailFolder()).entryList({prefix}, QDir::Files).isEmpty());
        QVERIFY(!MediaStreamingTailReader::stored(m_journal->tailFolder(), m_descriptor.meetingID,
                                                  MeetingMediaKind::audio));
        QVERIFY(!session->keepsUnsentMediaLocally());
    }

    // A part counts as uploaded in the progress only once its receipt is in
    // the journal: a crash right after the panel showed a part must not lose it.
    void progressCountsAPartOnlyOnceItsReceiptIsJournalled() {
        auto session = start(managed(), {MeetingMediaKind::audio}, 16, 1024);
        // Every worker of the shared pool is held, so the receipt's write waits
        // while the part itself is acknowledged.
        QThreadPool* pool = QThreadPool::globalInstance();
        const int held = pool->maxThreadCount();
        // running counts the workers that are occupied and release holds them back. Both are
        // needed: without the first, the part could be sent while a worker is still free to write
        // its receipt.
        QSemaphore running, release;
        for (int i = 0; i < held; ++i)
            pool->start([&running, &release] {
                running.release();
                release.acquire();
            });
        // A failed check returns from the test early. The guard then still lets the workers go;
        // otherwise they would block the global pool for all later tests. Declared after the
        // semaphores, it runs before they are destroyed.
        auto letGo = qScopeGuard([&release, held] { release.release(held); });
        QVERIFY(running.tryAcquire(held, 30000));
        // Drops the snapshots from the start, so that the check for a non-empty list below speaks
        // of snapshots taken while the receipt is held back.
        m_snapshots.clear();

        session->append(chunk(16, 'a'), MeetingMediaKind::audio, 0);
        // False once the part is off the queue and off the wire, that is, when the backend has
        // acknowledged it. The receipt is still waiting for a worker at this point.
        QTRY_VERIFY_WITH_TIMEOUT(!session->hasPendingWork(), 30000);
        // Delivers the snapshots already queued, without giving the rest of the program time to
        // move on.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!m_snapshots.isEmpty());
        for (const MediaStreamingProgress& snapshot : std::as_const(m_snapshots)) {
            QCOMPARE(snapshot.uploadedParts, 0);
            QCOMPARE(snapshot.uploadedBytes, 0);
        }
        QCOMPARE(session->progress().uploadedParts, 0);
        QVERIFY(m_journal->load().first().uploadedParts.isEmpty());

        // Dismissed before the release by hand, or the guard would hand out the same permits a
        // second time at the end of the test.
        letGo.dismiss();
        release.release(held);
        // With the workers free, the receipt is written and then a snapshot counts the part.
        // Nothing new was sent in between, so the receipt alone made the difference.
        QTRY_VERIFY_WITH_TIMEOUT(m_snapshots.last().uploadedParts == 1, 30000);
        QCOMPARE(m_snapshots.last().uploadedBytes, 16);
        QCOMPARE(m_journal->load().first().uploadedParts.size(), 1);
        waitForTask(session->finish());
    }

    // Two failures in a row: the create for audio is refused, then the abort that should take back
    // screen's upload. That upload is still open at the server, so its row has to stay for a later
    // attempt; audio's row goes.
    void failedRollbackAbortKeepsItsRow() {
        const MediaStreamingMeetingDescriptor descriptor = makeDescriptor();
        m_s3.addFault(QStringLiteral("create"), QJsonObject{{QStringLiteral("status"), 403}},
                      OwnR2MediaStreamingTransport::objectKey(descriptor.meetingID, MeetingMediaKind::audio));
        m_s3.addFault(QStringLiteral("abort"),
                      QJsonObject{{QStringLiteral("status"), 400},
                                  {QStringLiteral("code"), QStringLiteral("InvalidRequest")}});
        auto task =
            MediaStreamingSession::start(descriptor, {MeetingMediaKind::screen, MeetingMediaKind::audio},
                                         ownR2(), 64, 32, 16, {}, m_journal.get());
        QVERIFY(failureOf(std::move(task)) != QStringLiteral("<no error>"));
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().kind, QStringLiteral("screen"));
    }

    void reorderingRestoresSequence() {
        // A part size of 1000 keeps all 35 bytes of this test in the accumulator, where their
        // order can be read. With a small part size they would already be on their way.
        auto session = start(ownR2(), {MeetingMediaKind::screen}, 1000, 4000);
        session->append(chunk(10, 'a'), MeetingMediaKind::screen, 0);
        const MediaStreamingProgress afterTwo = session->append(chunk(20, 'c'), MeetingMediaKind::screen, 2);
        // A reference to the live track, not a copy: the checks after the next append see its new
        // state.
        const auto& track = session->tracks().at(MeetingMediaKind::screen);
        QCOMPARE(track.reordered.size(), size_t(1));
        QVERIFY(track.reordered.contains(2));
        // The waiting chunk counts as accepted and as pending, 10 + 20 = 30, though the
        // accumulator holds just the first 10. Bytes in the reorder buffer take memory like any
        // others and must count towards the limit.
        QCOMPARE(afterTwo.acceptedBytes, 30);
        QCOMPARE(afterTwo.pendingBytes, 30);
        QCOMPARE(track.accumulator.buffered(), chunk(10, 'a'));

        // Chunk 1 closes the gap and draws chunk 2 out of the buffer in the same call, so the next
        // expected number jumps from 1 to 3.
        session->append(chunk(5, 'b'), MeetingMediaKind::screen, 1);
        QVERIFY(track.reordered.empty());
        QCOMPARE(track.accumulator.buffered(), chunk(10, 'a') + chunk(5, 'b') + chunk(20, 'c'));
        QCOMPARE(track.nextSequence, 3);
    }

    // The test first sends 0, 1, 2 and 5. That leaves 3 as the next expected number and 5 waiting.
    // With a window of 32, the accepted numbers run from 3 to 3 + 32 - 1 = 34, except for 5.
    void sequenceChecks_data() {
        QTest::addColumn<qint64>("sequence");
        QTest::addColumn<QString>("message");
        QTest::newRow("just taken in")
            << qint64(2) << QStringLiteral("The voice recording stream sent duplicate chunk 2.");
        // A chunk that still waits in the reorder buffer counts as sent, just like one already
        // taken in. A second one must not replace it.
        QTest::newRow("waiting") << qint64(5)
                                 << QStringLiteral("The voice recording stream sent duplicate chunk 5.");
        QTest::newRow("last in window") << qint64(34) << QString();
        // 35 - 3 = 32 is no longer less than the window, so this is the first number refused for
        // its distance.
        QTest::newRow("one past window") << qint64(35)
                                         << QStringLiteral("The voice recording stream skipped too far ahead "
                                                           "(expected 3, received 35; reorder window 32).");
        QTest::newRow("far ahead") << qint64(40)
                                   << QStringLiteral("The voice recording stream skipped too far ahead "
                                                     "(expected 3, received 40; reorder window 32).");
    }

    void sequenceChecks() {
        QFETCH(qint64, sequence);
        QFETCH(QString, message);
        auto session = start(ownR2(), {MeetingMediaKind::audio}, 1000, 4000);
        for (qint64 taken : {0, 1, 2, 5})
            session->append(chunk(1, 'x'), MeetingMediaKind::audio, taken);
        const QString result =
            failureOf([&] { session->append(chunk(1, 'y'), MeetingMediaKind::audio, sequence); });
        QCOMPARE(result, message.isEmpty() ? QStringLiteral("<no error>") : message);
        // A refused chunk is the caller's mistake and does not end the recording. The session goes
        // on streaming, unlike after a failed upload.
        QCOMPARE(session->state(), MediaStreamingState::streaming());
        // The number 0 would be fine for a new stream, so the refusal can only come from the kind,
        // which was not passed to start().
        QCOMPARE(failureOf([&] { session->append(chunk(1, 'z'), MeetingMediaKind::screen, 0); }),
                 QStringLiteral("The screen recording stream was not enabled for this recording."));
    }

    // An upload that cannot keep up goes on in the copy on disk; without a
    // copy, memory must stay bounded and the session fails.
    void backpressureKeepsTheStreamOnDisk() {
        // With part 1 held at the server, nothing is acknowledged and no memory becomes free, so
        // the limit is reached by the sums below and not by chance of timing.
        m_s3.stallPart(
            OwnR2MediaStreamingTransport::objectKey(m_descriptor.meetingID, MeetingMediaKind::audio), 1);
        auto session = start(ownR2(), {MeetingMediaKind::audio}, 16, 64, 32, m_descriptor);
        // 64 bytes on a limit of 64: reaching the limit is allowed, and the stream still goes
        // through memory.
        QCOMPARE(session->append(chunk(64, 'a'), MeetingMediaKind::audio, 0).pendingBytes, 64);
        // 64 + 10 would be 74, over the limit. Since the copy holds all of it, the session lets go
        // of the queued parts and tells the user, and the append does not throw.
        const MediaStreamingProgress kept = session->append(chunk(10, 'b'), MeetingMediaKind::audio, 1);
        QCOMPARE(kept.state, MediaStreamingState::streaming());
        QVERIFY(kept.notice && kept.notice->contains(QStringLiteral("kept on this computer")));
        // Nothing is held in memory any more but the part on the wire.
        QVERIFY(kept.pendingBytes <= 16);
        session->append(chunk(30, 'c'), MeetingMediaKind::audio, 2);
        waitForTask(session->tracks().at(MeetingMediaKind::audio).tail->flushed());
        const auto stored = MediaStreamingTailReader::stored(m_journal->tailFolder(), m_descriptor.meetingID,
                                                             MeetingMediaKind::audio);
        QVERIFY(stored);
        // 64 + 10 + 30: the copy has the stream from its first byte without a gap, including what
        // was appended after memory was given up.
        QCOMPARE(stored->end, 104);
        QVERIFY(session->keepsUnsentMediaLocally());
    }

    void backpressureAtAndOverTheLimitWithoutACopy() {
        useJournalWithoutCopies();
        // The first part stays on the wire: every byte stays held.
        m_s3.stallPart(
            OwnR2MediaStreamingTransport::objectKey(m_descriptor.meetingID, MeetingMediaKind::audio), 1);
        auto session = start(ownR2(), {MeetingMediaKind::audio}, 16, 64, 32, m_descriptor);
        // Exactly at the limit passes; the bytes are held until parts are acknowledged.
        const MediaStreamingProgress full = session->append(chunk(64, 'a'), MeetingMediaKind::audio, 0);
        QCOMPARE(full.pendingBytes, 64);
        // The tail finds out in the background that it cannot write. Until it has, the session
        // could still count on a copy, so the next append must wait for this.
        QTRY_VERIFY(!session->tracks().at(MeetingMediaKind::audio).tail->isWritable());
        const QString message =
            failureOf([&] { session->append(chunk(1, 'b'), MeetingMediaKind::audio, 1); });
        // One byte more makes 65 against 64. With no copy to fall back on, the session fails
        // instead of letting memory grow. The rest of the message is left open, so the check looks
        // at its beginning only.
        QVERIFY(message.startsWith(QStringLiteral("Cloud upload could not keep up. ")));
        QCOMPARE(session->state(), MediaStreamingState::failed(message));
        QCOMPARE(failureOf([&] { session->append(chunk(1, 'c'), MeetingMediaKind::audio, 1); }), message);
        // The worker is given up along with the session, even though its part is still held at the
        // server; nothing may be sent for a failed session.
        QVERIFY(!session->hasWorker());
        QCOMPARE(failureOf(session->finish()), message);
        QTRY_VERIFY(!m_snapshots.isEmpty() &&
                    m_snapshots.last().state == MediaStreamingState::failed(message));
    }

    void twelveMebibytesQueueTwoParts() {
        // 12 MiB in parts of 5 MiB are two full parts and 2 MiB left in the accumulator. The limit
        // of 96 MiB is well above that and plays no role.
        auto session = start(ownR2(), {MeetingMediaKind::audio}, fiveMiB, 96 * mebibyte);
        session->append(chunk(12 * mebibyte, 'a'), MeetingMediaKind::audio, 0);
        QList<MediaStreamingSession::PendingPart> parts = session->queue();
        // The worker may already have taken the first part off the queue. Put back in front, the
        // list is the same whether or not that has happened.
        if (session->inFlight())
            parts.prepend(*session->inFlight());
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0).partNumber, 1);
        QCOMPARE(parts.at(1).partNumber, 2);
        QCOMPARE(parts.at(0).data.size(), fiveMiB);
        QCOMPARE(parts.at(1).data.size(), fiveMiB);
        QCOMPARE(session->tracks().at(MeetingMediaKind::audio).accumulator.buffered().size(), 2 * mebibyte);

        const MediaStreamingResult result = waitForTask(session->finish());
        QCOMPARE(result.media.size(), 1);
        QCOMPARE(result.media.first().byteCount, 12 * mebibyte);
        // The finish turns the buffered 2 MiB into the third part. The last part may be smaller
        // than the part size.
        QCOMPARE(result.media.first().partCount, 3);
        // By part number: the transport may repeat an attempt that the loaded server was slow to answer.
        QMap<int, qint64> sent;
        // A repeated attempt overwrites the entry of the same part number, so the map holds one
        // size for each part however many requests were made.
        for (const QJsonValue& request : m_s3.requests(QStringLiteral("part"))) {
            const QUrlQuery query(request.toObject().value(QLatin1StringView("query")).toString());
            sent.insert(query.queryItemValue(QStringLiteral("partNumber")).toInt(),
                        request.toObject().value(QLatin1StringView("bodySize")).toInteger());
        }
        QCOMPARE(sent.keys(), QList<int>({1, 2, 3}));
        QCOMPARE(sent.value(1), fiveMiB);
        QCOMPARE(sent.value(3), 2 * mebibyte);
        const QJsonObject stored = m_s3.objects().value(result.media.first().objectKey).toObject();
        QCOMPARE(stored.value(QLatin1StringView("size")).toInteger(), 12 * mebibyte);
        QCOMPARE(session->state(), MediaStreamingState::completed());
    }

    // An empty chunk takes a sequence number but adds no bytes. Were its number skipped, the next
    // real chunk would look like a gap.
    void emptyChunksAdvanceTheSequence() {
        auto session = start(ownR2(), {MeetingMediaKind::audio, MeetingMediaKind::screen}, 16, 64);
        session->append(QByteArray(), MeetingMediaKind::audio, 0);
        session->append(QByteArray(), MeetingMediaKind::audio, 1);
        QCOMPARE(session->tracks().at(MeetingMediaKind::audio).nextSequence, 2);
        QCOMPARE(session->tracks().at(MeetingMediaKind::audio).acceptedBytes, 0);
        QVERIFY(session->queue().isEmpty());
        // Screen has media, audio has none. One stream with media is not enough: an upload without
        // any part could not be completed, so the finish refuses and names the empty one.
        session->append(chunk(8, 's'), MeetingMediaKind::screen, 0);
        QCOMPARE(failureOf(session->finish()),
                 QStringLiteral("The voice recording stream ended before it produced any media."));
        // Found before anything was finalized, so the session is not failed and media for the
        // empty stream can still be appended.
        QCOMPARE(session->state(), MediaStreamingState::streaming());
    }

    void partsGoStrictlyInOrderOneAtATime() {
        // The delay lets parts pile up in the queue, so their order and the number on the wire at
        // once say something about the worker.
        m_managed->setPartDelay(30);
        auto session = start(managed(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024);
        session->append(chunk(16, 's'), MeetingMediaKind::screen, 0);
        session->append(chunk(16, 'a'), MeetingMediaKind::audio, 0);
        session->append(chunk(16, 'S'), MeetingMediaKind::screen, 1);
        // Audio now has 16 + 40 = 56 bytes. Part 1 was cut earlier, this chunk gives parts 2 and
        // 3, and the last 8 bytes become part 4 at the finish.
        session->append(chunk(40, 'A'), MeetingMediaKind::audio, 1);
        QVERIFY(session->hasPendingWork(MeetingMediaKind::audio));
        const MediaStreamingResult result = waitForTask(session->finish());

        QStringList parts;
        for (const QString& line : m_managed->log(QStringLiteral("PUT"))) {
            // Takes the kind that follows /media/ and the part number at the end of the path,
            // which gives names such as screen1. PUT requests without /parts/ in them are left
            // out.
            if (line.contains(QLatin1String("/parts/")))
                parts.append(line.section(QLatin1String("/media/"), 1).section(QLatin1Char('/'), 0, 0) +
                             line.section(QLatin1Char('/'), -1));
        }
        // Parts go in the order in which they were cut, across both streams and not one stream
        // after the other.
        QCOMPARE(parts, QStringList({"screen1", "audio1", "screen2", "audio2", "audio3", "audio4"}));
        // At no time did the server have two requests open, so the next part waits for the answer
        // to the one before.
        QCOMPARE(m_managed->server().maxInFlight(), 1);
        QCOMPARE(result.media.size(), 2);
        // Audio comes first in the result although screen was named and begun first: the result
        // does not follow the order passed to start().
        QCOMPARE(result.media.at(0).kind, MeetingMediaKind::audio);
        QCOMPARE(result.media.at(0).byteCount, 56);
        QCOMPARE(result.media.at(0).partCount, 4);
        QCOMPARE(result.media.at(1).kind, MeetingMediaKind::screen);
        QCOMPARE(result.media.at(1).partCount, 2);
        // Exactly a multiple of the part size: no empty last part.
        QCOMPARE(m_managed->uploads().size(), 2);
        for (const auto& upload : m_managed->uploads())
            QVERIFY(upload.completed);
        QVERIFY(m_journal->load().isEmpty());
        // Snapshots reach the handler in the order they were taken.
        QTRY_VERIFY(!m_snapshots.isEmpty() && m_snapshots.last().state == MediaStreamingState::completed());
        // uploadedBytes may stay the same from one snapshot to the next but never falls. A
        // snapshot delivered out of order would show as a step back.
        for (qsizetype i = 1; i < m_snapshots.size(); ++i)
            QVERIFY(m_snapshots.at(i).uploadedBytes >= m_snapshots.at(i - 1).uploadedBytes);
    }

    // A part the backend will not take does not end the call while its bytes
    // are on disk: the streams go on there, and the finish sends them.
    void aFailedPartKeepsTheStreamsOnDisk() {
        auto session =
            start(managed(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024, 32, m_descriptor);
        // This step keeps failing until the test ends, unlike a fault that hits one request. The
        // finish below meets the same refusal for that reason.
        m_managed->failStep(QStringLiteral("part"), 400);
        session->append(chunk(32, 's'), MeetingMediaKind::screen, 0);
        // Must return normally: giving up on the upload empties the queue without failing the
        // session. With a failed session this wait would throw.
        waitForTask(session->waitUntilDrained());
        QCOMPARE(session->state(), MediaStreamingState::streaming());
        QVERIFY(session->tracks().at(MeetingMediaKind::screen).keptLocally);
        // Audio had not sent anything yet and is kept locally as well. The backend's refusal is
        // taken to hold for the whole session, not for one stream.
        QVERIFY(session->tracks().at(MeetingMediaKind::audio).keptLocally);
        const std::optional<QString> notice = session->progress().notice;
        QVERIFY2(notice && notice->contains(QStringLiteral("part refused")),
                 qPrintable(notice.value_or(QString())));
        session->append(chunk(40, 'a'), MeetingMediaKind::audio, 0);
        session->append(chunk(8, 'S'), MeetingMediaKind::screen, 1);
        // New chunks go to disk only, so even 40 bytes, more than two parts, leave nothing queued.
        QVERIFY(!session->hasPendingWork());

        // Still refused at the stop: the finish fails and everything waits on disk.
        QCOMPARE(failureOf(session->finish()), QStringLiteral("Request failed (400): part refused"));
        QVERIFY(session->keepsUnsentMediaLocally());
        // Both rows stay, as neither upload was completed. Along with the copies they are what a
        // later launch needs to send the rest.
        QCOMPARE(m_journal->load().size(), 2);
        // The copy writes on a thread of its own, which the session's end
        // does not wait for: the last segment reaches the disk after it.
        const auto storedEnd = [&] {
            // Gives -1 while no copy can be read, so the poll goes on instead of reading an empty
            // optional.
            const auto screen = MediaStreamingTailReader::stored(
                m_journal->tailFolder(), m_descriptor.meetingID, MeetingMediaKind::screen);
            return screen ? screen->end : qint64(-1);
        };
        // 32 + 8 bytes. The refused part is among them: its bytes leave the disk only with a
        // receipt, and it never got one.
        QTRY_COMPARE(storedEnd(), qint64(40));
    }

    // A disk that takes no more in the middle of a call does not stop it:
    // the panel is told, the stream goes on from memory, and the finish
    // sends all of it, what was on disk and what was not.
    void aCopyThatStopsMidCallLeavesTheStreamInMemory() {
        auto session = start(ownR2(), {MeetingMediaKind::screen}, 8192, 1 << 20, 32, m_descriptor);
        QByteArray stream;
        int sequence = 0;
        // Adds the same bytes to the expected stream and to the session, and counts the sequence
        // number on, so the two cannot drift apart.
        auto append = [&](char fill) {
            const QByteArray bytes = chunk(4096, fill);
            stream += bytes;
            return session->append(bytes, MeetingMediaKind::screen, sequence++);
        };
        // 3 * 4096 = 12288 bytes: part 1 with 8192 is sent, and the file of part 2 holds 4096.
        for (const char fill : {'a', 'b', 'c'})
            append(fill);
        drain(session);
        waitForTask(session->tracks().at(MeetingMediaKind::screen).tail->flushed());
        QVERIFY(!session->progress().notice);

        // From here no file of this process may grow beyond 6000 bytes: the
        // part file on disk fills up, while the journal's rows stay smaller.
        FileSizeLimit limit(6000);
        // This segment would bring the file of part 2 from 4096 to 8192 bytes, more than the 6000
        // allowed.
        append('d');
        QTRY_VERIFY_WITH_TIMEOUT(!session->tracks().at(MeetingMediaKind::screen).tail->isWritable(), 30000);
        // Lifted as soon as the copy has stopped, so that the limit hits this one write and not
        // whatever the finish still has to do.
        limit.lift();

        QCOMPARE(session->state(), MediaStreamingState::streaming());
        // The append after the stop succeeds and brings the news with it: a notice and a headline,
        // and keepsLocalCopy turned false. The state stays streaming.
        const MediaStreamingProgress told = append('e');
        QVERIFY2(told.notice && told.notice->contains(QStringLiteral("copy of this call")),
                 qPrintable(told.notice.value_or(QString())));
        QVERIFY(told.noticeHeadline.has_value());
        QVERIFY(!told.keepsLocalCopy);
        append('f');
        const MediaStreamingResult result = waitForTask(session->finish());
        QCOMPARE(result.media.size(), 1);
        // Six segments of 4096 bytes, 24576 in all, make exactly three parts. Segment d failed on
        // disk but was still in memory, so nothing is missing.
        QCOMPARE(result.media.first().byteCount, stream.size());
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(result.media.first().objectKey, &ok), stream);
        QVERIFY(ok);
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(!session->keepsUnsentMediaLocally());
        // What the copy held before it stopped does not outlive the call.
        const QString prefix = m_descriptor.meetingID.toString(QUuid::WithoutBraces);
        QTRY_VERIFY(
            QDir(m_journal->tailFolder()).entryList({prefix + QStringLiteral("*")}, QDir::Files).isEmpty());
    }

    void aFailedPartFailsTheSessionWithoutACopy() {
        useJournalWithoutCopies();
        // Same refusal as in the test that keeps its streams on disk, but here the copy cannot be
        // made. The bytes exist in memory alone, so the session has to fail.
        auto session = start(managed(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024);
        m_managed->failStep(QStringLiteral("part"), 400);
        session->append(chunk(32, 's'), MeetingMediaKind::screen, 0);
        QVERIFY(session->hasPendingWork());
        // Pending work can be asked for as a whole or for one kind: 32 bytes of screen are two
        // parts, while audio has nothing to send.
        QVERIFY(session->hasPendingWork(MeetingMediaKind::screen));
        QVERIFY(!session->hasPendingWork(MeetingMediaKind::audio));
        const QString expected = QStringLiteral("Request failed (400): part refused");
        QCOMPARE(failureOf(session->waitUntilDrained(MeetingMediaKind::screen)), expected);
        QCOMPARE(session->state(), MediaStreamingState::failed(expected));
        QVERIFY(session->tracks().at(MeetingMediaKind::screen).uploadedParts.isEmpty());
        // The failure belongs to the session and not to the stream it came from, so audio is
        // refused with the same message.
        QCOMPARE(failureOf([&] { session->append(chunk(1, 'a'), MeetingMediaKind::audio, 0); }), expected);
        QCOMPARE(failureOf(session->finish()), expected);
        // A cancel replaces the failure with its own state.
        waitForTask(session->cancel(false));
        QCOMPARE(failureOf(session->finish()), QStringLiteral("This cloud upload was cancelled."));
    }

    void managedRowsGoWhenTheirUploadCompletes() {
        auto session = start(managed(), {MeetingMediaKind::audio, MeetingMediaKind::screen}, 16, 1024);
        QCOMPARE(m_journal->load().size(), 2);
        session->append(chunk(20, 'a'), MeetingMediaKind::audio, 0);
        session->append(chunk(20, 's'), MeetingMediaKind::screen, 0);
        // Audio completes first; the screen completion is refused: only audio's row is gone.
        waitForTask(session->waitUntilDrained());
        // Set after the drain, and for screen alone. By then the full parts are sent, and the
        // finish still has to send 4 bytes for each stream and complete both.
        m_managed->failStep(QStringLiteral("complete:screen"), 400);
        QCOMPARE(failureOf(session->finish()),
                 QStringLiteral("Request failed (400): complete:screen refused"));
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), 1);
        // The managed row goes as soon as its own upload is complete, without waiting for the
        // other stream. Screen's upload is still open, so its row stays.
        QCOMPARE(rows.first().kind, QStringLiteral("screen"));
        QCOMPARE(session->completedKinds(), QList<MeetingMediaKind>{MeetingMediaKind::audio});
        QCOMPARE(session->state(), MediaStreamingState::failed(
                                       QStringLiteral("Request failed (400): complete:screen refused")));
    }

    void ownR2RowsAreMarkedThenRemovedAfterTheManifest() {
        const MediaStreamingMeetingDescriptor descriptor = makeDescriptor();
        auto session =
            start(ownR2(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024, 32, descriptor);
        session->append(chunk(20, 's'), MeetingMediaKind::screen, 0);
        session->append(chunk(40, 'a'), MeetingMediaKind::audio, 0);
        // Built by hand instead of asked from the transport, so the test also pins down where the
        // manifest lies. The ID is written without braces and in lower case.
        const QString manifestKey = QStringLiteral("meetings/%1/meeting.json")
                                        .arg(descriptor.meetingID.toString(QUuid::WithoutBraces).toLower());
        // The finish reads the manifest after both objects are stored. Failing that read stops it
        // between the last completion and the end, where the rows can be seen in their marked
        // state.
        m_s3.addFault(QStringLiteral("get"),
                      QJsonObject{{QStringLiteral("status"), 403},
                                  {QStringLiteral("code"), QStringLiteral("AccessDenied")},
                                  {QStringLiteral("message"), QStringLiteral("manifest locked")}},
                      manifestKey);

        const QString message = failureOf(session->finish());
        QVERIFY(message.contains(QStringLiteral("AccessDenied")));
        QCOMPARE(session->state(), MediaStreamingState::failed(message));
        QList<MeetingMediaKind> kinds = session->completedKinds();
        QCOMPARE(kinds, QList<MeetingMediaKind>({MeetingMediaKind::audio, MeetingMediaKind::screen}));
        QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), 2);
        for (const auto& row : rows) {
            // Marked, not removed: the media are stored but the meeting is not in a manifest yet,
            // and the row is what remembers that.
            QVERIFY(row.isCompleted());
            // 40 bytes of audio are three parts, 16 + 16 + 8; 20 bytes of screen are two, 16 + 4.
            QCOMPARE(*row.completedByteCount, row.kind == QLatin1String("audio") ? 40 : 20);
            QCOMPARE(*row.completedPartCount, row.kind == QLatin1String("audio") ? 3 : 2);
            QCOMPARE(*row.completedObjectKey, row.objectKey);
        }

        // A clean run of another session leaves no row behind.
        auto second = start(ownR2(), {MeetingMediaKind::audio}, 16, 1024);
        second->append(chunk(5, 'x'), MeetingMediaKind::audio, 0);
        waitForTask(second->finish());
        // The two rows are those of the first session. The second one shares the journal and must
        // remove just its own.
        QCOMPARE(m_journal->load().size(), 2);
        QVERIFY(m_s3.objects().contains(manifestKey) == false);
        // finish() again on a finished session publishes again and returns the same result.
        const MediaStreamingResult once = waitForTask(second->finish());
        QCOMPARE(waitForTask(second->finish()), once);
    }

    void journalFailuresAfterStoringDoNotFailTheRecording() {
        auto session = start(ownR2(), {MeetingMediaKind::audio}, 16, 1024);
        session->append(chunk(20, 'a'), MeetingMediaKind::audio, 0);
        // The parts are acknowledged before the journal is damaged, so the damage meets the finish
        // and not the sending.
        drain(session);
        QFile file(m_journal->filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Not a journal the program could read, so any update the finish wants to make to its row
        // fails. The object is stored by then, and losing it over bookkeeping would be the greater
        // harm.
        file.write("damaged");
        file.close();
        const MediaStreamingResult result = waitForTask(session->finish());
        QCOMPARE(result.media.first().byteCount, 20);
        QCOMPARE(session->state(), MediaStreamingState::completed());
    }

    void sequenceGapAtFinish() {
        auto session = start(ownR2(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024);
        session->append(chunk(4, 'a'), MeetingMediaKind::audio, 0);
        // Chunks 0 to 6 arrive in order and 8 waits for 7. Nothing can be said about the gap while
        // the stream runs, as 7 might still come; the finish is where it becomes an error.
        for (qint64 sequence = 0; sequence < 7; ++sequence)
            session->append(chunk(4, 's'), MeetingMediaKind::screen, sequence);
        session->append(chunk(4, 's'), MeetingMediaKind::screen, 8);
        QCOMPARE(failureOf(session->finish()),
                 QStringLiteral("The screen recording stream is missing chunk 7 before chunk 8."));
        // Audio has no gap and was closed before the check reached screen. Screen itself stays
        // open for chunks, so the two streams end up in different states after one refused finish.
        QVERIFY(!session->tracks().at(MeetingMediaKind::audio).isAccepting);
        QVERIFY(session->tracks().at(MeetingMediaKind::screen).isAccepting);
        QCOMPARE(failureOf([&] { session->append(chunk(1, 'a'), MeetingMediaKind::audio, 1); }),
                 QStringLiteral("The voice recording stream has already finished."));
    }

    void concurrentFinishIsRefused() {
        // The delay keeps the first finish busy with its three parts, 48 bytes in parts of 16,
        // while the second one is called.
        m_managed->setPartDelay(50);
        auto session = start(managed(), {MeetingMediaKind::audio}, 16, 1024);
        session->append(chunk(48, 'a'), MeetingMediaKind::audio, 0);
        // The finish begins with the call, not when its result is awaited, so it is already under
        // way on the next line.
        auto first = session->finish();
        QCOMPARE(failureOf(session->finish()),
                 QStringLiteral("This cloud recording is already being finalized."));
        // The refused second call must not disturb the first, which still sends all three parts
        // and completes.
        const MediaStreamingResult result = waitForTask(std::move(first));
        QCOMPARE(result.media.first().partCount, 3);
        QCOMPARE(session->state(), MediaStreamingState::completed());
    }

    void cancelWithDeletionDiscardsAManagedMeeting() {
        auto session = start(managed(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024);
        session->append(chunk(40, 's'), MeetingMediaKind::screen, 0);
        waitForTask(session->cancel(true));
        QCOMPARE(session->state(), MediaStreamingState::aborted());
        QVERIFY(session->queue().isEmpty());
        QVERIFY(!session->inFlight());
        // One DELETE covers both streams, since the managed backend discards the meeting as a
        // whole. No abort for each upload is needed.
        QCOMPARE(m_managed->log(QStringLiteral("DELETE")).size(), 1);
        QVERIFY(m_journal->load().isEmpty());

        // A second cancel does nothing at all.
        spin(20);
        // Counted after a short wait, so that snapshots and requests of the first cancel that are
        // still on their way are not blamed on the second.
        const qsizetype snapshots = m_snapshots.size();
        const qsizetype requests = m_managed->log().size();
        waitForTask(session->cancel(true));
        spin(20);
        QCOMPARE(m_snapshots.size(), snapshots);
        QCOMPARE(m_managed->log().size(), requests);
        QCOMPARE(failureOf([&] { session->append(chunk(1, 's'), MeetingMediaKind::screen, 1); }),
                 QStringLiteral("This cloud upload was cancelled."));
        QCOMPARE(failureOf(session->finish()), QStringLiteral("This cloud upload was cancelled."));
    }

    void cancelFallsBackToAbortsWhenTheDiscardFails() {
        auto session = start(managed(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024);
        // Refuses the one request that would have removed everything. The cancel then has to abort
        // the uploads one by one, and it still ends as aborted with no rows left.
        m_managed->failStep(QStringLiteral("discard"), 403);
        waitForTask(session->cancel(true));
        QVERIFY(m_managed->openUploadIDs().isEmpty());
        QVERIFY(m_journal->load().isEmpty());
        QCOMPARE(session->state(), MediaStreamingState::aborted());
    }

    void cancelAbortsOpenAndDeletesStoredOwnR2Media() {
        const MediaStreamingMeetingDescriptor descriptor = makeDescriptor();
        auto session =
            start(ownR2(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024, 32, descriptor);
        session->append(chunk(20, 'a'), MeetingMediaKind::audio, 0);
        session->append(chunk(20, 's'), MeetingMediaKind::screen, 0);
        const QString screenKey =
            OwnR2MediaStreamingTransport::objectKey(descriptor.meetingID, MeetingMediaKind::screen);
        const QString audioKey =
            OwnR2MediaStreamingTransport::objectKey(descriptor.meetingID, MeetingMediaKind::audio);
        // Audio is completed first and screen's completion is refused. The session is left with
        // one stored object and one open upload, which need different requests to remove.
        m_s3.addFault(QStringLiteral("complete"),
                      QJsonObject{{QStringLiteral("status"), 400},
                                  {QStringLiteral("code"), QStringLiteral("InvalidPart")}},
                      screenKey);
        QVERIFY(failureOf(session->finish()) != QStringLiteral("<no error>"));
        QCOMPARE(session->completedKinds(), QList<MeetingMediaKind>{MeetingMediaKind::audio});
        QVERIFY(m_s3.objects().contains(audioKey));

        // The cancel still works on a session whose finish has failed: audio is deleted as an
        // object, and screen's upload is aborted.
        waitForTask(session->cancel(true));
        QVERIFY(!m_s3.objects().contains(audioKey));
        QCOMPARE(m_s3.openUploads().size(), 0);
        QVERIFY(m_journal->load().isEmpty());
        QCOMPARE(session->state(), MediaStreamingState::aborted());
        QCOMPARE(failureOf(session->finish()), QStringLiteral("This cloud upload was cancelled."));
    }

    void cancelWithoutDeletionKeepsStoredMediaAndFailedAbortsKeepRows() {
        const MediaStreamingMeetingDescriptor descriptor = makeDescriptor();
        auto session =
            start(ownR2(), {MeetingMediaKind::screen, MeetingMediaKind::audio}, 16, 1024, 32, descriptor);
        session->append(chunk(20, 'a'), MeetingMediaKind::audio, 0);
        session->append(chunk(20, 's'), MeetingMediaKind::screen, 0);
        const QString screenKey =
            OwnR2MediaStreamingTransport::objectKey(descriptor.meetingID, MeetingMediaKind::screen);
        m_s3.addFault(QStringLiteral("complete"),
                      QJsonObject{{QStringLiteral("status"), 400},
                                  {QStringLiteral("code"), QStringLiteral("InvalidPart")}},
                      screenKey);
        QVERIFY(failureOf(session->finish()) != QStringLiteral("<no error>"));
        // Makes the abort of screen's upload fail as well, so that the cancel cannot settle it.
        m_s3.addFault(QStringLiteral("abort"),
                      QJsonObject{{QStringLiteral("status"), 400},
                                  {QStringLiteral("code"), QStringLiteral("InvalidRequest")}});

        waitForTask(session->cancel(false));
        const QString audioKey =
            OwnR2MediaStreamingTransport::objectKey(descriptor.meetingID, MeetingMediaKind::audio);
        QVERIFY(m_s3.objects().contains(audioKey));
        // Screen's upload is still open because its abort was refused. The session nevertheless
        // ends as aborted below; the row is what keeps the upload from being forgotten.
        QCOMPARE(m_s3.openUploads().size(), 1);
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        // The stored audio keeps its completed row for the recovery; the failed abort keeps screen's.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(session->state(), MediaStreamingState::aborted());
    }

    void cancelDuringTheDrainEndsFinish() {
        // The first part stays out longer than a busy machine needs to
        // cancel once it has seen the part arrive, so the cancel meets it in
        // flight.
        m_managed->setPartDelay(1000);
        auto session = start(managed(), {MeetingMediaKind::audio}, 16, 1024);
        // 64 bytes are four parts. Only the first may ever be sent, so three are left to show
        // whether the worker stops.
        session->append(chunk(64, 'a'), MeetingMediaKind::audio, 0);
        auto finishing = session->finish();
        // Waits until the server has logged the first part, so the cancel is sure to come during
        // the drain. The filter leaves out the PUT that does not carry a part.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_managed->log(QStringLiteral("PUT")).filter(QStringLiteral("/parts/")).size(), 1, 60000);
        waitForTask(session->cancel(false));
        QCOMPARE(failureOf(std::move(finishing)), QStringLiteral("This cloud upload was cancelled."));
        QCOMPARE(session->state(), MediaStreamingState::aborted());
        // Once the part's reply is out, the dropped worker ends.
        QTRY_COMPARE_WITH_TIMEOUT(m_managed->server().inFlight(), 0, 60000);
        // Time in which a worker that had gone on would have sent its next part. Without the wait
        // the count below could be right merely because it came too early.
        spin(300);
        // The part that was out when the cancel came is dropped; nothing else was sent.
        QCOMPARE(m_managed->log(QStringLiteral("PUT")).size(), 1 + 1);
    }

    void cancellingRefusesNewChunksAndWorkers() {
        m_managed->setControlDelay(150);
        auto session = start(managed(), {MeetingMediaKind::audio}, 16, 1024);
        m_managed->setControlDelay(150);
        // Begun but not awaited: with the control requests delayed, the checks that follow run
        // while the cancel is still under way.
        auto cancelling = session->cancel(false);
        // Refused before the cancel has finished. A chunk accepted now would queue two parts for
        // an upload that is being aborted.
        QCOMPARE(failureOf([&] { session->append(chunk(32, 'a'), MeetingMediaKind::audio, 0); }),
                 QStringLiteral("This cloud upload was cancelled."));
        QVERIFY(!session->hasWorker());
        QVERIFY(session->queue().isEmpty());
        QCOMPARE(failureOf(session->finish()), QStringLiteral("This cloud upload was cancelled."));
        waitForTask(std::move(cancelling));
        QCOMPARE(session->state(), MediaStreamingState::aborted());
        QVERIFY(m_managed->log(QStringLiteral("PUT")).filter(QStringLiteral("/parts/")).isEmpty());
    }

    void cancelDuringCompletion() {
        auto session = start(managed(), {MeetingMediaKind::audio}, 16, 1024);
        session->append(chunk(20, 'a'), MeetingMediaKind::audio, 0);
        // The full part is sent beforehand, so the finish has just 4 bytes to send before it
        // reaches the completion.
        drain(session);
        // The completion is held at the server until the cancel has come,
        // however long a busy machine takes to send either.
        m_managed->setControlDelay(5000);
        auto finishing = session->finish();
        QTRY_COMPARE_WITH_TIMEOUT(
            m_managed->log(QStringLiteral("POST")).filter(QStringLiteral("/complete")).size(), 1, 60000);
        // The requests of the cancel itself should not be held for five seconds as well.
        m_managed->setControlDelay(0);
        auto cancelling = session->cancel(false);
        // The message differs from that of a cancel during the drain, because the completion was
        // already out and the server may have carried it out.
        QCOMPARE(failureOf(std::move(finishing)),
                 QStringLiteral("This cloud upload was cancelled while it was being finalized."));
        waitForTask(std::move(cancelling));
        QCOMPARE(session->state(), MediaStreamingState::aborted());
    }

    void mediaAccessNeedsAFinishedStream() {
        auto session = start(managed(), {MeetingMediaKind::audio}, 16, 1024);
        session->append(chunk(20, 'a'), MeetingMediaKind::audio, 0);
        QCOMPARE(failureOf(session->mediaAccess(MeetingMediaKind::audio, 3600)),
                 QStringLiteral("Finish the voice recording upload before requesting playback access."));
        waitForTask(session->finish());
        const RemoteMediaAccess access = waitForTask(session->mediaAccess(MeetingMediaKind::audio, 3600));
        QVERIFY(access.url.toString().startsWith(QStringLiteral("https://media.example/")));
        // Deletes the stored media, yet the kind stays in the list: completedKinds() tells what
        // was completed, not what still exists.
        waitForTask(session->deleteMedia(MeetingMediaKind::audio));
        QCOMPARE(session->completedKinds(), QList<MeetingMediaKind>{MeetingMediaKind::audio});
        // Screen was never enabled in this session, and it gets the same answer as a stream that
        // has not finished.
        QCOMPARE(failureOf(session->mediaAccess(MeetingMediaKind::screen, 3600)),
                 QStringLiteral("Finish the screen recording upload before requesting playback access."));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below, after the class.
MURLANE_TEST_GUILESS_MAIN(tst_MediaStreamingSession)
#include "tst_MediaStreamingSession.moc"
