// The meeting manifests in the user's own bucket on the S3 test server:
// writing and merging them, listing the bucket, and deleting a meeting.

#include "StorageManagerFixture.h"
#include "SuiteMain.h"
#include "WaitForTask.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/ownr2/OwnR2MeetingCloud.h"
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

// Runs a storage manager and OwnR2MeetingCloud against one S3 test server, which is started once
// for the suite, while the fixture is set up and torn down around each test. Tests that need
// bucket settings call useOwnR2 before makeManager; meetings are then written through the manager,
// or put straight into the bucket with signed requests sent over m_http. Results are read back
// through an OwnR2MeetingCloud built from the same settings, or through the manager's library. The
// server's request log and its queued faults are shared state: tests compare the log with the
// exact calls expected, so whatever setup requests precede the call under test must be skipped or
// reset first.
class tst_OwnR2MeetingCloud : public StorageManagerFixture {
    Q_OBJECT

private Q_SLOTS:
    // A failure here makes Qt Test skip every test function, and the server's own error text
    // becomes the reported reason.
    void initTestCase() { QVERIFY2(startS3(), qPrintable(m_s3->errorText())); }
    void cleanupTestCase() { stopS3(); }
    // When setUp returns false, Qt Test skips only the test function about to run and goes on with
    // the next.
    void init() { QVERIFY(setUp()); }
    void cleanup() { tearDown(); }

    // Manifests

    void ownR2ManifestIsMergedAndWritten() {
        useOwnR2();
        const auto manager = makeManager();
        const QUuid id = QUuid::createUuid();
        // Object keys use the id without braces and in lower case, as in
        // meetings/<id>/meeting.json, with the recordings beside the manifest under the same
        // prefix.
        const QString prefix = "meetings/" + id.toString(QUuid::WithoutBraces).toLower();
        waitForTask(manager->persistMeeting(payload(id, "2024-01-01T10:00:00Z"), {.storesTranscript = true,
                                                                                  .hasScreenRecording = true,
                                                                                  .hasAudioRecording = true,
                                                                                  .isComplete = false}));
        // The temporary cloud object lives until the end of the full expression, so it outlasts
        // the task that waitForTask completes inside it.
        OwnR2MeetingManifest manifest = waitForTask(
            OwnR2MeetingCloud(manager->storageSettings().r2SignerFromSettings(), *m_http).manifest(id));
        // The call asked for storesTranscript = true with isComplete = false, yet the manifest
        // must come back with no transcript text and storesTranscript false.
        QCOMPARE(manifest.schemaVersion, 2);
        QCOMPARE(manifest.payload.transcript, QString());
        QVERIFY(!manifest.storesTranscript);
        QVERIFY(!manifest.isComplete);
        // An exact match needs the manifest's time to come from the fixed value, not from the wall
        // clock that signs the requests below.
        QCOMPARE(manifest.updatedAt, fixedNow);
        // The two recording flags alone produce the entries, screen before audio. Nothing has been
        // uploaded, so byteCount is still empty. A wrong size ends the test here, before at(1)
        // could go out of range.
        QCOMPARE(manifest.media.size(), 2);
        QCOMPARE(manifest.media.at(0).kind, QStringLiteral("screen"));
        QCOMPARE(manifest.media.at(0).objectKey, prefix + "/recording.mp4");
        QCOMPARE(manifest.media.at(0).contentType, QStringLiteral("video/mp4"));
        QCOMPARE(manifest.media.at(0).byteCount, std::nullopt);
        QCOMPARE(manifest.media.at(1).kind, QStringLiteral("audio"));
        QCOMPARE(manifest.media.at(1).objectKey, prefix + "/audio.m4a");

        // A finished upload's counts survive; a recording no longer kept leaves the list.
        manifest.media[0].byteCount = 1234;
        // Plays the part of a finished upload by editing the manifest just read. The changed
        // document goes to the bucket directly, so the manager can learn the number 1234 only by
        // reading the stored manifest.
        manifest.media[0].partCount = 1;
        // Serialized once and kept: the hash given to putRequest and the body sent must cover the
        // same bytes.
        const QByteArray document = manifest.toDocument();
        const R2RequestSigner signer = *manager->storageSettings().r2SignerFromSettings();
        // The lambda is called on the spot and returns the request by value, so its reference
        // captures never outlive the locals they name.
        const HttpResponse stored = waitForTask(m_http->send([&] {
            const R2SignedRequest put =
                signer.putRequest(prefix + "/meeting.json", "application/json", sha256Hex(document),
                                  QDateTime::currentDateTimeUtc());
            HttpRequest request;
            request.method = put.method;
            request.url = put.url;
            request.headers = put.headers;
            request.body = document;
            return request;
        }()));
        QCOMPARE(stored.statusCode, 200);
        // Persisting again must merge with the stored manifest. Audio is now false, so two entries
        // become one, and the screen entry left over must still carry the 1234 that neither the
        // payload nor the flags contain.
        waitForTask(manager->persistMeeting(payload(id, "2024-01-01T10:00:00Z"), {.storesTranscript = false,
                                                                                  .hasScreenRecording = true,
                                                                                  .hasAudioRecording = false,
                                                                                  .isComplete = true}));
        manifest = waitForTask(OwnR2MeetingCloud(signer, *m_http).manifest(id));
        QCOMPARE(manifest.media.size(), 1);
        QCOMPARE(manifest.media.first().byteCount, std::optional<qint64>(1234));
        QVERIFY(manifest.isComplete);
        QVERIFY(manifest.hasScreenRecording && !manifest.hasAudioRecording);

        // With both flags false the list must end up empty: a stored byte count does not keep an
        // entry alive once its recording is dropped.
        waitForTask(manager->persistMeeting(payload(id, "2024-01-01T10:00:00Z"), {.storesTranscript = false,
                                                                                  .hasScreenRecording = false,
                                                                                  .hasAudioRecording = false,
                                                                                  .isComplete = true}));
        QVERIFY(waitForTask(OwnR2MeetingCloud(signer, *m_http).manifest(id)).media.isEmpty());
    }

