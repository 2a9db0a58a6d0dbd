// The meeting records of the Murlane Cloud account, reached through the
// storage manager: the copy of a record, search, detail, deletion and the
// discarding of an empty recording.

#include "StorageManagerFixture.h"
#include "SuiteMain.h"
#include "WaitForTask.h"
#include "core/UserReadableError.h"
#include "model/JsonCoding.h"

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

// Replies for the managed service are set on m_server by method and path, and meeting files are
// written before makeManager(), because the library is expected to list them straight away.
// Failures are compared as text, where an empty string means that the task succeeded. The requests
// left on m_server and m_s3 show which storage was asked, and how often.
class tst_ManagedMeetingCloud : public StorageManagerFixture {
    Q_OBJECT

private Q_SLOTS:
    // The S3 server is started once for the whole suite, while setUp() and tearDown() run around
    // every test function and data row. If the start fails, Qt Test runs none of the tests.
    void initTestCase() { QVERIFY2(startS3(), qPrintable(m_s3->errorText())); }
    void cleanupTestCase() { stopS3(); }
    void init() { QVERIFY(setUp()); }
    void cleanup() { tearDown(); }

    // Meeting records

    void managedCopyIsPutWithTheTranscriptOnlyWhenStored_data() {
        // The transcript column is the text expected in the request body. Keeping the transcript
        // on this computer still sends the field, only empty.
        QTest::addColumn<bool>("storesTranscript");
        QTest::addColumn<QString>("transcript");
        QTest::newRow("kept on this computer") << false << "";
        QTest::newRow("stored in the cloud") << true << "Everything we said";
    }

    void managedCopyIsPutWithTheTranscriptOnlyWhenStored() {
        QFETCH(bool, storesTranscript);
        QFETCH(QString, transcript);
        const QUuid id = QUuid::createUuid();
        const QString resource = "/v1/meetings/" + id.toString(QUuid::WithoutBraces).toLower();
        // The path carries the ID in lower case, and the body checked below carries it in upper
        // case. The 204 has no body, so the copy must count as stored without a reply to decode.
        m_server->enqueue("PUT", resource, {TestReply::text(204, QByteArray())});
        const auto manager = makeManager();
        waitForTask(manager->persistMeeting(payload(id, "2024-01-01T10:00:00Z"),
                                            {.storesTranscript = storesTranscript,
                                             .hasScreenRecording = true,
                                             .hasAudioRecording = true,
                                             .isComplete = true}));
        const QList<RecordedRequest> requests = m_server->requests("PUT", resource);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = json::objectFromBytes(requests.first().body);
        QCOMPARE(body.value("id").toString(), id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(body.value("transcript").toString(), transcript);
        // Reading a missing key also gives an empty string, so the comparison above cannot tell
        // the two apart in the first row. This check proves that the key is there.
        QVERIFY(body.contains("transcript"));
        // The recording flags were passed as true above, yet they are not part of what the managed
        // service receives.
        QVERIFY(!body.contains("callApp") && !body.contains("callTitle") &&
                !body.contains("hasScreenRecording"));
        // Fixes the byte layout: four spaces of indent and sorted keys. With callApp and callTitle
        // absent, durationSeconds comes first.
        QVERIFY(requests.first().body.startsWith("{\n    \"durationSeconds\": 300,\n"));
    }

    // Three ways for the copy to fail: the service answers with an error, the managed context has
    // no token, and the own R2 context is incomplete. Only the first may reach a server.
    void managedCopyFailures() {
        // A prefix route, because every call below uses a new random meeting ID and so a different
        // path.
        m_server->routePrefix("PUT", "/v1/meetings/", [](const RecordedRequest&) {
            return TestReply::json(500, QJsonObject{{"error", "Database unavailable"}});
        });
        const auto manager = makeManager();
        QCOMPARE(taskFailureText((manager->persistMeeting(
                     payload(QUuid::createUuid(), "2024-01-01T10:00:00Z"), {.storesTranscript = true,
                                                                            .hasScreenRecording = false,
                                                                            .hasAudioRecording = false,
                                                                            .isComplete = false}))),
                 QStringLiteral("Request failed (500): Database unavailable"));
        // The 500 is reported after a single request; this call does not try again.
        QCOMPARE(m_server->requests().size(), 1);

        // The manager itself has a token, since the call above reached the server. A context given
        // with the call takes precedence, so its missing token is an error and not a reason to
        // fall back on the account's session.
        CloudStorageContext noToken;
        noToken.mode = StorageMode::managed;
        noToken.managedBaseURL = m_server->baseUrl();
        QCOMPARE(taskFailureText((manager->persistMeeting(
                     payload(QUuid::createUuid(), "2024-01-01T10:00:00Z"), {.storesTranscript = true,
                                                                            .hasScreenRecording = false,
                                                                            .hasAudioRecording = false,
                                                                            .isComplete = false,
                                                                            .context = noToken}))),
                 QStringLiteral("Sign in with Google before storing transcripts in the cloud."));
        // Only the mode is set, so there is nothing to sign an R2 request with. The task must fail
        // before it contacts the S3 server.
        CloudStorageContext noSigner;
        noSigner.mode = StorageMode::ownR2;
        QCOMPARE(taskFailureText((manager->persistMeeting(
                     payload(QUuid::createUuid(), "2024-01-01T10:00:00Z"), {.storesTranscript = true,
                                                                            .hasScreenRecording = false,
                                                                            .hasAudioRecording = false,
                                                                            .isComplete = false,
                                                                            .context = noSigner}))),
                 QStringLiteral("The R2 recording context is unavailable."));
        // Still the one request of the first call: both incomplete contexts were refused before
        // anything was sent.
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_s3->requests().isEmpty());
    }

