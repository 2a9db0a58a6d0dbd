/*
 * Runs the file uploader against two local servers, an S3 one for a user's own R2 bucket and a
 * double of the managed service, and judges it by the requests and objects they record. The
 * storage context passed to an upload picks the path: a signer for R2, or a base address and token
 * for the managed one. A test writes its media to a temporary directory, waits for the upload task
 * and then inspects the server. Small limits let files of a few dozen bytes cross from one PUT to
 * multipart. The servers' state is renewed before each run, which the exact request counts rely
 * on.
 */
#include "ManagedMediaDouble.h"
#include "S3TestServer.h"
#include "WaitForTask.h"

#include "StorageNames.h"
#include "SuiteMain.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "core/HttpClient.h"
#include "model/FileSystemError.h"
#include "model/MurlaneError.h"
#include "upload/RecordingFileUploader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace murlane;

namespace {

// Waits for the task to end and turns its outcome into text. Success has its own marker, so it
// cannot be mistaken for an exception with an empty message. Exceptions not derived from
// std::exception pass through.
QString errorOf(QCoro::Task<>&& task) {
    try {
        waitForTask(std::move(task));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

} // namespace

class tst_RecordingFileUploader : public QObject {
    Q_OBJECT

private:
    S3TestServer m_s3;
    // Null until init() runs, and replaced there each time, so failures set up and requests logged
    // by one run never reach the next.
    std::unique_ptr<ManagedMediaDouble> m_managed;
    // Declared after the servers, so it is destroyed before them.
    HttpClient m_http;
    QTemporaryDir m_dir;

    // Gives the path of the written file, or an empty string when it cannot be opened. The
    // directory outlives the single tests, so Truncate is needed where a name such as big.mp4 is
    // used again. The QFile closes on return, which flushes the bytes before the caller reads
    // them.
    QString file(const QString& name, const QByteArray& contents) {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        out.write(contents);
        return path;
    }

    // Repeats the alphabet, so that parts joined in the wrong order show. Cut into parts of 40,
    // the parts begin with a, o, c and q, since 40, 80 and 120 leave 14, 2 and 16 when divided by
    // 26.
    static QByteArray pattern(qint64 size) {
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[qsizetype(i)] = char('a' + i % 26);
        return bytes;
    }

    // Needs the S3 server to be running, as the port is read from it at each call.
    R2RequestSigner signer() const {
        return R2RequestSigner(accountID, QLatin1String(S3TestServer::bucket),
                               QLatin1String(S3TestServer::accessKeyID),
                               QLatin1String(S3TestServer::secretAccessKey),
                               R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
    }
    // Only the signer is filled in here, and only the address and token in the managed context
    // below; the mode says which of them the uploader needs.
    CloudStorageContext ownR2Context() const {
        return {StorageMode::ownR2, std::nullopt, std::nullopt, signer()};
    }
    CloudStorageContext managedContext() const {
        return {StorageMode::managed, m_managed->baseUrl(), QStringLiteral("session-token"), std::nullopt};
    }
    RecordingFileUploader uploader(RecordingFileUploader::Limits limits = RecordingFileUploader::Limits()) {
        return RecordingFileUploader(TransportEnvironment{&m_http}, nullptr, limits);
    }
    // Keeps each part size well below its single PUT limit, so the first size above the limit
    // already needs several parts: 65 managed bytes make 5 parts of at most 16, and 101 R2 bytes
    // would make 3 of at most 40.
    static RecordingFileUploader::Limits small() {
        RecordingFileUploader::Limits limits;
        limits.managedSinglePutLimit = 64;
        limits.managedPartSize = 16;
        limits.ownR2SinglePutLimit = 100;
        limits.ownR2MinimumPartSize = 40;
        return limits;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText()));
        QVERIFY(m_dir.isValid());
    }

    // Qt Test calls this before each test function and again before each data row, while
    // initTestCase() runs once. The S3 server therefore stays up and is only reset, whereas the
    // managed double is built anew.
    void init() {
        m_s3.reset();
        m_s3.configure(1);
        m_managed = std::make_unique<ManagedMediaDouble>();
        QVERIFY(m_managed->listen());
    }

    void fileHelpers() {
        const QString empty = file(QStringLiteral("empty.bin"), {});
        QCOMPARE(RecordingFileUploader::sha256Hex(empty),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        const QString three = file(QStringLiteral("three.bin"), "abc");
        // Asking for 10 bytes where 2 are left gives those 2, and starting at the end gives an
        // empty array; neither is an error. A missing file is one.
        QCOMPARE(RecordingFileUploader::readFileChunk(three, 1, 10), QByteArray("bc"));
        QCOMPARE(RecordingFileUploader::readFileChunk(three, 3, 10), QByteArray());
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 RecordingFileUploader::sha256Hex(m_dir.filePath(QStringLiteral("missing"))));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, RecordingFileUploader::readFileChunk(
                                                      m_dir.filePath(QStringLiteral("missing")), 0, 1));
        // Defaults: 64 MiB single PUT to Murlane Cloud in 5 MiB parts; 5 GiB per R2 PUT.
        const RecordingFileUploader::Limits limits;
        QCOMPARE(limits.managedSinglePutLimit, 67108864);
        QCOMPARE(limits.managedPartSize, 5242880);
        QCOMPARE(limits.ownR2SinglePutLimit, 5368709120);
        // A 5 TiB file still fits in 10,000 parts of one size.
        const qint64 huge = qint64(5) << 40;
        // 5 TiB over 10,000 parts needs at least 549,755,814 bytes a part. In whole MiB, 524 would
        // still take 10,006 parts and 525 takes 9,987, so 525 MiB is the smallest size that passes
        // both checks below.
        const qint64 partSize = uploader().ownR2PartSize(huge);
        QVERIFY((huge + partSize - 1) / partSize <= 10000);
        QCOMPARE(partSize % 1048576, 0);
    }

