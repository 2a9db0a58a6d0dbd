/*
 * Drives the calendar side of CloudStorageManager against a local managed service: connecting a
 * Google account through the browser, refreshing and disconnecting accounts, and reading events.
 * Apart from the table for the date parser, a test first prepares the service, the stored settings
 * or the session secret, then builds the manager and waits for its task. Outcomes are read from
 * the manager's properties, the saved settings and the requests that the service recorded. For the
 * browser step a test either lets the fixture complete it or sets m_browse to false and answers
 * the opened link itself.
 */
#include "ManagedAccountFixture.h"
#include "SuiteMain.h"
#include "WaitForTask.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/CloudCalendars.h"
#include "cloud/managed/WebAuthenticator.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "model/MurlaneError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace murlane;

namespace {

const QString sessionTokenAccount = SecretAccount::managedSessionToken;
const QString token = QStringLiteral("calendar-session");

QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

} // namespace

class tst_CloudCalendars : public ManagedAccountFixture {
    Q_OBJECT

    std::unique_ptr<CloudStorageManager> makeManager() {
        // Tests call this after writing their defaults and secrets, so the new manager meets them
        // as state saved by an earlier launch.
        return std::make_unique<CloudStorageManager>(configuration());
    }

    // Several tests take first() of the result, which needs a match, so they wait for the
    // manager's task before they look.
    QList<RecordedRequest> requests(const QByteArray& method, const QString& path) const {
        return m_cloud->server().requests(method, path);
    }

    // Replaces the service's normal answer on a path. The body is sent as it stands and labelled
    // JSON even when it is not, so rows with broken content test the parsing rather than the
    // content type. The lambda keeps its own copies because it runs after this call has returned.
    void routeJson(const QString& path, int status, const QByteArray& body) {
        m_cloud->server().route("*", path, [status, body](const RecordedRequest&) {
            return TestReply::text(status, body, "application/json");
        });
    }

private Q_SLOTS:
    void init() {
        QVERIFY(setUpAccount());
        // Starts each test signed in: the service learns of the session, and the secret store
        // holds what it returns. Signed-out tests overwrite this secret before they make a
        // manager.
        m_secrets->write(m_cloud->addSession(token), sessionTokenAccount);
    }

    void cleanup() { tearDownAccount(); }

    // Connecting

    void connectAddsTheAccount() {
        // The service and the saved list agree on one account at the start, so the second address
        // in the result can come just from the new connection.
        m_cloud->connectedCalendars = {QStringLiteral("work@example.com")};
        m_defaults->setStringList(QStringLiteral("CalendarEmails"), {QStringLiteral("work@example.com")});
        auto manager = makeManager();
        // A message from another action is put here to show that a successful connection leaves it
        // alone.
        manager->setStatusMessage(QStringLiteral("Signed in as ada@example.com"));
        QSignalSpy connecting(manager.get(), &CloudStorageManager::isConnectingCalendarChanged);

        QVERIFY(waitForTask(manager->connectGoogleCalendar()));

        QCOMPARE(manager->calendarEmails(), (QStringList{"work@example.com", "ada.calendar@example.com"}));
        QCOMPARE(m_defaults->stringListValue(QStringLiteral("CalendarEmails")), manager->calendarEmails());
        QCOMPARE(manager->statusMessage(), std::optional<QString>("Signed in as ada@example.com"));
        QVERIFY(!manager->isConnectingCalendar());
        // Two changes: the busy flag goes on at the start and off at the end.
        QCOMPARE(connecting.size(), 2);

        const RecordedRequest session = requests("POST", "/v1/calendar/connect/session").first();
        QCOMPARE(session.header("Authorization"), QByteArray("Bearer ") + token.toUtf8());
        QCOMPARE(session.header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(session.body).object();
        // This tells the service where to send the browser back; the callbacks that other tests
        // accept have the same address.
        QCOMPARE(body.value("redirect_uri").toString(), QStringLiteral("murlane://calendar"));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().path(), QStringLiteral("/v1/calendar/google/connect"));
        // One refresh follows the callback, so the list is brought in line with the service and
        // does not rest on the callback alone.
        QCOMPARE(requests("GET", "/v1/calendar/status").size(), 1);
    }

    void connectCallbacks_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("emails");

