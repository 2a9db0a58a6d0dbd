/*
 * Drives CloudStorageManager through signing in to and out of the managed cloud, against the
 * fixture's test service, and checks what each path leaves behind: the status message, the stored
 * token, the defaults and the meeting files on disk. A test first seeds defaults, secrets and
 * files, then builds its manager, then starts the action and waits for it. With m_browse set to
 * false the opened page stays unanswered, and the test itself plays the browser through browse()
 * or hands a callback URL to the authenticator. Sign-out tests check local results straight after
 * signOut() returns, and poll for whatever depends on the network.
 */
#include "ManagedAccountFixture.h"
#include "SuiteMain.h"
#include "TestFifo.h"
#include "WaitForTask.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/library/MeetingFileCoder.h"
#include "cloud/managed/WebAuthenticator.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace murlane;

namespace {

// Account under which the session token is seeded and read back. The tests take an empty read to
// mean that no session is stored.
const QString tokenAccount = SecretAccount::managedSessionToken;
// The time the managers built here see as now. It lies a month after the dates in managedRecord(),
// so an updatedAt rewritten by sign-out can't be mistaken for the original one.
const QDateTime fixedNow = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0), Qt::UTC);

// Builds a finished managed meeting with its private fields filled in (call title, transcript,
// summary, participants, decisions), so that a test can tell whether sign-out cleared them. The
// times agree with each other: a start at 10:00 plus 1800 seconds gives 10:30, which is also the
// created and updated time. Tests then change only the fields they are about.
MeetingRecord managedRecord(const QUuid& id) {
    MeetingRecord record;
    record.id = id;
    record.startedAt = QDateTime(QDate(2026, 2, 1), QTime(10, 0, 0), Qt::UTC);
    record.endedAt = record.startedAt.addSecs(1800);
    record.durationSeconds = 1800;
    record.callApp = QStringLiteral("Zoom");
    record.callTitle = QStringLiteral("Weekly sync");
    record.transcript = QStringLiteral("Hello everyone");
    record.insights.title = QStringLiteral("Weekly sync");
    record.insights.summary = QStringLiteral("We met.");
    record.insights.participants = {QStringLiteral("Ada")};
    record.insights.decisions = {QStringLiteral("Ship it")};
    record.hasScreenRecording = true;
    record.hasAudioRecording = true;
    record.screenFileExtension = QStringLiteral("mp4");
    record.audioFileExtension = QStringLiteral("m4a");
    record.storageMode = StorageMode::managed;
    record.saveStatus = MeetingSaveStatus::saved;
    record.saveStage = MeetingSaveStage::complete;
    record.createdAt = record.endedAt;
    record.updatedAt = record.endedAt;
    return record;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The fixture is set up and torn down around every row, so rows can't depend on what
// an earlier one stored.
class tst_ManagedAccount : public ManagedAccountFixture {
    Q_OBJECT

    QString meetingsFolder() const { return path(QStringLiteral("support/Meetings")); }
    // The file name is dereferenced without a check, so the id must be one that has a name. The
    // tests pass freshly created ids.
    QString meetingFile(const QUuid& id) const {
        return QDir(meetingsFolder()).filePath(*MeetingFileCoder::meetingFileName(id));
    }

    // Call this after seeding the defaults, secrets and files the test needs. The caller owns the
    // manager, and one test destroys it early on purpose.
    std::unique_ptr<CloudStorageManager> makeManager() {
        // The this-> is needed: the local variable is already in scope in its own initializer and
        // hides the method of the same name.
        CloudStorageManager::Configuration configuration = this->configuration();
        // A frozen clock lets recoveryRecords() compare updatedAt for equality instead of within a
        // tolerance.
        configuration.clock = [] {
            return fixedNow;
        };
        return std::make_unique<CloudStorageManager>(configuration);
    }

    // Creates missing parent folders first. A failing QVERIFY returns from this helper only, so
    // the calling test is marked as failed but keeps running. The bytes are flushed when the QFile
    // goes out of scope, before the caller builds its manager.
    void writeFile(const QString& file, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    // Reads the state parameter from the page opened last, which a callback must repeat to be
    // matched with the running sign-in. At least one page must have been opened, since last()
    // needs a non-empty list.
    QString openedState() const { return QUrlQuery(m_opened.last()).queryItemValue(QStringLiteral("state")); }

    // The code exchanges the service has received so far. An empty list shows that a sign-in ended
    // before any code was sent.
    QList<RecordedRequest> exchanges() const {
        return m_cloud->server().requests("POST", "/v1/auth/exchange");
    }

private Q_SLOTS:
    // If this check fails, Qt Test skips the test function for that row, so no test runs on a
    // half-built account.
    void init() { QVERIFY(setUpAccount()); }

    void cleanup() { tearDownAccount(); }

    // Starts in the own-R2 mode so that the switch to managed is a visible change and not just the
    // default.
    void signInExchangesTheCodeAndSwitchesToTheCloud() {
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        auto manager = makeManager();
        QCOMPARE(manager->mode(), StorageMode::ownR2);
        QSignalSpy signingIn(manager.get(), &CloudStorageManager::isSigningInChanged);

        waitForTask(manager->signInWithGoogle());

        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed in as ada@example.com"));
        QCOMPARE(manager->managedEmail(), std::optional<QString>("ada@example.com"));
        QCOMPARE(m_defaults->stringValue(QStringLiteral("ManagedEmail")),
                 std::optional<QString>("ada@example.com"));
        QCOMPARE(manager->mode(), StorageMode::managed);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), std::optional<QString>("managed"));
        QCOMPARE(m_secrets->read(tokenAccount), QStringLiteral("session-1"));
        QVERIFY(!manager->isSigningIn());
        // One change when the sign-in starts and one when it ends. A third would mean that the
        // flag flickered on the way.
        QCOMPARE(signingIn.size(), 2);
        QVERIFY(manager->hasManagedSession());

        // The page: the service's Google start with our callback and this attempt's state.
        QCOMPARE(m_opened.size(), 1);
        const QUrl page = m_opened.first();
        QCOMPARE(page.scheme(), QStringLiteral("https"));
        QCOMPARE(page.path(), QStringLiteral("/v1/auth/google/start"));
        const QUrlQuery query(page);
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
                 QStringLiteral("murlane://auth"));
        // The state ties a callback to this attempt, so its length matters: a short one could be
        // guessed by another program. forgedAndLateCallbacksAreIgnored() tests the matching
        // itself.
        QVERIFY(query.queryItemValue(QStringLiteral("state")).size() >= 32);

        // The exchange: the code in a compact JSON body, without a token.
        QCOMPARE(exchanges().size(), 1);
        const RecordedRequest exchange = exchanges().first();
        QCOMPARE(exchange.body, QByteArray(R"({"code":"code-1"})"));
        QCOMPARE(exchange.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!exchange.hasHeader("Authorization"));
        // The library was refreshed with the new session.
        QVERIFY(!m_cloud->server().requests("GET", "/v1/meetings").isEmpty());
    }

    void secondSignInWhileOneRunsDoesNothing() {
        // Leaves the page unanswered, so the first sign-in is still running when the second call
        // comes.
        m_browse = false;
        auto manager = makeManager();
        auto first = manager->signInWithGoogle();
        QVERIFY(manager->isSigningIn());
        // A marker text. Had the second call written any status, even the usual one, the
        // comparison below would show it.
        manager->setStatusMessage(QStringLiteral("unchanged"));
        waitForTask(manager->signInWithGoogle());
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(manager->statusMessage(), std::optional<QString>("unchanged"));
        // Only now does the browser answer the single page, which lets the first task finish.
        // Waiting for that task before this line would never end by itself, short of the time-out.
        waitForTask(browse(m_opened.first()));
        waitForTask(std::move(first));
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed in as ada@example.com"));
        QCOMPARE(exchanges().size(), 1);
    }

    void callbackWithoutAUsableCode_data() {
        QTest::addColumn<QString>("query"); // after "murlane://auth?", with %1 = state
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("exchanges");

        QTest::newRow("no code item") << "state=%1&error=access_denied"
                                      << "Google sign-in returned no authorization code." << 0;
        // Here the code item has no equals sign and counts as missing, so nothing is sent. Compare
        // the last row, where "code=" is an item with an empty value and does reach the service.
        QTest::newRow("code without a value") << "code&state=%1"
                                              << "Google sign-in returned no authorization code." << 0;
        QTest::newRow("no query at all") << ""
                                         << "Google sign-in returned no authorization code." << 0;
        // The only row with an exchange: the client doesn't judge the value, and the service's 401
        // reply supplies the text after the colon.
        QTest::newRow("empty code is sent as it is")
            << "code=&state=%1"
            << "Request failed (401): The sign-in code is invalid or was already used." << 1;
    }
    void callbackWithoutAUsableCode() {
        QFETCH(QString, query);
        QFETCH(QString, status);
        QFETCH(int, exchanges);
        m_browse = false;
        auto manager = makeManager();
        auto signIn = manager->signInWithGoogle();
        QCOMPARE(m_opened.size(), 1);
        QUrl callback(QStringLiteral("murlane://auth"));
        // The empty row keeps a URL without any query. It also has no %1, and QString::arg() warns
        // when there is no place for its argument.
        if (!query.isEmpty())
            callback.setQuery(query.arg(openedState()));
        // True means that the authenticator took the callback as the answer to the waiting
        // sign-in, even though no usable code came with it. The task then ends with the row's
        // message.
        QVERIFY(m_authenticator->handleCallback(callback));
        waitForTask(std::move(signIn));
        QCOMPARE(manager->statusMessage(), std::optional<QString>(status));
        // The fetched row value hides the method of the same name, hence this->.
        QCOMPARE(this->exchanges().size(), exchanges);
        QVERIFY(!manager->isSigningIn());
        QCOMPARE(m_secrets->read(tokenAccount), QString());
        QCOMPARE(manager->managedEmail(), std::nullopt);
    }

    void forgedAndLateCallbacksAreIgnored() {
        m_browse = false;
        auto manager = makeManager();
        // Before any sign-in: nobody waits for it.
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=planted")));

        auto signIn = manager->signInWithGoogle();
        // Taken while the real attempt is open, and used again after it has ended to show that a
        // state which was once right no longer counts.
        const QString state = openedState();
        // Another program's guesses while the real sign-in waits.
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=planted&state=guess")));
        // This URL and the next carry the right state but the wrong host or the wrong scheme, so
        // the state alone doesn't make a callback acceptable.
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://calendar?code=planted&state=" + state)));
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane-dev://auth?code=planted&state=" + state)));
        QVERIFY(manager->isSigningIn());

        // The rejected callbacks must not have used up or ended the attempt: the genuine answer
        // still completes it.
        waitForTask(browse(m_opened.first()));
        waitForTask(std::move(signIn));
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed in as ada@example.com"));

        // The same answer again, or a new one, after the sign-in ended.
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=code-1&state=" + state)));
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=planted")));
        // Gives anything the late callbacks might have queued a chance to run before the exchanges
        // are counted.
        QCoreApplication::processEvents();
        QCOMPARE(exchanges().size(), 1);
        QCOMPARE(exchanges().first().body, QByteArray(R"({"code":"code-1"})"));
        QCOMPARE(m_secrets->read(tokenAccount), QStringLiteral("session-1"));
    }

    void failedSignIns_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        // The token is present and well formed, but an email of the wrong type makes the whole
        // reply unreadable. Nothing of it may be kept.
        QTest::newRow("email is a number") << 200 << QByteArray(R"({"token":"t","email":5})")
                                           << "The sign-in server returned an unreadable session.";
        QTest::newRow("no token") << 200 << QByteArray(R"({"email":"a@b.c"})")
                                  << "The sign-in server returned an unreadable session.";
        // Valid JSON that is not an object, so it gets past the parser and fails as a session. The
        // next row fails in the parser itself and therefore has another message, whose ending is
        // Qt's own error text.
        QTest::newRow("top level is a list")
            << 200 << QByteArray(R"(["t"])") << "The sign-in server returned an unreadable session.";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>")
                                  << "The data is not in the expected format (not JSON: illegal value).";
        // The message joins the status code with the error field of the body: 403 and "Account
        // suspended" give "Request failed (403): Account suspended".
        QTest::newRow("service refuses") << 403 << QByteArray(R"({"error":"Account suspended"})")
                                         << "Request failed (403): Account suspended";
    }
    // Whatever the reason for the failure, the account must stay as it was: no token, no email and
    // the storage mode still own R2.
    void failedSignIns() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        // Replaces the service's normal exchange answer and must be in place before the sign-in
        // starts. The handler refers to this row's local variables, so it may only be called while
        // this function runs; waiting for the sign-in below ensures that for its exchange.
        m_cloud->server().route("POST", "/v1/auth/exchange", [&](const RecordedRequest&) {
            return TestReply::text(status, body, "application/json");
        });
        auto manager = makeManager();
        waitForTask(manager->signInWithGoogle());
        QCOMPARE(manager->statusMessage(), std::optional<QString>(message));
        QVERIFY(!manager->isSigningIn());
        QCOMPARE(m_secrets->read(tokenAccount), QString());
        QCOMPARE(manager->mode(), StorageMode::ownR2);
        QVERIFY(!m_defaults->contains(QStringLiteral("ManagedEmail")));
    }

    void cancelledOrExpiredSignIn_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << true << "Google sign-in was cancelled.";
        QTest::newRow("timed out") << false << "Google sign-in timed out. Try again.";
    }
    // Both ways of giving up must leave an existing session alone, so an earlier token is stored
    // first and checked at the end.
    void cancelledOrExpiredSignIn() {
        QFETCH(bool, cancel);
        QFETCH(QString, message);
        m_browse = false;
        m_secrets->write(m_cloud->addSession(QStringLiteral("earlier-session")), tokenAccount);
        auto manager = makeManager();
        auto signIn = manager->signInWithGoogle();
        if (cancel) {
            m_authenticator->cancel();
        } else {
            // The reminder that no browser has answered, and the time-out.
            QTRY_COMPARE(m_clock->pendingSleeps(), 2);
            // Moves the test clock by the whole time-out, so no real time passes. Both sleeps have
            // to be registered first, since a sleep that starts after the advance would count from
            // the new time.
            m_clock->advance(WebAuthenticator::defaultTimeout);
        }
        waitForTask(std::move(signIn));
        QCOMPARE(manager->statusMessage(), std::optional<QString>(message));
        QVERIFY(!manager->isSigningIn());
        // Signed in as before.
        QCOMPARE(m_secrets->read(tokenAccount), QStringLiteral("earlier-session"));
        // The browser's late answer changes nothing.
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=code-1&state=" + openedState())));
        QCOMPARE(exchanges().size(), 0);
    }

    // The sign-in task outlives its manager here. It has to finish without using the destroyed
    // object, and a code that arrives afterwards must be neither exchanged nor stored.
    void managerGoneWhileTheBrowserIsOpen() {
        m_browse = false;
        auto manager = makeManager();
        auto signIn = manager->signInWithGoogle();
        // Makes sure the wait for the browser has really begun. Otherwise the manager would be
        // destroyed before the case under test exists.
        QVERIFY(m_authenticator->isPending());
        manager.reset();
        // The browser answers after the window and its manager are gone.
        waitForTask(browse(m_opened.first()));
        waitForTask(std::move(signIn));
        QCOMPARE(exchanges().size(), 0);
        QCOMPARE(m_secrets->read(tokenAccount), QString());
    }

    void invalidBaseURLStopsBeforeTheBrowser() {
        // A plain http address breaks the HTTPS rule, so the sign-in ends with a message before
        // any page is opened.
        m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), QStringLiteral("http://127.0.0.1:1"));
        auto manager = makeManager();
        waitForTask(manager->signInWithGoogle());
        QCOMPARE(manager->statusMessage(),
                 std::optional<QString>("Enter a valid HTTPS Murlane Cloud API URL."));
        QVERIFY(m_opened.isEmpty());
        QVERIFY(!manager->isSigningIn());
    }

    // Sign-out has two parts. The local one is done when signOut() returns, which is why the
    // token, the email and the media cache are checked without waiting. The revocation on the
    // service runs afterwards and is polled for.
    void signOutRevokesTheSession() {
        m_secrets->write(m_cloud->addSession(QStringLiteral("live-session")), tokenAccount);
        m_defaults->setString(QStringLiteral("ManagedEmail"), QStringLiteral("ada@example.com"));
        m_defaults->setStringList(QStringLiteral("CalendarEmails"), {QStringLiteral("cal@example.com")});
        // Cached media belongs to the account that signs out, so the whole Media folder has to go,
        // not just the files in it.
        writeFile(path(QStringLiteral("caches/Media/abc/recording.mp4")), "cached");
        auto manager = makeManager();
        manager->signOut();
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed out"));
        QCOMPARE(m_secrets->read(tokenAccount), QString());
        QCOMPARE(manager->managedEmail(), std::nullopt);
        QVERIFY(!m_defaults->contains(QStringLiteral("ManagedEmail")));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("caches/Media"))));
        // Left as they were.
        QCOMPARE(manager->mode(), StorageMode::managed);
        QCOMPARE(manager->calendarEmails(), QStringList{"cal@example.com"});

        QTRY_COMPARE(m_cloud->revokedTokens(), QStringList{"live-session"});
        const RecordedRequest revoke = m_cloud->server().requests("DELETE", "/v1/auth/session").first();
        // The token is already gone from the secrets by the time the request is seen, so the
        // revocation must carry a copy taken before the removal.
        QCOMPARE(revoke.header("Authorization"), QByteArray("Bearer live-session"));
        // Lets the end of the revocation be handled. A successful one must not replace the "Signed
        // out" message.
        QCoreApplication::processEvents();
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed out"));
    }

    void signOutOffline_data() {
        QTest::addColumn<QString>("baseURL");
        QTest::newRow("service unreachable") << "https://127.0.0.1:1";
        QTest::newRow("no valid base URL") << "";
    }
    // The message changes in two steps: "Signed out" at once, then the longer text when the
    // revocation turns out to be impossible. The token is removed in the first step, so being
    // offline never keeps the user signed in on this computer.
    void signOutOffline() {
        QFETCH(QString, baseURL);
        m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), baseURL);
        m_secrets->write(QStringLiteral("offline-session"), tokenAccount);
        auto manager = makeManager();
        manager->signOut();
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed out"));
        QCOMPARE(m_secrets->read(tokenAccount), QString());
        QTRY_COMPARE(manager->statusMessage(),
                     std::optional<QString>(
                         "Signed out on this computer. The old cloud session will expire automatically."));
    }

    void signOutWithoutASessionSendsNothing() {
        auto manager = makeManager();
        manager->signOut();
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed out"));
        // The absence of a request can't be polled for, so a stray one gets 50 ms to arrive before
        // the check.
        QTest::qWait(50);
        QVERIFY(m_cloud->server().requests().isEmpty());
    }

    // The rows show which managed meetings survive a sign-out. Unfinished work (processing,
    // failed, a failed webhook or a scheduled audio deletion) is kept as "Recovery recording" even
    // if its files are missing. Otherwise a meeting is kept as "Local recording" while its audio
    // file exists, and is removed when no file is left.
    void recoveryRecords_data() {
        QTest::addColumn<MeetingSaveStatus>("saveStatus");
        QTest::addColumn<std::optional<WebhookDeliveryStatus>>("webhook");
        QTest::addColumn<bool>("deletionScheduled");
        QTest::addColumn<bool>("audioFileExists");
        QTest::addColumn<QString>("title"); // empty: the file is removed

        using W = std::optional<WebhookDeliveryStatus>;
        QTest::newRow("processing") << MeetingSaveStatus::processing << W() << false << false
                                    << "Recovery recording";
        QTest::newRow("failed") << MeetingSaveStatus::failed << W() << false << false << "Recovery recording";
        QTest::newRow("saved, webhook failed") << MeetingSaveStatus::saved << W(WebhookDeliveryStatus::failed)
                                               << false << false << "Recovery recording";
        QTest::newRow("saved, deletion scheduled")
            << MeetingSaveStatus::saved << W(WebhookDeliveryStatus::delivered) << true << false
            << "Recovery recording";
        QTest::newRow("saved, delivered, file kept")
            << MeetingSaveStatus::saved << W(WebhookDeliveryStatus::delivered) << false << true
            << "Local recording";
        // A pending webhook doesn't count as unfinished work here: the result is the same as for a
        // delivered one.
        QTest::newRow("saved, pending, file kept")
            << MeetingSaveStatus::saved << W(WebhookDeliveryStatus::pending) << false << true
            << "Local recording";
        QTest::newRow("saved, files gone")
            << MeetingSaveStatus::saved << W(WebhookDeliveryStatus::delivered) << false << false << "";
        QTest::newRow("saved, no webhook, files gone")
            << MeetingSaveStatus::saved << W() << false << false << "";
    }
    // Writes one meeting file, signs out without a stored session and compares the whole rewritten
    // record, so that fields which must survive are checked as well as those which must be
    // cleared.
    void recoveryRecords() {
        QFETCH(MeetingSaveStatus, saveStatus);
        QFETCH(std::optional<WebhookDeliveryStatus>, webhook);
        QFETCH(bool, deletionScheduled);
        QFETCH(bool, audioFileExists);
        QFETCH(QString, title);

        const QUuid id = QUuid::createUuid();
        MeetingRecord record = managedRecord(id);
        record.saveStatus = saveStatus;
        record.webhookDeliveryStatus = webhook;
        // The error texts seeded here and below could reveal private details, and the test expects
        // sign-out to replace them with general ones.
        if (webhook == WebhookDeliveryStatus::failed)
            record.webhookErrorMessage = QStringLiteral("HTTP 500");
        if (saveStatus == MeetingSaveStatus::failed)
            record.errorMessage = QStringLiteral("Transcription failed: boom");
        // 3900 seconds after 09:00 is 10:05, so the deletion still lies ahead when the user signs
        // out.
        if (deletionScheduled)
            record.audioDeletionScheduledAt = fixedNow.addSecs(3900);
        // This file is never created, while the audio file exists only in the rows that ask for
        // it. That lets a row tell apart a path that is dropped and one that is kept.
        record.localScreenPath = path(QStringLiteral("recordings/gone.mp4"));
        record.localAudioPath = path(QStringLiteral("recordings/kept.m4a"));
        if (audioFileExists)
            writeFile(*record.localAudioPath, "audio");
        writeFile(meetingFile(id), MeetingFileCoder::encode(record));

        auto manager = makeManager();
        manager->signOut();
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed out"));

        // The meeting's file is deleted, not emptied, so there is no record left to compare.
        if (title.isEmpty()) {
            QVERIFY(!QFileInfo::exists(meetingFile(id)));
            QVERIFY(manager->libraryMeetings().isEmpty());
            return;
        }
        QFile file(meetingFile(id));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const MeetingRecord stored =
            MeetingRecord::fromJson(QJsonDocument::fromJson(file.readAll()).object());

        // Starting from the original record means that every field not changed below is expected
        // to be untouched, such as the times, the audio path and the scheduled deletion.
        MeetingRecord expected = record;
        expected.callApp.reset();
        expected.callTitle.reset();
        expected.transcript.reset();
        // Replaces all insights, so the summary, participants and decisions must be gone; only the
        // neutral title is set again.
        expected.insights = MeetingInsights{};
        expected.insights.title = title;
        // A local recording loses the path of its missing screen file. A recovery record keeps
        // both paths, even though neither file exists in those rows.
        if (title == QLatin1StringView("Local recording"))
            expected.localScreenPath.reset();
        expected.errorMessage.reset();
        if (saveStatus == MeetingSaveStatus::failed)
            expected.errorMessage = QStringLiteral(
                "A private local recovery recording is waiting. Sign in again to retry this save.");
        expected.webhookErrorMessage.reset();
        if (webhook == WebhookDeliveryStatus::failed)
            expected.webhookErrorMessage =
                QStringLiteral("Webhook delivery needs to be retried after signing in again.");
        // Sign-out stamps the rewritten record with the manager's clock, which fixedNow makes
        // exact.
        expected.updatedAt = fixedNow;
        QCOMPARE(stored, expected);
        // Cloud meetings stay out of the library until the next sign-in.
        QVERIFY(manager->libraryMeetings().isEmpty());
    }

    // The sign-out rewrites meeting files: never through a link (the file it
    // points to keeps its bytes), and it never opens a FIFO among them.
    void signOutNeverWritesThroughLinksNorOpensFifos() {
        QTemporaryDir elsewhere;
        // A failed save is one that sign-out rewrites instead of removing, so it would write to
        // the link's target if it followed the link.
        MeetingRecord failed = managedRecord(QUuid::createUuid());
        failed.saveStatus = MeetingSaveStatus::failed;
        const QByteArray original = MeetingFileCoder::encode(failed);
        const QString target = elsewhere.filePath(QStringLiteral("meeting.json"));
        writeFile(target, original);
        QVERIFY(QDir().mkpath(meetingsFolder()));
        // The links and FIFOs get proper meeting file names, so they can't be passed over merely
        // because of how they are called.
        QVERIFY(QFile::link(target, meetingFile(failed.id)));
        const QString fifo = meetingFile(QUuid::createUuid());
        const QString outsideFifo = elsewhere.filePath(QStringLiteral("pipe"));
        const QString linkToFifo = meetingFile(QUuid::createUuid());
        QVERIFY(makeTestFifo(fifo));
        QVERIFY(makeTestFifo(outsideFifo));
        QVERIFY(QFile::link(outsideFifo, linkToFifo));

        // Each skipped path must appear in a warning, because Qt Test fails a test whose announced
        // message never comes. The path is escaped since it may contain characters with a meaning
        // in a regular expression.
        for (const QString& skipped : {fifo, linkToFifo})
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(skipped)));
        auto manager = makeManager();
        {
            // Opening a FIFO can block until another process opens the other end, so the watchdog
            // covers just the sign-out. It ends with this block, before the test reads any files
            // itself.
            const FifoWatchdog watchdog({fifo, outsideFifo});
            manager->signOut();
            QVERIFY(!watchdog.fired());
        }
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed out"));
        // The link has been replaced by a regular file holding the recovery record, while the file
        // it pointed to still has its original bytes.
        QVERIFY(!QFileInfo(meetingFile(failed.id)).isSymLink());
        const std::optional<MeetingRecord> recovery =
            LocalMeetingsStore::readFile(meetingFile(failed.id), StorageMode::managed);
        QVERIFY(recovery.has_value());
        QCOMPARE(recovery->insights.title, QStringLiteral("Recovery recording"));
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), original);
        QVERIFY(QFileInfo::exists(fifo) && !QFileInfo(fifo).isFile());
    }

    void signOutLeavesOtherFilesAlone() {
        MeetingRecord own = managedRecord(QUuid::createUuid());
        // The only difference from a meeting that sign-out would handle is its storage mode. It
        // belongs to the user's own bucket, so signing out of the managed cloud must not touch it.
        own.storageMode = StorageMode::ownR2;
        const QByteArray ownBytes = MeetingFileCoder::encode(own);
        writeFile(meetingFile(own.id), ownBytes);

        // A payload-only file takes its storage mode from the current setting, which is managed
        // here, so it is removed as a finished meeting without local files.
        const MeetingRecord payloadOnly = managedRecord(QUuid::createUuid());
        writeFile(meetingFile(payloadOnly.id), MeetingFileCoder::encode(payloadOnly.payload()));

        const QString notJson = QDir(meetingsFolder()).filePath("notes.json");
        writeFile(notJson, "not json at all");
        const QString otherJson = QDir(meetingsFolder()).filePath("other.json");
        writeFile(otherJson, R"({"hello":"world"})");

        // A managed meeting whose contents would qualify for removal. QUuid writes its digits in
        // lower case, so it's the .JSON ending alone that sets the name apart.
        MeetingRecord capitals = managedRecord(QUuid::createUuid());
        const QString capitalsFile =
            QDir(meetingsFolder()).filePath(capitals.id.toString(QUuid::WithoutBraces) + ".JSON");
        writeFile(capitalsFile, MeetingFileCoder::encode(capitals));

        auto manager = makeManager();
        manager->signOut();
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed out"));

        QFile ownFile(meetingFile(own.id));
        QVERIFY(ownFile.open(QIODevice::ReadOnly));
        // Compares bytes, not records, so even a rewrite with the same meaning would fail.
        QCOMPARE(ownFile.readAll(), ownBytes);
        QVERIFY(!QFileInfo::exists(meetingFile(payloadOnly.id)));
        QVERIFY(QFileInfo::exists(notJson));
        QVERIFY(QFileInfo::exists(otherJson));
        // Not named by its own id in lower case: none of the store's files.
        QVERIFY(QFileInfo::exists(capitalsFile));
    }

    // A file of the older payload-only form is read as a meeting of the
    // current storage mode: signing out of Murlane Cloud removes it in the
    // managed mode and keeps it as an own-R2 meeting in the user's bucket mode.
    void signOutRemovesPayloadOnlyFilesOfTheManagedModeOnly_data() {
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<bool>("kept");
        QTest::newRow("managed") << StorageMode::managed << false;
        QTest::newRow("own R2") << StorageMode::ownR2 << true;
    }
    // The same bytes are written in both rows; only the storage mode setting decides whether the
    // file is removed or kept unchanged.
    void signOutRemovesPayloadOnlyFilesOfTheManagedModeOnly() {
        QFETCH(StorageMode, mode);
        QFETCH(bool, kept);
        m_defaults->setString(QStringLiteral("StorageMode"), rawValue(mode));
        m_secrets->write(m_cloud->addSession(QStringLiteral("live-session")),
                         SecretAccount::managedSessionToken);
        const MeetingRecord payloadOnly = managedRecord(QUuid::createUuid());
        const QByteArray bytes = MeetingFileCoder::encode(payloadOnly.payload());
        writeFile(meetingFile(payloadOnly.id), bytes);

        auto manager = makeManager();
        manager->signOut();
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed out"));
        QFile file(meetingFile(payloadOnly.id));
        QCOMPARE(file.exists(), kept);
        if (!kept)
            return;
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // An own-R2 meeting stays in the library after the managed sign-out, whereas
        // recoveryRecords() expects kept managed ones to be hidden. The mode reported for it comes
        // from the setting.
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(manager->libraryMeetings().first().id, payloadOnly.id);
        QCOMPARE(manager->libraryMeetings().first().storageMode, StorageMode::ownR2);
    }
};

// The test class with its Q_OBJECT is declared in a .cpp file, so the generated moc code has to be
// included below, after the class definition.
MURLANE_TEST_GUILESS_MAIN(tst_ManagedAccount)
#include "tst_ManagedAccount.moc"