    void contextIsCheckedFirst() {
        RecordingFileUploader files = uploader();
        const QUuid id = QUuid::createUuid();
        // With neither file given there is nothing to send, and that counts as success.
        QCOMPARE(errorOf(files.uploadLocalMedia(id, std::nullopt, std::nullopt, ownR2Context())),
                 QStringLiteral("<no error>"));
        QCOMPARE(errorOf(files.uploadLocalMedia(id, std::nullopt, std::nullopt, managedContext())),
                 QStringLiteral("<no error>"));
        QCOMPARE(m_s3.requests().size(), 0);
        QCOMPARE(m_managed->log().size(), 0);
        // Still no files, yet the missing signer is reported: the context is checked even when
        // nothing would be uploaded. The managed context without its token is treated alike.
        CloudStorageContext noSigner = ownR2Context();
        noSigner.r2Signer.reset();
        QCOMPARE(errorOf(files.uploadLocalMedia(id, std::nullopt, std::nullopt, noSigner)),
                 QStringLiteral("The R2 recording context is unavailable."));
        CloudStorageContext noToken = managedContext();
        noToken.managedToken.reset();
        QCOMPARE(errorOf(files.uploadLocalMedia(id, std::nullopt, std::nullopt, noToken)),
                 QStringLiteral("The Murlane Cloud recording context is unavailable."));
    }