    // Search and detail

    void searchSendsTheTrimmedQuery() {
        // One reply is queued for three searches, since only the middle one may send a request.
        // The request count is checked after each of them.
        const QUuid hit = QUuid::createUuid();
        m_server->enqueue("GET", "/v1/meetings", {page({cloudMeeting(hit, "2024-01-01T10:00:00Z")})});
        const auto manager = makeManager();
        // Trimming leaves nothing of this query, so the answer is an empty list and the cloud is
        // not asked.
        QVERIFY(QCoro::waitFor(manager->searchManagedMeetings(QStringLiteral(" \n\t"))).isEmpty());
        QCOMPARE(m_server->requests().size(), 0);

        const QList<MeetingRecord> hits =
            QCoro::waitFor(manager->searchManagedMeetings(QStringLiteral(" budget & plans ")));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().id, hit);
        QCOMPARE(m_server->requests().size(), 1);
        // The raw query shows the escaping: " budget & plans " loses its outer spaces and becomes
        // budget%20%26%20plans. A bare "&" would end the q parameter after "budget".
        QCOMPARE(m_server->requests().first().rawQuery, QByteArray("offset=0&q=budget%20%26%20plans"));
        QCOMPARE(m_server->requests().first().query.queryItemValue("q", QUrl::FullyDecoded),
                 QStringLiteral("budget & plans"));

        // Searching belongs to the managed service, so in own R2 mode the same call gives an empty
        // list without a request and without an error.
        manager->setMode(StorageMode::ownR2);
        QVERIFY(QCoro::waitFor(manager->searchManagedMeetings(QStringLiteral("budget"))).isEmpty());
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A failed search has to throw. An empty list would look to the caller like a search without
    // hits.
    void searchFailureReachesTheCaller() {
        m_server->enqueue("GET", "/v1/meetings",
                          {TestReply::json(500, QJsonObject{{"error", "Index down"}})});
        const auto manager = makeManager();
        QCOMPARE(taskFailureText((manager->searchManagedMeetings(QStringLiteral("budget")))),
                 QStringLiteral("Request failed (500): Index down"));
    }