        QTest::newRow("already listed") << "connected" << std::optional<QString>("work@example.com") << true
                                        << QStringList{"work@example.com"};
        // The status alone decides: a callback without an address still counts as connected, and
        // no empty entry appears in the list.
        QTest::newRow("no email") << "connected" << std::optional<QString>() << true
                                  << QStringList{"work@example.com"};
        QTest::newRow("error") << "error" << std::optional<QString>("new@example.com") << false
                               << QStringList{"work@example.com"};
        // The status is compared with its case, so Connected is treated like a failure.
        QTest::newRow("status in capitals") << "Connected" << std::optional<QString>("new@example.com")
                                            << false << QStringList{"work@example.com"};
    }
    void connectCallbacks() {
        QFETCH(QString, status);
        QFETCH(std::optional<QString>, email);
        QFETCH(bool, connected);
        QFETCH(QStringList, emails);
        m_cloud->connectedCalendars = {QStringLiteral("work@example.com")};
        m_cloud->calendarStatus = status;
        m_cloud->calendarEmail = email;
        m_defaults->setStringList(QStringLiteral("CalendarEmails"), {QStringLiteral("work@example.com")});
        auto manager = makeManager();
        QCOMPARE(waitForTask(manager->connectGoogleCalendar()), connected);
        QCOMPARE(manager->calendarEmails(), emails);
        QCOMPARE(manager->statusMessage(),
                 connected ? std::nullopt
                           : std::optional<QString>("The Google Calendar connection was not completed."));
        // A failed callback ends the flow without asking for the status, so the saved list stays
        // as it was.
        QCOMPARE(requests("GET", "/v1/calendar/status").size(), connected ? 1 : 0);
        QVERIFY(!manager->isConnectingCalendar());
    }

    void connectCallbackWithoutAQuery() {
        // With m_browse off, the link is recorded but not followed, which leaves the callback to
        // the test.
        m_browse = false;
        auto manager = makeManager();
        auto connect = manager->connectGoogleCalendar();
        QTRY_COMPARE(m_opened.size(), 1);
        // The bare address is accepted as the end of the wait, so handleCallback() returns true,
        // yet without status=connected the connection counts as not completed.
        QVERIFY(m_authenticator->handleCallback(QUrl("murlane://calendar")));
        QVERIFY(!waitForTask(std::move(connect)));
        QCOMPARE(manager->statusMessage(),
                 std::optional<QString>("The Google Calendar connection was not completed."));
    }

    void connectIgnoresForgedCallbacks() {
        m_browse = false;
        auto manager = makeManager();
        auto connect = manager->connectGoogleCalendar();
        QTRY_COMPARE(m_opened.size(), 1);
        // The state value travels in the opened link and ties a callback to this attempt.
        const QString state = QUrlQuery(m_opened.first()).queryItemValue("state");
        QVERIFY(!state.isEmpty());
        // This callback names auth instead of the calendar address that was asked for, so it is
        // refused whatever its query says.
        QVERIFY(
            !m_authenticator->handleCallback(QUrl("murlane://auth?status=connected&email=evil@example.com")));
        // Here the address is right but the state differs from the link's. The callback is refused
        // without ending the attempt, as the busy flag shows next.
        QVERIFY(!m_authenticator->handleCallback(
            QUrl("murlane://"
                 "calendar?status=connected&email=evil@example.com&state=wrong")));
        QVERIFY(manager->isConnectingCalendar());
        waitForTask(browse(m_opened.first()));
        QVERIFY(waitForTask(std::move(connect)));
        // Even the right state is of no use once the attempt is over, so a late callback cannot
        // add its address.
        QVERIFY(!m_authenticator->handleCallback(
            QUrl("murlane://calendar?status=connected&email=late@example.com&state=" + state)));
        QCOMPARE(manager->calendarEmails(), QStringList{"ada.calendar@example.com"});
    }

    void connectNeedsASession_data() {
        QTest::addColumn<bool>("ownR2");
        QTest::addColumn<bool>("withToken");
        QTest::newRow("signed out") << false << false;
        // The session stays stored in this row, so it is the storage mode alone that rules out
        // connecting.
        QTest::newRow("own R2") << true << true;
    }
    void connectNeedsASession() {
        QFETCH(bool, ownR2);
        QFETCH(bool, withToken);
        if (ownR2)
            m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        if (!withToken)
            m_secrets->write(QString(), sessionTokenAccount);
        auto manager = makeManager();
        QVERIFY(!waitForTask(manager->connectGoogleCalendar()));
        QCOMPARE(manager->statusMessage(),
                 std::optional<QString>("Sign in to Murlane Cloud first, then connect a calendar."));
        // The refusal comes before the service or the browser is involved.
        QVERIFY(m_cloud->server().requests().isEmpty());
        QVERIFY(m_opened.isEmpty());
    }

    void unusableConnectLinks_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        const QString unusable = "The calendar server returned an unusable connect link.";
        QTest::newRow("plain http link")
            << 200 << QByteArray("{\"url\":\"http://127.0.0.1/connect\"}") << unusable;
        // This link has the shape of a finished callback with status=connected, and it still has
        // to be refused as a link to open.
        QTest::newRow("our own scheme")
            << 200 << QByteArray("{\"url\":\"murlane://calendar?status=connected\"}") << unusable;
        QTest::newRow("a local file") << 200 << QByteArray("{\"url\":\"file:///etc/passwd\"}") << unusable;
        QTest::newRow("not text") << 200 << QByteArray(R"({"url":42})") << unusable;
        QTest::newRow("no url") << 200 << QByteArray(R"({})") << unusable;
        QTest::newRow("top level list") << 200 << QByteArray("[\"https://x\"]") << unusable;
        // A refusal by the service is reported with its status and its own text, not as an
        // unusable link.
        QTest::newRow("service refuses") << 401 << QByteArray(R"({"error":"Your session has expired."})")
                                         << "Request failed (401): Your session has expired.";
    }
    void unusableConnectLinks() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        routeJson("/v1/calendar/connect/session", status, body);
        auto manager = makeManager();
        QVERIFY(!waitForTask(manager->connectGoogleCalendar()));
        QCOMPARE(manager->statusMessage(), std::optional<QString>(message));
        // The link is checked before it is opened, so the browser gets to see none of these rows.
        QVERIFY(m_opened.isEmpty());
        QVERIFY(!manager->isConnectingCalendar());
    }

    void cancelledConnection() {
        m_browse = false;
        auto manager = makeManager();
        auto connect = manager->connectGoogleCalendar();
        QTRY_COMPARE(m_opened.size(), 1);
        // While one attempt is waiting, a second call returns false without waiting for it and
        // opens no further link, as the count at the end confirms.
        QVERIFY(!waitForTask(manager->connectGoogleCalendar()));
        // Cancelling ends the first attempt with false and a message of its own, distinct from the
        // one for a failed callback.
        manager->webAuthenticator().cancel();
        QVERIFY(!waitForTask(std::move(connect)));
        QCOMPARE(manager->statusMessage(),
                 std::optional<QString>("The Google Calendar connection was cancelled."));
        QVERIFY(!manager->isConnectingCalendar());
        QCOMPARE(m_opened.size(), 1);
    }

    void managerGoneWhileTheBrowserIsOpen() {
        m_browse = false;
        auto manager = makeManager();
        auto connect = manager->connectGoogleCalendar();
        QTRY_COMPARE(m_opened.size(), 1);
        // The connect task outlives the manager here. It has to finish with false once the browser
        // is done, and must not go on to the status request that normally follows a connection.
        manager.reset();
        waitForTask(browse(m_opened.first()));
        QVERIFY(!waitForTask(std::move(connect)));
        QVERIFY(requests("GET", "/v1/calendar/status").isEmpty());
    }

    // Status and disconnect

    void status_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("emails");

        // The list saved before the refresh. Rows that expect it had no readable answer, so what
        // was known is kept; a readable object replaces it, even when it names no accounts.
        const QStringList before{"old@example.com"};
        QTest::newRow("service's list and order")
            << 200 << QByteArray(R"({"emails":["b@example.com","a@example.com"]})")
            << QStringList{"b@example.com", "a@example.com"};
        QTest::newRow("empty list") << 200 << QByteArray(R"({"emails":[]})") << QStringList();
        QTest::newRow("no emails") << 200 << QByteArray(R"({"connected":false})") << QStringList();
        // One entry that is not text voids the whole list; the readable address is not kept on its
        // own.
        QTest::newRow("emails of another type")
            << 200 << QByteArray(R"({"emails":["a@example.com",3]})") << QStringList();
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"down"})") << before;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << before;
        // Valid JSON but not an object, so it counts as unreadable and changes nothing, unlike an
        // object without emails.
        QTest::newRow("top level list") << 200 << QByteArray(R"(["a@example.com"])") << before;
    }
    void status() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, emails);
        m_defaults->setStringList(QStringLiteral("CalendarEmails"), {QStringLiteral("old@example.com")});
        routeJson("/v1/calendar/status", status, body);
        auto manager = makeManager();
        waitForTask(manager->refreshCalendarStatus());
        QCOMPARE(manager->calendarEmails(), emails);
        // After an empty answer the settings hold an empty list, not a missing value.
        QCOMPARE(m_defaults->stringListValue(QStringLiteral("CalendarEmails")),
                 std::optional<QStringList>(emails));
        QCOMPARE(requests("GET", "/v1/calendar/status").first().header("Authorization"),
                 QByteArray("Bearer ") + token.toUtf8());
    }

    void disconnect_data() {
        QTest::addColumn<bool>("deleteFails");
        QTest::newRow("deleted") << false;
        QTest::newRow("delete fails") << true;
    }
    void disconnect() {
        QFETCH(bool, deleteFails);
        m_cloud->connectedCalendars = {QStringLiteral("a@example.com"), QStringLiteral("b+x@example.com")};
        if (deleteFails)
            routeJson("/v1/calendar/connection", 500, R"({"error":"nope"})");
        auto manager = makeManager();
        waitForTask(manager->disconnectCalendar(QStringLiteral("b+x@example.com")));
        const RecordedRequest request = requests("DELETE", "/v1/calendar/connection").first();
        QCOMPARE(request.query.queryItemValue("email", QUrl::FullyDecoded),
                 QStringLiteral("b+x@example.com"));
        // A plus sign in a raw query is commonly read as a space, so it must go out as %2B. The at
        // sign may be encoded or not, since both forms decode alike.
        QVERIFY(request.rawQuery.contains("b%2Bx%40example.com") ||
                request.rawQuery.contains("b%2Bx@example.com"));
        // The list comes from the status request that follows, not from a local removal. When the
        // delete fails the service still has both accounts, so both are shown.
        const QStringList remaining =
            deleteFails ? QStringList{"a@example.com", "b+x@example.com"} : QStringList{"a@example.com"};
        QCOMPARE(manager->calendarEmails(), remaining);
        QCOMPARE(requests("GET", "/v1/calendar/status").size(), 1);
    }

    void disconnectUnlistedAddressStillAsks() {
        m_cloud->connectedCalendars = {QStringLiteral("a@example.com")};
        auto manager = makeManager();
        // The address is not checked against the manager's list first; the request goes to the
        // service, and the list is then refreshed as usual.
        waitForTask(manager->disconnectCalendar(QStringLiteral("stranger@example.com")));
        QCOMPARE(requests("DELETE", "/v1/calendar/connection").size(), 1);
        QCOMPARE(manager->calendarEmails(), QStringList{"a@example.com"});
    }

    void ownR2AsksNothing() {
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        m_defaults->setStringList(QStringLiteral("CalendarEmails"), {QStringLiteral("kept@example.com")});
        auto manager = makeManager();
        waitForTask(manager->refreshCalendarStatus());
        waitForTask(manager->disconnectCalendar(QStringLiteral("kept@example.com")));
        // No value, rather than an empty list, says that there was no answer. init() stored a
        // session, so it is the storage mode that keeps these three calls from the service.
        QCOMPARE(waitForTask(manager->upcomingCalendarEvents(7)), std::nullopt);
        QVERIFY(m_cloud->server().requests().isEmpty());
        QCOMPARE(manager->calendarEmails(), QStringList{"kept@example.com"});
    }

    // Events

    void currentEvent_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<CloudCalendarEvent>>("event");

        using E = std::optional<CloudCalendarEvent>;
        // A null, missing or mistyped event is a normal answer that means no current event, and it
        // does not throw.
        QTest::newRow("null") << QByteArray(R"({"event":null})") << E();
        QTest::newRow("missing") << QByteArray(R"({})") << E();
        QTest::newRow("not an object") << QByteArray(R"({"event":"Standup"})") << E();
        // An event object without a title still counts as an event and gets the default title.
        QTest::newRow("empty object")
            << QByteArray(R"({"event":{}})") << E(CloudCalendarEvent{"Calendar call", {}});
        // The default is for a missing title; an empty one is kept as it came.
        QTest::newRow("empty title, one participant")
            << QByteArray(R"({"event":{"title":"","participants":["Ada"]}})")
            << E(CloudCalendarEvent{"", {"Ada"}});
        QTest::newRow("full") << QByteArray(
                                     R"({"event":{"title":"Standup","participants":["Ada","Bo"],"x":1}})")
                              << E(CloudCalendarEvent{"Standup", {"Ada", "Bo"}});
        // One participant that is not text empties the participant list, but the title survives.
        QTest::newRow("participants not all text")
            << QByteArray(R"({"event":{"title":"Standup","participants":["Ada",2]}})")
            << E(CloudCalendarEvent{"Standup", {}});
    }
    void currentEvent() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<CloudCalendarEvent>, event);
        m_cloud->currentReply = TestReply::text(200, body, "application/json");
        auto manager = makeManager();
        QCOMPARE(waitForTask(manager->currentCalendarEvent()), event);
        const RecordedRequest request = requests("GET", "/v1/calendar/current").first();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer ") + token.toUtf8());
    }

    void currentEventFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("message");

        QTest::newRow("renew the connection")
            << 409 << QByteArray(R"({"error":"Reconnect Google Calendar."})") << 409
            << "Request failed (409): Reconnect Google Calendar.";
        // The reply itself was a success, so the error carries status 0 and a text about the
        // content.
        QTest::newRow("top level list")
            << 200 << QByteArray(R"([])") << 0 << "The calendar server returned unreadable data.";
    }
    // currentCalendarEvent() reports these failures by throwing, while upcomingCalendarEvents()
    // turns a 409 into no value.
    void currentEventFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expectedStatus);
        QFETCH(QString, message);
        m_cloud->currentReply = TestReply::text(status, body, "application/json");
        auto manager = makeManager();
        try {
            waitForTask(manager->currentCalendarEvent());
            // Reached when nothing was thrown; without it the test would pass although no error
            // came.
            QFAIL("the current event did not fail");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.status(), expectedStatus);
            QCOMPARE(error.errorDescription(), message);
        }
    }

    // The context given to the call outranks the saved settings: they say ownR2, yet the managed
    // service in the context is asked.
    void currentEventUsesTheGivenContext() {
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        m_cloud->currentReply =
            TestReply::json(200, QJsonObject{{"event", QJsonObject{{"title", "Standup"}}}});
        auto manager = makeManager();
        CloudStorageContext context;
        context.mode = StorageMode::managed;
        context.managedBaseURL = m_cloud->baseUrl();
        context.managedToken = token;
        QCOMPARE(waitForTask(manager->currentCalendarEvent(context)),
                 std::optional<CloudCalendarEvent>(CloudCalendarEvent{"Standup", {}}));
        // Without a token the call gives no value and sends nothing, so the request count stays at
        // the one from before.
        context.managedToken = QString();
        QCOMPARE(waitForTask(manager->currentCalendarEvent(context)), std::nullopt);
        QCOMPARE(requests("GET", "/v1/calendar/current").size(), 1);
    }

    // Seven entries go in and four come out: the one with an unreadable start and the two with an
    // empty or missing title are skipped one by one, without spoiling the rest.
    void upcomingEvents() {
        m_cloud->upcomingReply = TestReply::json(
            200, QJsonObject{
                     {"events",
                      QJsonArray{
                          QJsonObject{{"id", "evt-1"},
                                      {"title", "Planning"},
                                      {"startsAt", "2024-05-01T09:30:00.250Z"},
                                      {"endsAt", "2024-05-01T10:00:00Z"}},
                          QJsonObject{{"title", "Standup"}, {"startsAt", "2024-05-01T09:30:00+02:00"}},
                          QJsonObject{{"title", "Bad date"}, {"startsAt", "2024-05-01 09:30"}},
                          QJsonObject{{"title", ""}, {"startsAt", "2024-05-01T09:30:00Z"}},
                          QJsonObject{{"startsAt", "2024-05-01T09:30:00Z"}},
                          QJsonObject{{"id", ""},
                                      {"title", "Odd end"},
                                      {"startsAt", "2024-05-02T08:00:00Z"},
                                      {"endsAt", "tomorrow"}},
                          QJsonObject{{"id", 7}, {"title", "Numbered"}, {"startsAt", "2024-05-02T08:00:00Z"}},
                      }}});
        auto manager = makeManager();
        const std::optional<QList<UpcomingCalendarEvent>> events =
            waitForTask(manager->upcomingCalendarEvents(7));
        QVERIFY(events);
        // The service's order is kept, so Planning at 09:30 stays ahead of Standup at 07:30.
        // Standup has no id and gets one from its title and start: 09:30 at +02:00 is 07:30 UTC,
        // or 1714548600 s. An empty id is kept, the number 7 counts as none, and a missing or
        // unreadable end becomes the start.
        const QList<UpcomingCalendarEvent> expected{
            {"evt-1", "Planning", utc("2024-05-01T09:30:00.250Z"), utc("2024-05-01T10:00:00Z")},
            {"Standup-1714548600.0", "Standup", utc("2024-05-01T07:30:00Z"), utc("2024-05-01T07:30:00Z")},
            {"", "Odd end", utc("2024-05-02T08:00:00Z"), utc("2024-05-02T08:00:00Z")},
            {"Numbered-1714636800.0", "Numbered", utc("2024-05-02T08:00:00Z"), utc("2024-05-02T08:00:00Z")},
        };
        QCOMPARE(*events, expected);
        const RecordedRequest request = requests("GET", "/v1/calendar/upcoming").first();
        QCOMPARE(request.query.queryItemValue("days"), QStringLiteral("7"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer ") + token.toUtf8());
    }

    void upcomingEventsWithoutAUsableAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // answered separates an empty list, meaning that there are no events, from no value,
        // meaning that the service gave nothing usable.
        QTest::addColumn<bool>("answered");

        QTest::newRow("empty list") << 200 << QByteArray(R"({"events":[]})") << true;
        // A number among the entries voids the whole answer, although the first entry is fine; an
        // object with bad fields would just be skipped.
        QTest::newRow("a number among objects")
            << 200 << QByteArray(R"({"events":[{"title":"A","startsAt":"2024-05-01T09:30:00Z"},3]})")
            << false;
        QTest::newRow("no events") << 200 << QByteArray(R"({})") << false;
        QTest::newRow("events not a list") << 200 << QByteArray(R"({"events":{}})") << false;
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"down"})") << false;
        QTest::newRow("renew the connection") << 409 << QByteArray(R"({"error":"Reconnect"})") << false;
        QTest::newRow("not JSON") << 200 << QByteArray("events") << false;
    }
    void upcomingEventsWithoutAUsableAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, answered);
        m_cloud->upcomingReply = TestReply::text(status, body, "application/json");
        auto manager = makeManager();
        const auto events = waitForTask(manager->upcomingCalendarEvents(7));
        QCOMPARE(events.has_value(), answered);
        if (events)
            QVERIFY(events->isEmpty());
    }

    // Before any sign-in there is nothing to ask, and no session that
    // "expired" to complain about in the log.
    void signedOutAsksNothingAndWarnsOfNothing() {
        m_secrets->write(QString(), sessionTokenAccount);
        auto manager = makeManager();
        // The pattern matches a warning with at least one character on a line. It is set after the
        // manager is made, so it covers the three calls below and not the construction.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        waitForTask(manager->refreshCalendarStatus());
        waitForTask(manager->disconnectCalendar(QStringLiteral("a@example.com")));
        QCOMPARE(waitForTask(manager->upcomingCalendarEvents(7)), std::nullopt);
        QVERIFY(m_cloud->server().requests().isEmpty());
    }

    void internetDates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: unreadable
        QTest::newRow("fraction") << "2024-05-01T09:30:00.250Z" << utc("2024-05-01T09:30:00.250Z");
        QTest::newRow("offset") << "2024-05-01T09:30:00+02:00" << utc("2024-05-01T07:30:00Z");
        // Removing an offset of -05:30 adds five and a half hours, so 09:30 becomes 15:00 UTC.
        QTest::newRow("negative offset") << "2024-05-01T09:30:00-05:30" << utc("2024-05-01T15:00:00Z");
        // Without a zone the moment is ambiguous, so the text is refused rather than read as local
        // time.
        QTest::newRow("no zone") << "2024-05-01T09:30:00" << QDateTime();
        QTest::newRow("space for T") << "2024-05-01 09:30:00Z" << QDateTime();
        QTest::newRow("no seconds") << "2024-05-01T09:30Z" << QDateTime();
        QTest::newRow("month 13") << "2024-13-01T09:30:00Z" << QDateTime();
        QTest::newRow("date only") << "2024-05-01" << QDateTime();
    }
    void internetDates() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> read = CloudCalendars::internetDateTime(text);
        // An invalid expected date marks a text that must be refused, so the two flags have to
        // agree before the values are compared.
        QCOMPARE(read.has_value(), expected.isValid());
        if (read)
            QCOMPARE(*read, expected);
    }
};

// The macro has to stand at global scope, outside the murlane namespace, so the type is written
// with its full name.
Q_DECLARE_METATYPE(std::optional<murlane::CloudCalendarEvent>)

MURLANE_TEST_GUILESS_MAIN(tst_CloudCalendars)
#include "tst_CloudCalendars.moc"