    void missingManifestIsTheNotFoundFailure() {
        useOwnR2();
        const auto manager = makeManager();
        // A fresh random id has no object in the bucket. Only the start of the message is
        // compared, because the text after the status is not fixed by this test.
        const std::exception_ptr failure =
            taskFailure(OwnR2MeetingCloud(manager->storageSettings().r2SignerFromSettings(), *m_http)
                            .manifest(QUuid::createUuid()));
        QVERIFY(userReadableText(failure).startsWith(QStringLiteral("Request failed (404): ")));
    }

    // The library in the bucket

    void ownR2LibraryReadsEveryManifestAcrossPages() {
        useOwnR2();
        m_s3->configure(5 * 1024 * 1024, 2);
        const auto manager = makeManager();
        const QUuid older = QUuid::createUuid(), newer = QUuid::createUuid(), broken = QUuid::createUuid();
        waitForTask(
            manager->persistMeeting(payload(older, "2024-01-01T10:00:00Z"), {.storesTranscript = true,
                                                                             .hasScreenRecording = false,
                                                                             .hasAudioRecording = false,
                                                                             .isComplete = true}));
        // Persisted second and dated four months later. The ids are random, so key order says
        // nothing about age, and the expected order of newer before older has to come from the
        // meeting dates.
        waitForTask(
            manager->persistMeeting(payload(newer, "2024-05-01T10:00:00Z"), {.storesTranscript = true,
                                                                             .hasScreenRecording = false,
                                                                             .hasAudioRecording = true,
                                                                             .isComplete = true}));
        const R2RequestSigner signer = *manager->storageSettings().r2SignerFromSettings();
        // A manifest that is not JSON, and a recording without a manifest.
        for (const QString& key :
             {"meetings/" + broken.toString(QUuid::WithoutBraces).toLower() + "/meeting.json",
              QStringLiteral("meetings/0000/recording.mp4")}) {
            const QByteArray body("not a manifest");
            const R2SignedRequest put =
                signer.putRequest(key, "text/plain", sha256Hex(body), QDateTime::currentDateTimeUtc());
            HttpRequest request;
            request.method = put.method;
            request.url = put.url;
            request.headers = put.headers;
            request.body = body;
            QCOMPARE(waitForTask(m_http->send(request)).statusCode, 200);
        }
        // Persisting and the two puts above are already in the log. Counting from this index
        // leaves only the requests that list() makes.
        const int before = int(m_s3->requests().size());

        // The unreadable manifest must be left out without failing the whole list, so two records
        // come back from three meeting.json objects.
        const QList<MeetingRecord> records =
            waitForTask(OwnR2MeetingCloud(manager->storageSettings().r2SignerFromSettings(), *m_http).list());
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).id, newer);
        QCOMPARE(records.at(0).hasAudioRecording, true);
        QCOMPARE(records.at(1).id, older);
        const QJsonArray requests = m_s3->requests();
        int listings = 0, reads = 0;
        for (qsizetype index = before; index < requests.size(); ++index) {
            const QString op = requests.at(index)[QLatin1String("op")].toString();
            // The comparison adds 1 or 0, so each counter ends as the number of matching
            // operations.
            listings += op == QLatin1String("list");
            reads += op == QLatin1String("get");
        }
        // Two list requests prove that a continuation was followed. The three reads are the older,
        // newer and broken manifests; the recording without a manifest costs no read.
        QCOMPARE(listings, 2);
        QCOMPARE(reads, 3);
    }

    // A manifest copied into another meeting's folder would list that folder
    // as its own meeting, and deleting it would remove the other meeting's
    // objects: it is refused where it is read.
    void manifestUnderAnotherMeetingsKeyIsRefused() {
        useOwnR2();
        const auto manager = makeManager();
        const QUuid real = QUuid::createUuid(), other = QUuid::createUuid();
        waitForTask(
            manager->persistMeeting(payload(real, "2024-01-01T10:00:00Z"), {.storesTranscript = true,
                                                                            .hasScreenRecording = false,
                                                                            .hasAudioRecording = true,
                                                                            .isComplete = true}));
        const R2RequestSigner signer = *manager->storageSettings().r2SignerFromSettings();
        // Sends one signed request and waits for the answer. The body defaults to empty for the
        // GET; for a put it must be the bytes whose hash was signed.
        const auto send = [&](const R2SignedRequest& signedRequest, const QByteArray& body = {}) {
            HttpRequest request;
            request.method = signedRequest.method;
            request.url = signedRequest.url;
            request.headers = signedRequest.headers;
            request.body = body;
            return waitForTask(m_http->send(request));
        };
        const QString realKey = "meetings/" + real.toString(QUuid::WithoutBraces).toLower() + "/meeting.json";
        const QString otherKey =
            "meetings/" + other.toString(QUuid::WithoutBraces).toLower() + "/meeting.json";
        // Takes the stored bytes unchanged, so the copy still names the first meeting in its
        // payload while its key names the other one.
        const QByteArray manifest =
            send(signer.request("GET", realKey, QDateTime::currentDateTimeUtc())).body;
        QCOMPARE(send(signer.putRequest(otherKey, "application/json", sha256Hex(manifest),
                                        QDateTime::currentDateTimeUtc()),
                      manifest)
                     .statusCode,
                 200);

        // Both keys are in the bucket, but only the manifest whose payload id matches its folder
        // may become a record. Without that check the first meeting would appear twice.
        const QList<MeetingRecord> records =
            waitForTask(OwnR2MeetingCloud(manager->storageSettings().r2SignerFromSettings(), *m_http).list());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().id, real);
        // list() drops the mismatched manifest silently, whereas a direct read fails and names the
        // offending key. The genuine manifest stays readable afterwards.
        QCOMPARE(taskFailureText((OwnR2MeetingCloud(signer, *m_http).manifest(other))),
                 QStringLiteral("The manifest \"%1\" names another meeting.").arg(otherKey));
        QCOMPARE(waitForTask(OwnR2MeetingCloud(signer, *m_http).manifest(real)).payload.id, real);
    }

    void emptyBucketIsOneListing() {
        useOwnR2();
        const auto manager = makeManager();
        QVERIFY(
            waitForTask(OwnR2MeetingCloud(manager->storageSettings().r2SignerFromSettings(), *m_http).list())
                .isEmpty());
        // Log entries have the form of operation, space, key, and a listing has no key, hence the
        // trailing space. The whole log is compared, so making the manager must send nothing
        // either.
        QCOMPARE(s3Requests(), QStringList{QStringLiteral("list ")});
    }

    // Each row gives the faults queued for list requests and the start of the expected message.
    // The repeated token row needs two faults, since a token can be seen to repeat only when the
    // second page returns it again.
    void ownR2ListingFailures_data() {
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<QString>("message");
        QTest::newRow("truncated without token")
            << QList<QJsonObject>{{{"status", 200},
                                   {"body",
                                    "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"}}}
            << "R2 truncated the meeting list without a continuation token.";
        QTest::newRow("repeated token")
            << QList<QJsonObject>{{{"truncatedListing", true}}, {{"truncatedListing", true}}}
            << "R2 repeated a continuation token while listing meetings.";
        QTest::newRow("refused") << QList<QJsonObject>{{{"status", 403},
                                                        {"code", "AccessDenied"},
                                                        {"message", "No."}}}
                                 << "Request failed (403): ";
    }

    void ownR2ListingFailures() {
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(QString, message);
        useOwnR2();
        m_s3->addFaults(QStringLiteral("list"), faults);
        // A meeting that exists only on this computer, used further down to show that a failed
        // cloud listing does not hide it.
        const MeetingRecord local = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        writeMeetingFile(local);
        const auto manager = makeManager();
        QVERIFY(taskFailureText(
                    (OwnR2MeetingCloud(manager->storageSettings().r2SignerFromSettings(), *m_http).list()))
                    .startsWith(message));
        // A failed listing must end the task before any manifest is read.
        QCOMPARE(s3Requests(QStringLiteral("get")).size(), 0);

        // The same faults are queued again for the listing that refreshLibrary makes itself. That
        // call completes normally: the failure lands in libraryError, behind a fixed introduction,
        // and the local meeting remains listed.
        m_s3->addFaults(QStringLiteral("list"), faults);
        waitForTask(manager->refreshLibrary());
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{local});
        QVERIFY(manager->libraryError()->startsWith(
            QStringLiteral("Cloud meetings could not be refreshed. Showing this computer’s meetings. ") +
            message));
    }

    // Deleting

    void ownR2DeleteOfTranscriptOnlyMeetingGoesOnWithoutSettings() {
        // This test never calls useOwnR2, so the R2 fields are incomplete. The record has a local
        // screen path but no recording flag, and the path alone must not make the deletion ask for
        // bucket settings.
        const QString screen = path(QStringLiteral("recordings/gone.mp4"));
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::ownR2);
        meeting.localScreenPath = screen;
        writeMeetingFile(meeting);
        const auto manager = makeManager();
        QCoro::waitFor(manager->deleteLibraryMeeting(meeting));
        QVERIFY(!QFile::exists(meetingFile(meeting.id)));
        QVERIFY(manager->libraryMeetings().isEmpty());

        // With hasAudioRecording set, the bucket may hold an object for this meeting, so deletion
        // must fail on the missing settings. The local file and library entry stay, which leaves
        // the meeting available for a later attempt.
        MeetingRecord withMedia = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::ownR2);
        withMedia.hasAudioRecording = true;
        manager->saveLocalMeeting(withMedia);
        QCOMPARE(taskFailureText((manager->deleteLibraryMeeting(withMedia))),
                 QStringLiteral("Complete the R2 account, bucket, access key, and secret key fields."));
        QVERIFY(QFile::exists(meetingFile(withMedia.id)));
        QCOMPARE(manager->libraryMeetings().size(), 1);
    }

    void ownR2DeleteRemovesObjectsInOrder() {
        useOwnR2();
        const auto manager = makeManager();
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        meeting.hasScreenRecording = true;
        meeting.hasAudioRecording = true;
        manager->saveLocalMeeting(meeting);
        waitForTask(
            manager->persistMeeting(payload(meeting.id, "2024-01-01T10:00:00Z"), {.storesTranscript = false,
                                                                                  .hasScreenRecording = true,
                                                                                  .hasAudioRecording = true,
                                                                                  .isComplete = true}));
        // Clears the requests made by persistMeeting, so that the exact comparisons below see only
        // the deletes.
        m_s3->reset();

        const QString prefix = "meetings/" + meeting.id.toString(QUuid::WithoutBraces).toLower();
        // The fault is tied to the audio key, so the recording's delete before it succeeds and the
        // sequence breaks at its second step.
        m_s3->addFault(QStringLiteral("delete"), {{"status", 500}}, prefix + "/audio.m4a");
        // The first 20 characters are exactly "Request failed (500)"; whatever follows is not
        // compared.
        QCOMPARE(taskFailureText((manager->deleteLibraryMeeting(meeting))).left(20),
                 QStringLiteral("Request failed (500)"));
        // The audio delete appears once, so it is not retried, and the transcript and manifest are
        // not attempted after it fails. The extra parentheses keep the commas in the braces from
        // splitting the macro's arguments.
        QCOMPARE(s3Requests(),
                 (QStringList{"delete " + prefix + "/recording.mp4", "delete " + prefix + "/audio.m4a"}));
        QVERIFY(QFile::exists(meetingFile(meeting.id)));
        QCOMPARE(manager->libraryMeetings().size(), 1);

        m_s3->reset();
        // The second attempt starts again from the first key, so deleting a recording that is
        // already gone must not count as a failure. The manifest goes last: an earlier failure
        // leaves it in place to describe the meeting. The transcript key is deleted although
        // storesTranscript was false.
        waitForTask(manager->deleteLibraryMeeting(meeting));
        QCOMPARE(s3Requests(),
                 (QStringList{"delete " + prefix + "/recording.mp4", "delete " + prefix + "/audio.m4a",
                              "delete " + prefix + "/transcript.txt", "delete " + prefix + "/meeting.json"}));
        for (const QJsonValue& request : m_s3->requests())
            QVERIFY(request[QLatin1String("authenticated")].toBool());
        // The local file and library entry disappear only now, after all four deletes have
        // succeeded.
        QVERIFY(!QFile::exists(meetingFile(meeting.id)));
        QVERIFY(manager->libraryMeetings().isEmpty());
    }
};

// Because the Q_OBJECT class is defined in a source file, its generated meta-object code has to be
// included here, after the full class definition.
MURLANE_TEST_GUILESS_MAIN(tst_OwnR2MeetingCloud)
#include "tst_OwnR2MeetingCloud.moc"