    // A 404 is not an error here: the cloud does not know the meeting, so the local record stands.
    // A 200 for another ID is an error, because its details would otherwise end up in the wrong
    // record.
    void detailAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherId");
        QTest::addColumn<QString>("failure"); // empty: the record comes back unchanged
        QTest::newRow("unknown to the cloud") << 404 << false << QString();
        QTest::newRow("another meeting")
            << 200 << true << "Murlane Cloud returned a different meeting than the one requested.";
        // The reply has an empty body, so the message falls back on a text made from the status.
        QTest::newRow("server error") << 503 << false << "Request failed (503): Unknown error (HTTP 503)";
    }

    void detailAnswers() {
        QFETCH(int, status);
        QFETCH(bool, otherId);
        QFETCH(QString, failure);
        const QUuid id = QUuid::createUuid();
        const MeetingRecord local = record(id, "2024-01-01T10:00:00Z", StorageMode::managed);
        writeMeetingFile(local);
        const QJsonObject body{
            {"meeting", cloudMeeting(otherId ? QUuid::createUuid() : id, "2024-01-01T10:00:00Z")}};
        // The route holds references to locals of this function, so it may only be called while
        // the function is running.
        m_server->routePrefix("GET", "/v1/meetings/", [&](const RecordedRequest&) {
            return status == 200 ? TestReply::json(200, body) : TestReply::text(status, QByteArray());
        });
        const auto manager = makeManager();
        // The task is created once and moved into whichever branch waits for it, since it can be
        // consumed only once.
        auto task = manager->refreshManagedMeetingDetail(local);
        if (failure.isEmpty()) {
            QCOMPARE(QCoro::waitFor(std::move(task)), local);
        } else {
            QCOMPARE(taskFailureText((std::move(task))), failure);
        }
        // Holds for every row: neither a failure nor a meeting with the wrong ID may change the
        // library.
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{local});
    }

    // Deleting and discarding

    void managedDeleteRemovesCloudThenLocal_data() {
        // A 404 counts as deleted, so a meeting that is already gone from the cloud can still be
        // removed from this computer.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("deleted") << 204 << QString();
        QTest::newRow("already gone") << 404 << QString();
        QTest::newRow("refused") << 500 << "Request failed (500): Storage offline";
    }

    // The cloud copy is deleted first, and the local files follow only if that worked. After a 500
    // the record and its recording must both still be there, so the deletion can be tried again.
    void managedDeleteRemovesCloudThenLocal() {
        QFETCH(int, status);
        QFETCH(QString, failure);
        const QString screen = path(QStringLiteral("recordings/call/recording.mp4"));
        touch(screen);
        // The audio file lies in a folder of its own, outside the fixture's. The record names it
        // all the same, which sets up the check that it is left alone.
        QTemporaryDir elsewhere;
        const QString foreignAudio = elsewhere.filePath(QStringLiteral("keep.m4a"));
        touch(foreignAudio);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        meeting.localScreenPath = screen;
        meeting.localAudioPath = foreignAudio;
        writeMeetingFile(meeting);
        const QString resource = "/v1/meetings/" + meeting.id.toString(QUuid::WithoutBraces).toLower();
        m_server->enqueue("DELETE", resource,
                          {status == 500 ? TestReply::json(500, QJsonObject{{"error", "Storage offline"}})
                                         : TestReply::text(status, QByteArray())});
        const auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);

        const QString message = taskFailureText((manager->deleteLibraryMeeting(meeting)));
        QCOMPARE(message, failure);
        QCOMPARE(m_server->requests("DELETE", resource).size(), 1);
        QCOMPARE(m_server->requests().first().header("Authorization"), "Bearer " + token.toUtf8());
        // The expected result follows from the failure column: an empty text means that the
        // record, the screen recording and the library entry are gone; any other text means that
        // all three remain.
        const bool deleted = failure.isEmpty();
        QCOMPARE(QFile::exists(meetingFile(meeting.id)), !deleted);
        QCOMPARE(QFile::exists(screen), !deleted);
        // Holds in every row, even after a successful deletion: a path in the record is not enough
        // to have a file outside the recordings removed.
        QVERIFY(QFile::exists(foreignAudio));
        QCOMPARE(manager->libraryMeetings().size(), deleted ? 0 : 1);
    }

    void managedDeleteNeedsASession() {
        // Clears the stored token before the manager is made. The deletion must then stop before
        // any request and leave the meeting file in place.
        m_secrets->write(QString(), tokenAccount);
        const MeetingRecord meeting =
            record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        writeMeetingFile(meeting);
        const auto manager = makeManager();
        QCOMPARE(taskFailureText((manager->deleteLibraryMeeting(meeting))),
                 QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
        QVERIFY(QFile::exists(meetingFile(meeting.id)));
        QCOMPARE(m_server->requests().size(), 0);
    }

    // A status of 0 marks the rows in which no request may be sent. The last column checks that,
    // and the local record must survive exactly where a failure is expected.
    void discardAbandonedMeeting_data() {
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<QString>("contextToken"); // the token of the given context; "-": no context given
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("requests");
        // The context holds nothing but the mode, and that is enough, because only the local
        // record has to go. Without a context the own R2 settings are needed, as
        // discardWithoutStorageSettingsFails() shows.
        QTest::newRow("own R2 sends nothing") << StorageMode::ownR2 << "" << 0 << QString() << 0;
        QTest::newRow("managed deleted") << StorageMode::managed << "-" << 204 << QString() << 1;
        QTest::newRow("managed already gone") << StorageMode::managed << "-" << 404 << QString() << 1;
        QTest::newRow("managed refused")
            << StorageMode::managed << "-" << 500 << "Request failed (500): Unknown error (HTTP 500)" << 1;
        // The given context decides, even though the account has a token: the "-" rows reach the
        // server with it. An empty token in the context is an expired session and is not replaced
        // by the account's.
        QTest::newRow("managed empty token")
            << StorageMode::managed << "" << 0
            << "Your Murlane Cloud session expired before the empty recording could be cleaned up." << 0;
    }

    void discardAbandonedMeeting() {
        QFETCH(StorageMode, mode);
        QFETCH(QString, contextToken);
        QFETCH(int, status);
        QFETCH(QString, failure);
        QFETCH(int, requests);
        const MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", mode);
        writeMeetingFile(meeting);
        // Set for every row, also for those that expect no request, so a stray one would be
        // answered and then show up in the count.
        m_server->routePrefix("DELETE", "/v1/meetings/",
                              [&](const RecordedRequest&) { return TestReply::text(status, QByteArray()); });
        const auto manager = makeManager();
        std::optional<CloudStorageContext> context;
        if (contextToken != QLatin1StringView("-")) {
            context = CloudStorageContext{};
            context->mode = mode;
            // Only the managed mode needs a URL and a token; for own R2 the context stays
            // otherwise empty.
            if (mode == StorageMode::managed) {
                context->managedBaseURL = m_server->baseUrl();
                context->managedToken = contextToken;
            }
        }
        QCOMPARE(taskFailureText((manager->discardAbandonedMeeting(meeting.id, mode, context))), failure);
        QCOMPARE(m_server->requests().size(), requests);
        if (requests)
            QCOMPARE(m_server->requests().first().path,
                     "/v1/meetings/" + meeting.id.toString(QUuid::WithoutBraces).toLower());
        // The local record is dropped only when the discard succeeded, and a 404 counts as
        // success. After a refusal the file and the library entry both remain.
        QCOMPARE(QFile::exists(meetingFile(meeting.id)), !failure.isEmpty());
        QCOMPARE(manager->libraryMeetings().size(), failure.isEmpty() ? 0 : 1);
    }

    // Without a context the manager has to rely on its own settings. For own R2 these are
    // incomplete, which is an error even though the library holds no such meeting; the managed
    // call finishes.
    void discardWithoutStorageSettingsFails() {
        const auto manager = makeManager();
        QCOMPARE(taskFailureText((manager->discardAbandonedMeeting(QUuid::createUuid(), StorageMode::ownR2))),
                 QStringLiteral("Complete the R2 account, bucket, access key, and secret key fields."));
        // The lambda returns a value after the wait, so reaching it proves that nothing was
        // thrown. Its captures live in the temporary closure, which lasts until the end of the
        // whole expression, and waitFor() blocks until the coroutine is done. Keeping the task for
        // later would leave the captures dangling.
        QCOMPARE(QCoro::waitFor([&]() -> QCoro::Task<bool> {
                     co_await manager->discardAbandonedMeeting(QUuid::createUuid(), StorageMode::managed);
                     co_return true;
                 }()),
                 true);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_ManagedMeetingCloud)
#include "tst_ManagedMeetingCloud.moc"
