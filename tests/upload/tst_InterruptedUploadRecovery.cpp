#include "ClosedPort.h"
#include "ManagedMediaDouble.h"
#include "MemorySecretStore.h"
#include "Mp4Fixture.h"
#include "S3TestServer.h"
#include "WaitForTask.h"

#include "StorageNames.h"
#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/StorageSettings.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/ownr2/OwnR2MeetingManifest.h"
#include "core/HttpClient.h"
#include "core/SingleInstanceLock.h"
#include "core/UserDefaults.h"
#include "upload/InterruptedUploadRecovery.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingTailReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

namespace {

const QDateTime earlier(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

} // namespace

class tst_InterruptedUploadRecovery : public QObject {
    Q_OBJECT

private:
    S3TestServer m_s3;
    std::unique_ptr<ManagedMediaDouble> m_managed;
    HttpClient m_http;
    QTemporaryDir m_dir;
    QString m_path;
    // The run that crashed and the run that recovers share the file, not the launch id.
    std::unique_ptr<MediaStreamingUploadJournal> m_crashed;
    std::unique_ptr<MediaStreamingUploadJournal> m_journal;

    R2RequestSigner signer(const QString& bucket = QLatin1String(S3TestServer::bucket)) const {
        return R2RequestSigner(accountID, bucket, QLatin1String(S3TestServer::accessKeyID),
                               QLatin1String(S3TestServer::secretAccessKey),
                               R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
    }
    OwnR2MediaStreamingTransport transport() {
        return OwnR2MediaStreamingTransport(signer(), TransportEnvironment{&m_http});
    }

    MediaStreamingMeetingDescriptor descriptor(const QUuid& meetingID) const {
        return {meetingID, earlier, QStringLiteral("Meet"), QStringLiteral("Planning")};
    }

    // An upload an earlier run began and journalled; with `stored`, its object was completed too.
    MediaMultipartUpload beginEarlier(const QUuid& meetingID, MeetingMediaKind kind, bool stored) {
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload upload = waitForTask(r2.beginUpload(
            meetingID, kind,
            kind == MeetingMediaKind::screen ? QStringLiteral("video/mp4") : QStringLiteral("audio/mp4")));
        m_crashed->record(upload, descriptor(meetingID), earlier);
        if (stored) {
            MediaUploadedPart part = waitForTask(r2.uploadPart(QByteArray(32, 'x'), 1, upload));
            part.size = 32;
            waitForTask(r2.completeUpload(upload, {part}));
        }
        return upload;
    }

    std::optional<OwnR2MeetingManifest> manifest(const QUuid& meetingID) {
        OwnR2MediaStreamingTransport r2 = transport();
        return waitForTask(r2.fetchManifest(OwnR2MeetingManifest::objectKey(meetingID)));
    }

    void recover(InterruptedUploadRecovery::Targets targets, SingleInstanceLock* lock = nullptr) {
        InterruptedUploadRecovery recovery(*m_journal, TransportEnvironment{&m_http}, lock);
        waitForTask(recovery.run(std::move(targets)));
    }

    InterruptedUploadRecovery::Targets ownR2Targets() const { return {std::nullopt, QString(), signer()}; }
    InterruptedUploadRecovery::Targets managedTargets() const {
        return {m_managed->baseUrl(), QStringLiteral("session-token"), std::nullopt};
    }

    // What a recording that crashed left of one stream: its segments in the
    // copy on disk, and the first `acknowledged` parts of it sent and
    // journalled, their bytes gone from the copy as the session lets them go.
    QByteArray crashedStream(MediaStreamingTransport& transport, const MediaMultipartUpload& upload,
                             int segments, qint64 segmentSize, qint64 partSize, int acknowledged) {
        QByteArray stream;
        MediaStreamingTail tail(m_journal->tailFolder(), upload.meetingID, upload.kind, partSize);
        for (int i = 0; i < segments; ++i) {
            const QByteArray bytes(qsizetype(segmentSize), char('A' + i));
            tail.append(bytes, 1.5 * (i + 1));
            stream += bytes;
        }
        for (int number = 1; number <= acknowledged; ++number) {
            MediaUploadedPart part = waitForTask(
                transport.uploadPart(stream.mid((number - 1) * partSize, partSize), number, upload));
            part.size = partSize;
            m_crashed->recordPart(upload, part);
        }
        waitForTask(tail.flushed());
        if (acknowledged > 0) {
            tail.release(acknowledged + 1);
            // The copy lets go of parts on its own thread, which outlives the
            // tail: the salvage must not read the folder while files leave it.
            const QString released = QDir(m_journal->tailFolder())
                                         .filePath(QStringLiteral("%1-%2-%3.part")
                                                       .arg(lowerID(upload.meetingID), rawValue(upload.kind))
                                                       .arg(acknowledged));
            if (!QTest::qWaitFor([&] { return !QFile::exists(released); }, 60000))
                qWarning("the copy's acknowledged parts were not let go of");
        }
        return stream;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText()));
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("active-media-uploads.json"));
    }

    void init() {
        m_s3.reset();
        m_s3.configure(1);
        m_managed = std::make_unique<ManagedMediaDouble>();
        QVERIFY(m_managed->listen());
        QFile::remove(m_path);
        m_crashed = std::make_unique<MediaStreamingUploadJournal>(m_path, QUuid::createUuid());
        m_journal = std::make_unique<MediaStreamingUploadJournal>(m_path, QUuid::createUuid());
    }

    void nothingToDoMakesNoRequest_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("unreadable") << QByteArray("{\"version\": 1, \"uploads\": [");
        // Set aside whole by the journal; its uploads are not this program's to settle.
        QTest::newRow("other version") << QByteArray("{\"version\": 7, \"uploads\": []}");
    }

    void nothingToDoMakesNoRequest() {
        QFETCH(QByteArray, contents);
        if (!contents.isEmpty()) {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        // This run's own rows are never touched either.
        const MediaMultipartUpload own{QUuid::createUuid(),
                                       MeetingMediaKind::audio,
                                       QStringLiteral("u"),
                                       QStringLiteral("k"),
                                       QStringLiteral("audio/mp4"),
                                       MediaStreamingBackend::ownR2,
                                       InterruptedUploadRecovery::ownR2Scope(signer())};
        if (contents.isEmpty())
            m_journal->record(own, descriptor(own.meetingID), earlier);
        const QByteArray before = contents.isEmpty() ? QByteArray() : contents;
        recover({m_managed->baseUrl(), QStringLiteral("session-token"), signer()});
        QCOMPARE(m_s3.requests().size(), 0);
        QCOMPARE(m_managed->log().size(), 0);
        if (contents.contains("\"version\": 7")) {
            QVERIFY(!QFile::exists(m_path));
            QFile file(m_dir.filePath(QStringLiteral("active-media-uploads.version-7.json")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), contents);
            QVERIFY(file.remove());
        } else if (!contents.isEmpty()) {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), contents);
        } else {
            QCOMPARE(m_journal->load().size(), 1);
        }
    }

    // Parts the bucket holds are never given up: a completion it refuses
    // leaves the upload open and its row for a later run (or the user's
    // discard), and the meeting unpublished.
    void partsTheBucketHoldsAreNeverAborted() {
        const QUuid meeting = QUuid::createUuid();
        const MediaMultipartUpload screen = beginEarlier(meeting, MeetingMediaKind::screen, false);
        OwnR2MediaStreamingTransport r2 = transport();
        MediaUploadedPart part = waitForTask(r2.uploadPart(QByteArray(64, 'p'), 1, screen));
        part.size = 64;
        m_crashed->recordPart(screen, part);
        m_s3.addFault(QStringLiteral("complete"),
                      QJsonObject{{QStringLiteral("status"), 400},
                                  {QStringLiteral("code"), QStringLiteral("InvalidPart")}},
                      screen.objectKey);
        recover(ownR2Targets());
        QCOMPARE(m_s3.requests(QStringLiteral("abort")).size(), 0);
        QVERIFY(m_s3.openUploads().contains(screen.uploadID));
        QCOMPARE(m_journal->load().size(), 1);
        QVERIFY(!manifest(meeting));

        // The next run completes what the bucket held all along.
        recover(ownR2Targets());
        QVERIFY(m_journal->load().isEmpty());
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(screen.objectKey, &ok), QByteArray(64, 'p'));
        QVERIFY(ok);
    }

    // Murlane Cloud cannot say which parts an upload holds: one whose
    // journal names no part may hold some all the same, so it stays open.
    void managedUploadsWithoutReceiptsStayOpen() {
        const QUuid meeting = QUuid::createUuid();
        const QString scope = InterruptedUploadRecovery::managedScope(m_managed->baseUrl());
        auto row = [&](const QString& uploadID, const QString& rowScope) {
            const MediaMultipartUpload upload{
                meeting,   MeetingMediaKind::screen,    uploadID,
                QString(), QStringLiteral("video/mp4"), MediaStreamingBackend::managed,
                rowScope};
            m_crashed->record(upload, descriptor(meeting), earlier);
            return upload;
        };
        const QString open = m_managed->openUpload(lowerID(meeting), QStringLiteral("screen"));
        row(open, scope);
        row(m_managed->openUpload(lowerID(meeting), QStringLiteral("screen")),
            QStringLiteral("https://elsewhere.example"));

        // Without a session token, nothing is touched.
        recover({m_managed->baseUrl(), QString(), std::nullopt});
        QCOMPARE(m_managed->log().size(), 0);
        QCOMPARE(m_journal->load().size(), 2);

        // With one (a base URL written with a trailing slash names the same
        // scope), nothing is aborted either.
        QUrl withSlash = m_managed->baseUrl();
        withSlash.setPath(QStringLiteral("/"));
        recover({withSlash, QStringLiteral("session-token"), std::nullopt});
        QCOMPARE(m_journal->load().size(), 2);
        QVERIFY(!m_managed->uploads().value(open).aborted);
        QCOMPARE(m_managed->log(QStringLiteral("DELETE")).size(), 0);
    }

    void ownR2MeetingIsRepublishedWithWhatExists() {
        const QUuid meeting = QUuid::createUuid();
        // Screen was completed at R2 but the crash came before the journal heard of it;
        // audio was completed and marked, but the manifest never followed.
        const MediaMultipartUpload screen = beginEarlier(meeting, MeetingMediaKind::screen, true);
        const MediaMultipartUpload audio = beginEarlier(meeting, MeetingMediaKind::audio, true);
        m_crashed->markCompleted(audio, {MeetingMediaKind::audio, audio.objectKey, audio.contentType, 32, 1},
                                 earlier);
        // Rows written without the meeting's start use their own date instead.
        QList<ActiveMediaUploadJournalEntry> rows = m_crashed->load();
        for (auto& row : rows) {
            row.meetingStartedAt.reset();
            row.createdAt = earlier.addSecs(5);
        }
        m_crashed->persist(rows);
        m_s3.reset();
        m_s3.configure(1);
        // reset() forgot the objects: store them again as they were.
        OwnR2MediaStreamingTransport r2 = transport();
        for (const auto& upload : {screen, audio}) {
            const MediaMultipartUpload again =
                waitForTask(r2.beginUpload(meeting, upload.kind, upload.contentType));
            MediaUploadedPart part = waitForTask(r2.uploadPart(QByteArray(32, 'y'), 1, again));
            part.size = 32;
            waitForTask(r2.completeUpload(again, {part}));
        }
        const qsizetype before = m_s3.requests().size();

        recover(ownR2Targets());

        QVERIFY(m_journal->load().isEmpty());
        const auto stored = manifest(meeting);
        QVERIFY(stored);
        QCOMPARE(stored->media.size(), 2);
        QCOMPARE(stored->media.at(0).kind, QStringLiteral("audio"));
        QCOMPARE(stored->media.at(0).byteCount, std::optional<qint64>(32));
        QCOMPARE(stored->media.at(1).kind, QStringLiteral("screen"));
        // Its size is the bucket's word: its receipts never reached the journal.
        QCOMPARE(stored->media.at(1).byteCount, std::optional<qint64>(32));
        QCOMPARE(stored->payload.startedAt, earlier.addSecs(5));
        QCOMPARE(stored->payload.callTitle, std::optional<QString>(QStringLiteral("Planning")));
        // One HEAD per row: the screen object was found before the abort, so not looked up again.
        int heads = 0;
        const QJsonArray requests = m_s3.requests();
        for (qsizetype i = before; i < requests.size(); ++i)
            heads +=
                requests.at(i).toObject().value(QLatin1StringView("op")).toString() == QLatin1String("head");
        QCOMPARE(heads, 2);
        QCOMPARE(m_s3.requests(QStringLiteral("abort")).size(), 1);
    }

    void openUploadsAreCompletedFromTheirReceipts_data() {
        QTest::addColumn<int>("partsAtTheBackend");
        QTest::addColumn<QList<int>>("receipts");
        QTest::addColumn<bool>("lastReceiptWrong");
        QTest::addColumn<int>("partsKept");
        QTest::newRow("every acknowledged part") << 3 << QList<int>{1, 2, 3} << false << 3;
        // Acknowledged, then the crash (or a full disk) kept the receipt from
        // the journal: the bucket lists the part all the same.
        QTest::newRow("a part the journal never heard of") << 3 << QList<int>{1, 2} << false << 3;
        QTest::newRow("a receipt missing in between") << 4 << QList<int>{1, 2, 4} << false << 4;
        QTest::newRow("no receipt at all") << 2 << QList<int>{} << false << 2;
        // The bucket's entity tag is the one that completes.
        QTest::newRow("a receipt the journal got wrong") << 2 << QList<int>{1, 2} << true << 2;
        // The bucket says the upload holds nothing: only then is it aborted.
        QTest::newRow("nothing in the bucket") << 0 << QList<int>{} << false << 0;
    }

    // A crash costs only what was not yet acknowledged: the recording is
    // completed from the parts the bucket holds, and published with real sizes.
    void openUploadsAreCompletedFromTheirReceipts() {
        QFETCH(int, partsAtTheBackend);
        QFETCH(QList<int>, receipts);
        QFETCH(bool, lastReceiptWrong);
        QFETCH(int, partsKept);
        const QUuid meeting = QUuid::createUuid();
        const MediaMultipartUpload screen = beginEarlier(meeting, MeetingMediaKind::screen, false);
        // Nothing of the audio stream was acknowledged: its upload is only aborted.
        const MediaMultipartUpload audio = beginEarlier(meeting, MeetingMediaKind::audio, false);
        OwnR2MediaStreamingTransport r2 = transport();
        QByteArray expected;
        for (int number = 1; number <= partsAtTheBackend; ++number) {
            const QByteArray bytes(64, char('a' + number));
            MediaUploadedPart part = waitForTask(r2.uploadPart(bytes, number, screen));
            part.size = bytes.size();
            if (lastReceiptWrong && !receipts.isEmpty() && number == receipts.last())
                part.etag = QStringLiteral("\"0123\"");
            if (receipts.contains(number))
                m_crashed->recordPart(screen, part);
            if (number <= partsKept)
                expected += bytes;
        }
        QList<QPair<QUuid, QList<MediaStreamingMediaResult>>> salvaged;

        InterruptedUploadRecovery recovery(*m_journal, TransportEnvironment{&m_http});
        recovery.setSalvageHandler([&](const QUuid& id, const QList<MediaStreamingMediaResult>& media,
                                       std::optional<double>, const QString&) {
            salvaged.append({id, media});
        });
        waitForTask(recovery.run(ownR2Targets()));

        QVERIFY(m_journal->load().isEmpty());
        QCOMPARE(m_s3.openUploads(), QJsonObject());
        QVERIFY(!m_s3.objects().contains(audio.objectKey));
        if (partsKept == 0) {
            QVERIFY(!m_s3.objects().contains(screen.objectKey));
            QVERIFY(!manifest(meeting));
            QVERIFY(salvaged.isEmpty());
            return;
        }
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(screen.objectKey, &ok), expected);
        QVERIFY(ok);
        const MediaStreamingMediaResult result{MeetingMediaKind::screen, screen.objectKey, screen.contentType,
                                               expected.size(), partsKept};
        const auto stored = manifest(meeting);
        QVERIFY(stored);
        QCOMPARE(stored->media.size(), 1);
        QCOMPARE(stored->media.first().byteCount, std::optional<qint64>(expected.size()));
        QCOMPARE(stored->media.first().partCount, std::optional<qint64>(partsKept));
        QVERIFY(!stored->isComplete);
        QCOMPARE(salvaged.size(), 1);
        QCOMPARE(salvaged.first().first, meeting);
        QCOMPARE(salvaged.first().second, QList<MediaStreamingMediaResult>{result});
    }

    // An upload that the backend opened while its begin was still unanswered
    // is named only by its row's intent: found by listing, it is aborted.
    void copiesOnDiskAreSentAfterTheAcknowledgedParts_data() {
        QTest::addColumn<bool>("ownR2");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("acknowledged");
        QTest::addColumn<bool>("damaged");
        for (const bool ownR2 : {true, false}) {
            const QString backend = ownR2 ? QStringLiteral("own R2, ") : QStringLiteral("Murlane Cloud, ");
            // No network all along: no upload was ever opened.
            QTest::newRow(qPrintable(backend + QStringLiteral("never opened")))
                << ownR2 << QStringLiteral("intent") << 0 << false;
            // A crash before the first part.
            QTest::newRow(qPrintable(backend + QStringLiteral("opened, no part")))
                << ownR2 << QStringLiteral("open") << 0 << false;
            // A crash with a part on its way.
            QTest::newRow(qPrintable(backend + QStringLiteral("two parts sent")))
                << ownR2 << QStringLiteral("open") << 2 << false;
            // The file of the copy's fifth part (bytes 256 to 319) was overwritten.
            QTest::newRow(qPrintable(backend + QStringLiteral("two parts sent, a damaged copy")))
                << ownR2 << QStringLiteral("open") << 2 << true;
        }
    }

    // A crash costs no more than the segment being written: what the cloud
    // acknowledged and what the copy on disk holds after it are completed
    // into one object, the copy sent as its last parts (the last one short),
    // and the copy then goes.
    void copiesOnDiskAreSentAfterTheAcknowledgedParts() {
        QFETCH(bool, ownR2);
        QFETCH(QString, row);
        QFETCH(int, acknowledged);
        QFETCH(bool, damaged);
        const QUuid meeting = QUuid::createUuid();
        std::unique_ptr<MediaStreamingTransport> backend;
        if (ownR2)
            backend = std::make_unique<OwnR2MediaStreamingTransport>(signer(), TransportEnvironment{&m_http});
        else
            backend = std::make_unique<ManagedMediaStreamingTransport>(
                m_managed->baseUrl(), QStringLiteral("session-token"), TransportEnvironment{&m_http});
        MediaMultipartUpload upload =
            backend->plannedUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4"));
        m_crashed->record(upload, descriptor(meeting), earlier);
        if (row == QLatin1String("open")) {
            upload = waitForTask(
                backend->beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
            m_crashed->record(upload, descriptor(meeting), earlier);
        }
        // Seven segments of 50 bytes in parts of 64: 350 bytes, the last part 30.
        QByteArray stream = crashedStream(*backend, upload, 7, 50, 64, acknowledged);
        // A damaged copy is kept up to its last whole segment before the
        // damage: five segments, 7.5 s; the last 3 s are named as lost.
        QString expectedLoss;
        if (damaged) {
            QFile part(
                QDir(m_journal->tailFolder()).filePath(lowerID(meeting) + QStringLiteral("-screen-5.part")));
            QVERIFY(part.open(QIODevice::WriteOnly | QIODevice::Truncate));
            part.write(QByteArray(64, '\0'));
            part.close();
            stream = stream.left(250);
            expectedLoss = QStringLiteral("The copy on this computer was damaged, so the last 3.0 s of the "
                                          "screen recording could not be kept.");
        }
        QList<std::pair<QList<MediaStreamingMediaResult>, std::optional<double>>> salvaged;
        QStringList losses;
        QList<QUuid> keptLocally;
        InterruptedUploadRecovery recovery(*m_journal, TransportEnvironment{&m_http});
        recovery.setSalvageHandler([&](const QUuid&, const QList<MediaStreamingMediaResult>& media,
                                       std::optional<double> seconds, const QString& dropped) {
            salvaged.append({media, seconds});
            losses.append(dropped);
        });
        recovery.setKeptLocallyHandler([&](const QUuid& id) { keptLocally.append(id); });
        waitForTask(recovery.run(ownR2 ? ownR2Targets() : managedTargets()));

        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(
            !MediaStreamingTailReader::stored(m_journal->tailFolder(), meeting, MeetingMediaKind::screen));
        QVERIFY(keptLocally.isEmpty());
        QCOMPARE(salvaged.size(), 1);
        QCOMPARE(salvaged.first().first.size(), 1);
        QCOMPARE(salvaged.first().first.first().byteCount, stream.size());
        QCOMPARE(salvaged.first().first.first().partCount, damaged ? 4 : 6);
        QCOMPARE(salvaged.first().second, std::optional<double>(damaged ? 7.5 : 10.5));
        QCOMPARE(losses, QStringList{expectedLoss});
        if (ownR2) {
            bool ok = false;
            QCOMPARE(m_s3.readWithRclone(upload.objectKey, &ok), stream);
            QVERIFY(ok);
            QCOMPARE(m_s3.openUploads(), QJsonObject());
            QCOMPARE(manifest(meeting)->media.first().byteCount, std::optional<qint64>(stream.size()));
        } else {
            QByteArray stored;
            for (const auto& [id, kept] : m_managed->uploads().asKeyValueRange()) {
                if (kept.completed)
                    stored = m_managed->storedBytes(id);
            }
            QCOMPARE(stored, stream);
        }
    }

    // A copy whose files were overwritten with zeros checks out nowhere:
    // nothing of it is sent, and its row and files go.
    void aCopyOfZerosIsNeverSent() {
        const QUuid meeting = QUuid::createUuid();
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload planned =
            r2.plannedUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4"));
        m_crashed->record(planned, descriptor(meeting), earlier);
        crashedStream(r2, planned, 3, 40, 64, 0);
        const QDir folder(m_journal->tailFolder());
        for (const QString& name : folder.entryList({QStringLiteral("*.part")}, QDir::Files)) {
            QFile file(folder.filePath(name));
            const qint64 size = file.size();
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(qsizetype(size), '\0'));
        }
        recover(ownR2Targets());
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 0);
        QVERIFY(!m_s3.objects().contains(planned.objectKey));
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(!folder.exists());
    }

    // A copy that stopped (the disk filled up) while the cloud went on holds
    // less than the cloud acknowledged: the stream is completed from its
    // receipts, and the copy goes with the row.
    void aCopyBehindTheCloudIsLeftOut() {
        const QUuid meeting = QUuid::createUuid();
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload upload =
            waitForTask(r2.beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        m_crashed->record(upload, descriptor(meeting), earlier);
        // The copy stopped after two segments of 50 bytes; the cloud took
        // three parts of 64, the last of which ends with a whole segment.
        const QByteArray stream = crashedStream(r2, upload, 2, 50, 64, 0) + QByteArray(92, 'Z');
        const QList<std::pair<qint64, double>> segmentEnds{{50, 1.5}, {100, 3.0}, {192, 4.5}};
        for (int number = 1; number <= 3; ++number) {
            MediaUploadedPart part =
                waitForTask(r2.uploadPart(stream.mid((number - 1) * 64, 64), number, upload));
            part.size = 64;
            std::tie(part.fragmentEnd, part.fragmentEndSeconds) = segmentEnds.at(number - 1);
            m_crashed->recordPart(upload, part);
        }
        QCOMPARE(
            MediaStreamingTailReader::stored(m_journal->tailFolder(), meeting, MeetingMediaKind::screen)->end,
            100);
        recover(ownR2Targets());
        QVERIFY(m_journal->load().isEmpty());
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(upload.objectKey, &ok), stream);
        QVERIFY(ok);
        QCOMPARE(manifest(meeting)->media.first().byteCount, std::optional<qint64>(stream.size()));
        QVERIFY(
            !MediaStreamingTailReader::stored(m_journal->tailFolder(), meeting, MeetingMediaKind::screen));
    }

    // With the cloud out of reach the copy waits, its rows with it, and the
    // meeting is told as kept on this computer; the next run sends it.
    void aCopyThatCannotBeSentWaitsForTheNextRun() {
        const QUuid meeting = QUuid::createUuid();
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload planned =
            r2.plannedUpload(meeting, MeetingMediaKind::audio, QStringLiteral("audio/mp4"));
        m_crashed->record(planned, descriptor(meeting), earlier);
        const QByteArray stream = crashedStream(r2, planned, 3, 40, 64, 0);
        const quint16 port = closedLoopbackPort();
        QVERIFY(port != 0);
        const R2RequestSigner away(accountID, QLatin1String(S3TestServer::bucket),
                                   QLatin1String(S3TestServer::accessKeyID),
                                   QLatin1String(S3TestServer::secretAccessKey),
                                   R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), port});
        QList<QUuid> keptLocally;
        {
            InterruptedUploadRecovery recovery(*m_journal, TransportEnvironment{&m_http});
            recovery.setKeptLocallyHandler([&](const QUuid& id) { keptLocally.append(id); });
            waitForTask(recovery.run({std::nullopt, QString(), away}));
        }
        QCOMPARE(keptLocally, QList<QUuid>{meeting});
        QCOMPARE(m_journal->load().size(), 1);
        QCOMPARE(
            MediaStreamingTailReader::stored(m_journal->tailFolder(), meeting, MeetingMediaKind::audio)->end,
            stream.size());

        recover(ownR2Targets());
        QVERIFY(m_journal->load().isEmpty());
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(planned.objectKey, &ok), stream);
        QVERIFY(ok);
    }

    // The run a recording's start waits for leaves copies alone (sending one
    // may take long), and no run touches a meeting another run has claimed.
    void copiesAreLeftToTheirOwnRun() {
        const QUuid withCopy = QUuid::createUuid();
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload planned =
            r2.plannedUpload(withCopy, MeetingMediaKind::audio, QStringLiteral("audio/mp4"));
        m_crashed->record(planned, descriptor(withCopy), earlier);
        crashedStream(r2, planned, 3, 40, 64, 0);
        const QUuid plain = QUuid::createUuid();
        beginEarlier(plain, MeetingMediaKind::audio, true);

        {
            InterruptedUploadRecovery recovery(*m_journal, TransportEnvironment{&m_http});
            InterruptedUploadRecovery::Scope leavingCopies;
            leavingCopies.copies = InterruptedUploadRecovery::Scope::Copies::without;
            waitForTask(recovery.run(ownR2Targets(), leavingCopies));
        }
        QVERIFY(manifest(plain));
        QCOMPARE(m_journal->load().size(), 1);
        QVERIFY(!m_s3.objects().contains(planned.objectKey));

        QVERIFY(m_journal->claim(withCopy));
        recover(ownR2Targets());
        QCOMPARE(m_journal->load().size(), 1);
        QVERIFY(!m_s3.objects().contains(planned.objectKey));
        m_journal->unclaim(withCopy);

        {
            InterruptedUploadRecovery recovery(*m_journal, TransportEnvironment{&m_http});
            InterruptedUploadRecovery::Scope onlyCopies;
            onlyCopies.copies = InterruptedUploadRecovery::Scope::Copies::with;
            waitForTask(recovery.run(ownR2Targets(), onlyCopies));
        }
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(m_s3.objects().contains(planned.objectKey));
        QVERIFY(!m_journal->isClaimed(withCopy));
    }

    // A copy of nothing but the initialization segment holds nothing to play:
    // its stream is settled as if there were no copy, and the copy goes.
    void aCopyOfOnlyTheInitializationSegmentIsNotSent() {
        const QUuid meeting = QUuid::createUuid();
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload planned =
            r2.plannedUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4"));
        m_crashed->record(planned, descriptor(meeting), earlier);
        crashedStream(r2, planned, 1, 40, 64, 0);
        recover(ownR2Targets());
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(!m_s3.objects().contains(planned.objectKey));
        QVERIFY(!QDir(m_journal->tailFolder()).exists());
    }

    void aCopyWhoseIndexIsLostIsSalvagedWhole_data() {
        QTest::addColumn<QString>("index");
        QTest::newRow("index zeroed") << QStringLiteral("zeroed");
        QTest::newRow("index deleted") << QStringLiteral("deleted");
        // Its second record goes back: it names the initialization segment alone.
        QTest::newRow("index broken off") << QStringLiteral("broken");
    }

    // A call kept on disk whole in one part file (no network all along),
    // whose index was zeroed, lost or broken off: the copy is read all the
    // same, its fragments walked, and the whole call is salvaged.
    void aCopyWhoseIndexIsLostIsSalvagedWhole() {
        QFETCH(QString, index);
        const QUuid meeting = QUuid::createUuid();
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload planned =
            r2.plannedUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4"));
        m_crashed->record(planned, descriptor(meeting), earlier);
        QByteArray stream = mp4fixture::initialization(1000);
        {
            MediaStreamingTail tail(m_journal->tailFolder(), meeting, MeetingMediaKind::screen, 1 << 20);
            tail.append(stream, 0);
            for (int i = 1; i <= 5; ++i) {
                const QByteArray fragment =
                    mp4fixture::fragment(quint32(i), quint64(i - 1) * 1000, 4, 60, 250);
                tail.append(fragment, i);
                stream += fragment;
            }
            waitForTask(tail.flushed());
        }
        QFile ends(QDir(m_journal->tailFolder()).filePath(lowerID(meeting) + QStringLiteral("-screen.ends")));
        if (index == QLatin1String("zeroed") || index == QLatin1String("broken")) {
            QVERIFY(ends.open(QIODevice::ReadWrite));
            QVERIFY(ends.seek(index == QLatin1String("zeroed") ? 16 : 16 + 24));
            ends.write(QByteArray(qsizetype(ends.size() - ends.pos()), '\0'));
            ends.close();
        } else {
            QVERIFY(ends.remove());
        }
        QList<std::optional<double>> seconds;
        InterruptedUploadRecovery recovery(*m_journal, TransportEnvironment{&m_http});
        recovery.setSalvageHandler([&](const QUuid&, const QList<MediaStreamingMediaResult>&,
                                       std::optional<double> lasts,
                                       const QString&) { seconds.append(lasts); });
        waitForTask(recovery.run(ownR2Targets()));

        QCOMPARE(seconds, QList<std::optional<double>>{5.0});
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(planned.objectKey, &ok), stream);
        QVERIFY(ok);
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(!QDir(m_journal->tailFolder()).exists());
    }

    void uploadsWhoseIdNeverArrivedAreFoundAndAborted() {
        m_s3.configure(1, 1); // one upload per page of the listing
        const QUuid meeting = QUuid::createUuid();
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload intent =
            r2.plannedUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4"));
        // The same object's upload that a row names is that row's, not the intent's.
        const MediaMultipartUpload named =
            waitForTask(r2.beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        m_journal->record(named, descriptor(meeting), earlier);
        m_crashed->record(intent, descriptor(meeting), earlier);
        const MediaMultipartUpload unnamed =
            waitForTask(r2.beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // A longer key shares the prefix but is another object.
        MediaMultipartUpload other = intent;
        other.objectKey += QStringLiteral(".old");
        const R2SignedRequest begin = signer().request(
            "POST", other.objectKey, {{QStringLiteral("uploads"), QString()}}, QStringLiteral("video/mp4"),
            emptyPayloadHash(), QDateTime::currentDateTimeUtc());
        HttpRequest request;
        request.method = begin.method;
        request.url = begin.url;
        request.headers = begin.headers;
        QCOMPARE(waitForTask(m_http.send(request)).statusCode, 200);

        // While the listing fails, the row waits.
        m_s3.addFault(QStringLiteral("listuploads"), QJsonObject{{QStringLiteral("status"), 503}});
        recover(ownR2Targets());
        QCOMPARE(m_journal->load().size(), 2);
        QCOMPARE(m_s3.openUploads().size(), 3);

        recover(ownR2Targets());
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().uploadID, named.uploadID);
        const QJsonObject open = m_s3.openUploads();
        QCOMPARE(open.size(), 2);
        QVERIFY(!open.contains(unnamed.uploadID));
        QVERIFY(open.contains(named.uploadID));
        QVERIFY(!manifest(meeting));
    }

    // A begin whose answer is lost is sent again by the network layer, and the
    // object then has a second open upload that no row names.
    void aSecondUploadOfARowsObjectIsAborted() {
        const QUuid meeting = QUuid::createUuid();
        const MediaMultipartUpload audio = beginEarlier(meeting, MeetingMediaKind::audio, false);
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload resent =
            waitForTask(r2.beginUpload(meeting, MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        MediaUploadedPart part = waitForTask(r2.uploadPart(QByteArray(24, 'q'), 1, audio));
        part.size = 24;
        m_crashed->recordPart(audio, part);

        recover(ownR2Targets());

        QCOMPARE(m_s3.openUploads(), QJsonObject());
        QVERIFY(m_journal->load().isEmpty());
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(audio.objectKey, &ok), QByteArray(24, 'q'));
        QVERIFY(ok);
        QVERIFY(resent.uploadID != audio.uploadID);
    }

    void managedUploadsAreCompletedFromTheirReceipts() {
        const QUuid meeting = QUuid::createUuid();
        ManagedMediaStreamingTransport managed(m_managed->baseUrl(), QStringLiteral("session-token"),
                                               TransportEnvironment{&m_http});
        const MediaMultipartUpload screen =
            waitForTask(managed.beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        m_crashed->record(screen, descriptor(meeting), earlier);
        for (int number = 1; number <= 2; ++number) {
            MediaUploadedPart part =
                waitForTask(managed.uploadPart(QByteArray(40, char('0' + number)), number, screen));
            part.size = 40;
            m_crashed->recordPart(screen, part);
        }
        // Its id never arrived: the service cannot be asked for it, so the row just goes.
        m_crashed->record(
            managed.plannedUpload(meeting, MeetingMediaKind::audio, QStringLiteral("audio/mp4")),
            descriptor(meeting), earlier);
        const qsizetype requests = m_managed->log().size();

        recover({m_managed->baseUrl(), QStringLiteral("session-token"), std::nullopt});

        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(m_managed->uploads().value(screen.uploadID).completed);
        QCOMPARE(m_managed->storedBytes(screen.uploadID), QByteArray(40, '1') + QByteArray(40, '2'));
        QCOMPARE(m_managed->log().size(), requests + 1);
    }

    // A salvage that completed an upload and died before it cut the object
    // where it meant to: the next run cuts it there, and publishes that.
    void aCutLeftUndoneIsDoneByTheNextRun() {
        const QUuid meeting = QUuid::createUuid();
        const MediaMultipartUpload screen = beginEarlier(meeting, MeetingMediaKind::screen, false);
        OwnR2MediaStreamingTransport r2 = transport();
        QByteArray bytes;
        for (int i = 0; i < 100; ++i)
            bytes.append(char(i));
        MediaUploadedPart part = waitForTask(r2.uploadPart(bytes, 1, screen));
        part.size = bytes.size();
        m_crashed->recordPart(screen, part);
        m_crashed->markCut(screen, 60, 2.5);
        waitForTask(r2.completeUpload(screen, {part}));

        QList<std::optional<double>> told;
        InterruptedUploadRecovery recovery(*m_journal, TransportEnvironment{&m_http});
        recovery.setSalvageHandler([&](const QUuid&, const QList<MediaStreamingMediaResult>& media,
                                       std::optional<double> seconds, const QString&) {
            QCOMPARE(media.size(), 1);
            QCOMPARE(media.first().byteCount, 60);
            told.append(seconds);
        });
        waitForTask(recovery.run(ownR2Targets()));

        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(screen.objectKey, &ok), bytes.left(60));
        QVERIFY(ok);
        QCOMPARE(told, QList<std::optional<double>>{2.5});
        QCOMPARE(manifest(meeting)->media.first().byteCount, std::optional<qint64>(60));
        QVERIFY(m_journal->load().isEmpty());
    }

    void missingObjectsAreForgottenWithoutAManifest() {
        const QUuid openMeeting = QUuid::createUuid();
        const MediaMultipartUpload open = beginEarlier(openMeeting, MeetingMediaKind::audio, false);
        const QUuid goneMeeting = QUuid::createUuid();
        const MediaMultipartUpload gone = beginEarlier(goneMeeting, MeetingMediaKind::screen, false);
        m_crashed->markCompleted(gone, {MeetingMediaKind::screen, gone.objectKey, gone.contentType, 10, 1},
                                 earlier);

        recover(ownR2Targets());

        QVERIFY(m_journal->load().isEmpty());
        // The open row's upload was aborted; a row marked completed is never aborted again.
        QCOMPARE(m_s3.openUploads().keys(), QStringList{gone.uploadID});
        QVERIFY(!manifest(openMeeting));
        QVERIFY(!manifest(goneMeeting));
        // The open row was looked up before and after its abort.
        QCOMPARE(m_s3.requests(QStringLiteral("head")).size(), 3);
    }

    void aFailedRowKeepsOnlyItsMeetingFromBeingPublished() {
        const QUuid blocked = QUuid::createUuid();
        const MediaMultipartUpload blockedScreen = beginEarlier(blocked, MeetingMediaKind::screen, true);
        beginEarlier(blocked, MeetingMediaKind::audio, true);
        m_s3.addFault(QStringLiteral("head"),
                      QJsonObject{{QStringLiteral("status"), 403},
                                  {QStringLiteral("code"), QStringLiteral("AccessDenied")}},
                      blockedScreen.objectKey);
        const QUuid healthy = QUuid::createUuid();
        beginEarlier(healthy, MeetingMediaKind::audio, true);

        recover(ownR2Targets());

        QVERIFY(!manifest(blocked));
        QVERIFY(manifest(healthy));
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), 2);
        for (const auto& row : rows)
            QCOMPARE(row.meetingID, blocked);
        // The audio row of the blocked meeting was settled as far as it could go.
        const auto audioRow = std::find_if(
            rows.cbegin(), rows.cend(), [](const auto& row) { return row.kind == QLatin1String("audio"); });
        QVERIFY(audioRow->isCompleted());
        QVERIFY(!rows.at(0).isCompleted() || rows.at(0).kind == QLatin1String("audio"));

        // The next run confirms the marked row and publishes the meeting.
        m_journal = std::make_unique<MediaStreamingUploadJournal>(m_path, QUuid::createUuid());
        recover(ownR2Targets());
        QVERIFY(m_journal->load().isEmpty());
        QCOMPARE(manifest(blocked)->media.size(), 2);
    }

    void unknownKindBlocksItsMeetingsManifest() {
        const QUuid meeting = QUuid::createUuid();
        beginEarlier(meeting, MeetingMediaKind::audio, true);
        QList<ActiveMediaUploadJournalEntry> rows = m_crashed->load();
        ActiveMediaUploadJournalEntry odd = rows.first();
        odd.kind = QStringLiteral("webcam");
        odd.uploadID = QStringLiteral("odd");
        rows.append(odd);
        m_crashed->persist(rows);

        recover(ownR2Targets());
        QVERIFY(!manifest(meeting));
        rows = m_journal->load();
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows.at(0).isCompleted());
        QCOMPARE(rows.at(1).kind, QStringLiteral("webcam"));
    }

    void rowsOutOfReachStayUntouched() {
        const QUuid meeting = QUuid::createUuid();
        beginEarlier(meeting, MeetingMediaKind::audio, false);
        const QByteArray before = [&] {
            QFile file(m_path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const qsizetype requests = m_s3.requests().size();
        recover({std::nullopt, QString(), signer(QStringLiteral("other-bucket"))});
        recover({std::nullopt, QString(), std::nullopt});
        QCOMPARE(m_s3.requests().size(), requests);
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    void theStoreRunsTheRecoveryAtLaunch() {
        const QUuid meeting = QUuid::createUuid();
        beginEarlier(meeting, MeetingMediaKind::audio, true);
        UserDefaults defaults(m_dir.filePath(QStringLiteral("settings.json")));
        defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        defaults.setString(QStringLiteral("R2AccountID"), accountID);
        defaults.setString(QStringLiteral("R2Bucket"), QLatin1String(S3TestServer::bucket));
        MemorySecretStore secrets;
        secrets.write(QLatin1String(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
        secrets.write(QLatin1String(S3TestServer::secretAccessKey), SecretAccount::r2SecretAccessKey);
        StorageSettings settings(
            defaults, secrets, R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});

        CloudStorageManager::Configuration configuration;
        configuration.settings = &settings;
        configuration.http = &m_http;
        configuration.supportFolder = m_dir.filePath(QStringLiteral("support"));
        configuration.cachesFolder = m_dir.filePath(QStringLiteral("caches"));
        configuration.moviesFolder = m_dir.filePath(QStringLiteral("movies"));
        QObject owner;
        configuration.interruptedUploadRecovery = InterruptedUploadRecovery::settingsHook(
            &owner, settings, *m_journal, TransportEnvironment{&m_http}, nullptr);
        CloudStorageManager manager(configuration);

        QTRY_VERIFY_WITH_TIMEOUT(m_journal->load().isEmpty(), 20000);
        QVERIFY(manifest(meeting));
    }

    // The store's launch run tells what it kept: the media safe in the
    // bucket and how long they last.
    void theStoresRunTellsWhatItKept() {
        const QUuid meetingID = QUuid::createUuid();
        const MediaMultipartUpload audio = beginEarlier(meetingID, MeetingMediaKind::audio, false);
        OwnR2MediaStreamingTransport r2 = transport();
        MediaUploadedPart part = waitForTask(r2.uploadPart(QByteArray(48, 'z'), 1, audio));
        part.size = 48;
        // The part ends with a whole segment, 39.4 s into the call.
        part.fragmentEnd = 48;
        part.fragmentEndSeconds = 39.4;
        m_crashed->recordPart(audio, part);
        UserDefaults defaults(m_dir.filePath(QStringLiteral("settings.json")));
        defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        defaults.setString(QStringLiteral("R2AccountID"), accountID);
        defaults.setString(QStringLiteral("R2Bucket"), QLatin1String(S3TestServer::bucket));
        MemorySecretStore secrets;
        secrets.write(QLatin1String(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
        secrets.write(QLatin1String(S3TestServer::secretAccessKey), SecretAccount::r2SecretAccessKey);
        StorageSettings settings(
            defaults, secrets, R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});

        QList<std::tuple<QUuid, QList<MediaStreamingMediaResult>, std::optional<double>, QString>> told;
        InterruptedUploadRecovery::Reporting reporting;
        reporting.salvaged = [&told](const QUuid& id, const QList<MediaStreamingMediaResult>& media,
                                     std::optional<double> keptSeconds, const QString& dropped) {
            told.append({id, media, keptSeconds, dropped});
        };
        CloudStorageManager::Configuration configuration;
        configuration.settings = &settings;
        configuration.http = &m_http;
        configuration.supportFolder = m_dir.filePath(QStringLiteral("marked-support"));
        configuration.cachesFolder = m_dir.filePath(QStringLiteral("caches"));
        configuration.moviesFolder = m_dir.filePath(QStringLiteral("movies"));
        QObject owner;
        configuration.interruptedUploadRecovery = InterruptedUploadRecovery::settingsHook(
            &owner, settings, *m_journal, TransportEnvironment{&m_http}, nullptr, reporting);
        CloudStorageManager manager(configuration);

        QTRY_VERIFY_WITH_TIMEOUT(m_journal->load().isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 20000);
        const auto& [id, media, seconds, dropped] = told.first();
        QCOMPARE(id, meetingID);
        QCOMPARE(media.size(), 1);
        QCOMPARE(media.first().kind, MeetingMediaKind::audio);
        QCOMPARE(media.first().byteCount, 48);
        QCOMPARE(seconds, std::optional<double>(39.4));
        QCOMPARE(dropped, QString());
        QCOMPARE(manifest(meetingID)->media.first().byteCount, std::optional<qint64>(48));
    }

    void aJournalSetAsideIsToldOnce() {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"version": 3, "uploads": []})");
        file.close();
        QStringList notices;
        InterruptedUploadRecovery::Reporting reporting;
        reporting.notice = [&notices](const QString& notice) {
            notices.append(notice);
        };
        UserDefaults defaults(m_dir.filePath(QStringLiteral("settings.json")));
        MemorySecretStore secrets;
        StorageSettings settings(defaults, secrets);
        QObject owner;
        const auto hook = InterruptedUploadRecovery::settingsHook(
            &owner, settings, *m_journal, TransportEnvironment{&m_http}, nullptr, reporting);
        waitForTask(hook());
        waitForTask(hook());
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(QStringLiteral("active-media-uploads.version-3.json")),
                 qPrintable(notices.first()));
        QVERIFY(QFile::remove(m_dir.filePath(QStringLiteral("active-media-uploads.version-3.json"))));
    }

    void theOwnersEndStopsARunMidway_data() {
        QTest::addColumn<QString>("heldStep");
        // The meeting's screen row has a receipt, its audio row none: between
        // them the run lists, looks up, completes, aborts and publishes.
        QTest::newRow("listing the open uploads") << QStringLiteral("listuploads");
        QTest::newRow("looking up an object") << QStringLiteral("head");
        QTest::newRow("completing from receipts") << QStringLiteral("complete");
        QTest::newRow("aborting") << QStringLiteral("abort");
        QTest::newRow("writing the manifest") << QStringLiteral("put");
    }

    // The recorder that owns the recovery may go while a run waits on the
    // network; the run must then neither touch the journal, the settings or
    // the network client it was given, nor report to anyone.
    void theOwnersEndStopsARunMidway() {
        QFETCH(QString, heldStep);
        const QUuid meeting = QUuid::createUuid();
        const MediaMultipartUpload screen = beginEarlier(meeting, MeetingMediaKind::screen, false);
        beginEarlier(meeting, MeetingMediaKind::audio, false);
        OwnR2MediaStreamingTransport r2 = transport();
        MediaUploadedPart part = waitForTask(r2.uploadPart(QByteArray(32, 'p'), 1, screen));
        part.size = 32;
        m_crashed->recordPart(screen, part);
        m_s3.addFault(heldStep, QJsonObject{{QStringLiteral("stall"), true}});

        // What the owner keeps alive, and goes with it.
        auto owner = std::make_unique<QObject>();
        auto defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("owner-settings.json")));
        defaults->setString(QStringLiteral("R2AccountID"), accountID);
        defaults->setString(QStringLiteral("R2Bucket"), QLatin1String(S3TestServer::bucket));
        auto secrets = std::make_unique<MemorySecretStore>();
        secrets->write(QLatin1String(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
        secrets->write(QLatin1String(S3TestServer::secretAccessKey), SecretAccount::r2SecretAccessKey);
        auto settings = std::make_unique<StorageSettings>(
            *defaults, *secrets,
            R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
        auto http = std::make_unique<HttpClient>();
        int reports = 0;
        InterruptedUploadRecovery::Reporting reporting;
        reporting.salvaged = [&reports](const QUuid&, const QList<MediaStreamingMediaResult>&,
                                        std::optional<double>, const QString&) {
            ++reports;
        };
        reporting.notice = [&reports](const QString&) {
            ++reports;
        };
        const auto hook = InterruptedUploadRecovery::settingsHook(
            owner.get(), *settings, *m_journal, TransportEnvironment{http.get()}, nullptr, reporting);
        QCoro::Task<> running = hook();
        auto held = [&] {
            const QJsonArray requests = m_s3.requests(heldStep);
            return std::any_of(requests.begin(), requests.end(), [](const QJsonValue& request) {
                return request.toObject().value(QLatin1StringView("stalled")).toBool();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(held(), 20000);
        const QByteArray journalBefore = [&] {
            QFile file(m_path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const qsizetype requestsBefore = m_s3.requests().size();

        // The owner goes first, then what it held: under the sanitizers a
        // run that read any of it afterwards fails here.
        owner.reset();
        settings.reset();
        secrets.reset();
        defaults.reset();
        m_journal.reset();
        http.reset();
        waitForTask(std::move(running));
        QTest::qWait(50);

        QCOMPARE(reports, 0);
        QCOMPARE(m_s3.requests().size(), requestsBefore);
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), journalBefore);
        // Once its owner is gone the hook starts nothing.
        waitForTask(hook());
        QCOMPARE(m_s3.requests().size(), requestsBefore);

        // The rows wait for the next run, which salvages the receipt.
        m_journal = std::make_unique<MediaStreamingUploadJournal>(m_path, QUuid::createUuid());
        recover(ownR2Targets());
        QVERIFY(m_journal->load().isEmpty());
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(screen.objectKey, &ok), QByteArray(32, 'p'));
        QVERIFY(ok);
    }

    void anotherLiveInstanceKeepsItsRows() {
        const QUuid meeting = QUuid::createUuid();
        beginEarlier(meeting, MeetingMediaKind::audio, false);
        const QString lockPath = m_dir.filePath(QStringLiteral("instance.lock"));
        SingleInstanceLock live(lockPath);
        QVERIFY(live.tryLock());
        SingleInstanceLock second(lockPath);
        const qsizetype requests = m_s3.requests().size();
        recover(ownR2Targets(), &second);
        QCOMPARE(m_s3.requests().size(), requests);
        QCOMPARE(m_journal->load().size(), 1);

        live.unlock();
        recover(ownR2Targets(), &second);
        QVERIFY(second.isLocked());
        QVERIFY(m_journal->load().isEmpty());
    }

    void aStoredR2ValueThatBreaksAHeaderLeavesTheR2RowsWaiting_data() {
        QTest::addColumn<QString>("value"); // the setting or keyring account that holds the bad text
        QTest::addColumn<QString>("text");
        QTest::newRow("access key ID with U+2028")
            << QString(SecretAccount::r2AccessKeyID)
            << QLatin1String(S3TestServer::accessKeyID) + QChar(0x2028) + QStringLiteral("X");
        QTest::newRow("secret access key with NEL")
            << QString(SecretAccount::r2SecretAccessKey)
            << QChar(0x85) + QLatin1String(S3TestServer::secretAccessKey);
        QTest::newRow("bucket name with U+2029")
            << QStringLiteral("R2Bucket") << QLatin1String(S3TestServer::bucket) + QChar(0x2029);
    }

    // The recovery builds its signer from the settings as a recording does:
    // a stored value that would break a header signs nothing, and the rows
    // for the bucket wait until it is entered again; the session stays usable.
    void aStoredR2ValueThatBreaksAHeaderLeavesTheR2RowsWaiting() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        beginEarlier(QUuid::createUuid(), MeetingMediaKind::audio, true);
        UserDefaults defaults(m_dir.filePath(QStringLiteral("settings.json")));
        defaults.setString(QStringLiteral("R2AccountID"), accountID);
        defaults.setString(QStringLiteral("R2Bucket"), QLatin1String(S3TestServer::bucket));
        MemorySecretStore secrets;
        secrets.write(QLatin1String(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
        secrets.write(QLatin1String(S3TestServer::secretAccessKey), SecretAccount::r2SecretAccessKey);
        secrets.write(QStringLiteral("session-token"), SecretAccount::managedSessionToken);
        if (value.startsWith(QLatin1String("R2")))
            defaults.setString(value, text);
        else
            secrets.write(text, value);
        const StorageSettings settings(
            defaults, secrets, R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});

        const InterruptedUploadRecovery::Targets targets = InterruptedUploadRecovery::targetsOf(settings);
        QVERIFY(!targets.signer);
        QCOMPARE(targets.managedToken, QStringLiteral("session-token"));
        const qsizetype requests = m_s3.requests().size();
        recover(targets);
        QCOMPARE(m_s3.requests().size(), requests);
        QCOMPARE(m_journal->load().size(), 1);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_InterruptedUploadRecovery)
#include "tst_InterruptedUploadRecovery.moc"