    void ownR2FilesKeepTheirExtensions() {
        const QUuid id = QUuid::createUuid();
        const QString screen = file(QStringLiteral("screen.MP4"), pattern(300));
        // A name without an extension still leaves the dot in the key, which ends in "audio.", and
        // gets the generic content type. The screen's upper-case extension stays as it is in the
        // key but is still recognized as MP4.
        const QString audio = file(QStringLiteral("voice"), pattern(70));
        RecordingFileUploader files = uploader();
        waitForTask(files.uploadLocalMedia(id, screen, audio, ownR2Context()));
        const QJsonObject objects = m_s3.objects();
        const QString screenKey = QStringLiteral("meetings/%1/recording.MP4").arg(lowerID(id));
        const QString audioKey = QStringLiteral("meetings/%1/audio.").arg(lowerID(id));
        QCOMPARE(objects.value(screenKey).toObject().value(QLatin1StringView("size")).toInteger(), 300);
        QCOMPARE(objects.value(screenKey).toObject().value(QLatin1StringView("contentType")).toString(),
                 QStringLiteral("video/mp4"));
        QCOMPARE(objects.value(audioKey).toObject().value(QLatin1StringView("contentType")).toString(),
                 QStringLiteral("application/octet-stream"));
        bool ok = false;
        // Reading the object back through another client checks the stored bytes themselves, where
        // the listing above gives only size and type.
        QCOMPARE(m_s3.readWithRclone(screenKey, &ok), pattern(300));
        QVERIFY(ok);
        // The screen went first.
        const QJsonArray puts = m_s3.requests(QStringLiteral("put"));
        QCOMPARE(puts.first().toObject().value(QLatin1StringView("key")).toString(), screenKey);
    }

    void ownR2AudioFailureKeepsTheScreen() {
        const QUuid id = QUuid::createUuid();
        const QString audioKey = QStringLiteral("meetings/%1/audio.m4a").arg(lowerID(id));
        // The fault is tied to the audio's key, so the screen's PUT before it goes through.
        m_s3.addFault(QStringLiteral("put"),
                      QJsonObject{{QStringLiteral("status"), 403},
                                  {QStringLiteral("code"), QStringLiteral("AccessDenied")},
                                  {QStringLiteral("message"), QStringLiteral("bucket is read-only")}},
                      audioKey);
        RecordingFileUploader files = uploader();
        const QString error =
            errorOf(files.uploadLocalMedia(id, file(QStringLiteral("s.mp4"), pattern(10)),
                                           file(QStringLiteral("a.m4a"), pattern(10)), ownR2Context()));
        QVERIFY2(error.contains(QStringLiteral("403")), qPrintable(error));
        // A failed audio upload does not take back the screen already stored; the caller gets the
        // error and the bucket keeps one of the two objects.
        QVERIFY(m_s3.objects().contains(QStringLiteral("meetings/%1/recording.mp4").arg(lowerID(id))));
        QVERIFY(!m_s3.objects().contains(audioKey));
    }

    void ownR2FileAboveOnePutGoesInEqualParts() {
        const QUuid id = QUuid::createUuid();
        const QString big = file(QStringLiteral("big.mp4"), pattern(130));
        RecordingFileUploader files = uploader(small());
        waitForTask(files.uploadLocalMedia(id, big, std::nullopt, ownR2Context()));
        const QString key = QStringLiteral("meetings/%1/recording.mp4").arg(lowerID(id));
        // Keyed by part number, so the order in which the requests arrived does not matter to the
        // comparison.
        QMap<int, qint64> parts;
        for (const QJsonValue& request : m_s3.requests(QStringLiteral("part"))) {
            const QUrlQuery query(request.toObject().value(QLatin1StringView("query")).toString());
            parts.insert(query.queryItemValue(QStringLiteral("partNumber")).toInt(),
                         request.toObject().value(QLatin1StringView("bodySize")).toInteger());
        }
        // 130 bytes are above the limit of 100 and divide into three parts of 40 and a last one of
        // 10. Only the last part may be shorter.
        QCOMPARE(parts, (QMap<int, qint64>{{1, 40}, {2, 40}, {3, 40}, {4, 10}}));
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(key, &ok), pattern(130));
        // An upload still open would mean that it was neither completed nor aborted.
        QCOMPARE(m_s3.openUploads().size(), 0);
        // At the limit it is still one PUT.
        waitForTask(files.uploadLocalMedia(id, std::nullopt, file(QStringLiteral("a.m4a"), pattern(100)),
                                           ownR2Context()));
        // Exactly 100 bytes are not above the limit. The count covers both uploads of this test,
        // so it also shows that the multipart one sent no plain PUT.
        QCOMPARE(m_s3.requests(QStringLiteral("put")).size(), 1);
    }

    void ownR2CompletionErrorInA200IsRetried() {
        const QUuid id = QUuid::createUuid();
        const QString key = QStringLiteral("meetings/%1/recording.mp4").arg(lowerID(id));
        // S3 may answer 200 and report the failed completion in the body.
        m_s3.addFault(
            QStringLiteral("complete"),
            QJsonObject{{QStringLiteral("status"), 200},
                        {QStringLiteral("body"),
                         QStringLiteral("<Error><Code>InternalError</Code>"
                                        "<Message>We encountered an internal error.</Message></Error>")}});
        RecordingFileUploader files = uploader(small());
        waitForTask(files.uploadLocalMedia(id, file(QStringLiteral("big.mp4"), pattern(130)), std::nullopt,
                                           ownR2Context()));
        // The first request gets the error inside a 200 and the second succeeds. A count of 1
        // would mean that the status alone had been taken for success.
        QCOMPARE(m_s3.requests(QStringLiteral("complete")).size(), 2);
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(key, &ok), pattern(130));
        QVERIFY(ok);
        QCOMPARE(m_s3.openUploads().size(), 0);
    }

    void managedSizeDecidesBetweenPutAndParts_data() {
        QTest::addColumn<qint64>("size");
        // 0 stands for a single PUT without a multipart upload.
        QTest::addColumn<int>("parts");
        QTest::newRow("at the limit") << qint64(64) << 0;
        // Four parts of 16 hold 64 bytes, so the 65th needs a fifth part of one byte. The next row
        // fills all five.
        QTest::newRow("one byte over") << qint64(65) << 5;
        QTest::newRow("exact multiple above") << qint64(80) << 5;
        QTest::newRow("empty") << qint64(0) << 0;
    }

    void managedSizeDecidesBetweenPutAndParts() {
        QFETCH(qint64, size);
        QFETCH(int, parts);
        const QUuid id = QUuid::createUuid();
        RecordingFileUploader files = uploader(small());
        waitForTask(files.uploadLocalMedia(id, file(QStringLiteral("screen.mp4"), pattern(size)),
                                           std::nullopt, managedContext()));
        if (parts == 0) {
            QCOMPARE(m_managed->objects().value(lowerID(id) + QStringLiteral("/screen")), pattern(size));
            QCOMPARE(m_managed->objectTypes().value(lowerID(id) + QStringLiteral("/screen")),
                     QStringLiteral("video/mp4"));
            return;
        }
        QCOMPARE(m_managed->uploads().size(), 1);
        const auto upload = m_managed->uploads().first();
        QVERIFY(upload.completed);
        QCOMPARE(upload.parts.keys().size(), parts);
        // Five keys of which the last is 5 leave no gap in numbering that starts at 1.
        QCOMPARE(upload.parts.keys().last(), parts);
        QCOMPARE(m_managed->storedBytes(m_managed->uploads().firstKey()), pattern(size));
        // The completion request has to name the parts itself, so its list is checked apart from
        // the parts the server received.
        const QJsonArray listed =
            m_managed->completions().first().value(QLatin1StringView("parts")).toArray();
        QCOMPARE(listed.size(), parts);
        QCOMPARE(listed.last().toObject().value(QLatin1StringView("partNumber")).toInt(), parts);
        // The upload id (with a slash and a space) travels as one encoded segment.
        const QStringList puts = m_managed->log(QStringLiteral("PUT"));
        QVERIFY2(puts.first().contains(QStringLiteral("/multipart/up%2Fscreen%201/parts/1")),
                 qPrintable(puts.first()));
    }

    void managedMultipartFailuresAbortFirst_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<qint64>("declaredSize");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong part acknowledged")
            << "renumber" << qint64(65) << "Cloud storage acknowledged the wrong multipart part number.";
        QTest::newRow("part refused") << "part" << qint64(65) << "Request failed (400): part refused";
        QTest::newRow("complete refused")
            << "complete" << qint64(65) << "Request failed (400): complete refused";
        // Declares 200 bytes for a file of 65. That plans 13 parts of 16, and the file runs out in
        // the fifth.
        QTest::newRow("file shrank") << "" << qint64(200)
                                     << "The recording ended unexpectedly while Murlane was uploading it.";
    }

    void managedMultipartFailuresAbortFirst() {
        QFETCH(QString, step);
        QFETCH(qint64, declaredSize);
        QFETCH(QString, message);
        // An empty step sets up no server failure; that row fails through the declared size alone.
        if (!step.isEmpty())
            m_managed->failStep(step, 400);
        // The abort failing too changes nothing about what is reported.
        m_managed->failStep(QStringLiteral("abort"), 500);
        const QString path = file(QStringLiteral("big.mp4"), pattern(65));
        RecordingFileUploader files = uploader(small());
        QCOMPARE(errorOf(files.uploadManagedMediaFile(path, declaredSize, QUuid::createUuid(),
                                                      QStringLiteral("screen"), m_managed->baseUrl(),
                                                      QStringLiteral("session-token"))),
                 message);
        // One DELETE although the abort was answered with 500: the abort is attempted but not
        // repeated, and the message compared above is still that of the first failure.
        QCOMPARE(m_managed->log(QStringLiteral("DELETE")).size(), 1);
        QVERIFY(m_managed->log(QStringLiteral("DELETE"))
                    .first()
                    .contains(QStringLiteral("/multipart/up%2Fscreen%201")));
    }

    void managedCreateFailuresSendNoAbort() {
        // The create is answered with a 200 and the upload fails all the same. No part may follow
        // and no abort either, as an abort has to name an upload in its path.
        m_managed->failStep(QStringLiteral("create-garbage"), 200);
        const QString path = file(QStringLiteral("big.mp4"), pattern(65));
        RecordingFileUploader files = uploader(small());
        QVERIFY(errorOf(files.uploadManagedMediaFile(
                    path, 65, QUuid::createUuid(), QStringLiteral("audio"), m_managed->baseUrl(),
                    QStringLiteral("session-token"))) != QStringLiteral("<no error>"));
        QCOMPARE(m_managed->log(QStringLiteral("DELETE")).size(), 0);
        QCOMPARE(m_managed->log(QStringLiteral("PUT")).size(), 0);
    }

    void screenFailureStopsBeforeTheAudio() {
        m_managed->failStep(QStringLiteral("put:screen"), 403);
        const QUuid id = QUuid::createUuid();
        RecordingFileUploader files = uploader(small());
        QCOMPARE(
            errorOf(files.uploadLocalMedia(id, file(QStringLiteral("s.mp4"), pattern(10)),
                                           file(QStringLiteral("a.m4a"), pattern(10)), managedContext())),
            QStringLiteral("Request failed (403): put:screen refused"));
        // One PUT means that the refused screen was not sent again and the audio was never begun.
        QCOMPARE(m_managed->log(QStringLiteral("PUT")).size(), 1);
        QVERIFY(m_managed->objects().isEmpty());
    }

    void aBasePathIsKept() {
        QUrl base = m_managed->baseUrl();
        // The slash at the end matters: the path checked below has exactly one slash between
        // "/api" and "v1". An absolute path resolved against this address would lose "/api"
        // altogether.
        base.setPath(QStringLiteral("/api/"));
        const QString path = file(QStringLiteral("big.mp4"), pattern(65));
        RecordingFileUploader files = uploader(small());
        // The double serves no "/api" prefix, so the create is refused; its path is what counts.
        QVERIFY(errorOf(files.uploadManagedMediaFile(path, 65, QUuid::createUuid(), QStringLiteral("audio"),
                                                     base, QStringLiteral("session-token")))
                    .contains(QStringLiteral("404")));
        const QList<RecordedRequest> requests = m_managed->server().requests();
        // The refused create ends the upload, so the last request recorded is the create itself.
        QVERIFY(requests.last().path.startsWith(QStringLiteral("/api/v1/meetings/")));
        QVERIFY(requests.last().path.endsWith(QStringLiteral("/media/audio/multipart")));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_RecordingFileUploader)
#include "tst_RecordingFileUploader.moc"
