// The calendar card of the settings window against the local Murlane Cloud
// account and calendar service: its states per storage mode and session,
// connecting and disconnecting Google accounts, and overlapping checks.
#include "SettingsFixture.h"

#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "ui/settings/CalendarCardController.h"

#include <QSignalSpy>
#include <QTest>

using namespace murlane;
using State = CalendarConnectionCheck::State;
using Tone = CalendarCardController::Tone;

namespace {

// A desktop without a calendar service, as Evolution's store reports it when
// its service is not running.
class NoCalendarService : public LocalCalendarStore {
public:
    // Both access calls report unavailable, so asking for permission cannot turn this store into a
    // readable one.
    CalendarAccess accessState() const override { return CalendarAccess::unavailable; }
    CalendarAccess requestAccess() override { return CalendarAccess::unavailable; }
    QList<LocalCalendarEvent> events(const QDateTime&, const QDateTime&) override { return {}; }
};

// Follows the joined account addresses in the status text of a successful check, so the rows below
// spell out only the part that differs.
const QString connectedTail = QStringLiteral(
    " — every calendar in each account is checked, merged into one list. Connect as many Google accounts as "
    "needed; storage is unaffected.");

} // namespace

// The servers start once for the class, but each test gets its own folder and account server, so
// request counts and scripted replies begin empty. Tests store the mode, session and replies
// before makeSettings, because that call launches the recorder with them. card() reads through
// m_settings and is valid only after that.
class TestCalendarCard : public SettingsFixture {
    Q_OBJECT

    CalendarCardController& card() { return *m_settings->calendar(); }

    // Sums what the account server recorded for both calendar paths. Requests of the recorder
    // count as well as those of the card, so a result of 0 means that neither of them asked.
    int calendarRequests() const {
        return m_account->server().requests("*", QStringLiteral("/v1/calendar/current")).size() +
               m_account->server().requests("*", QStringLiteral("/v1/calendar/status")).size();
    }

    // Shows the card and waits for the check it starts to end.
    void showAndSettle() {
        // The spy exists before appear() so that an end signalled during the call would be caught
        // too.
        QSignalSpy ended(&card(), &CalendarCardController::checkEnded);
        card().appear();
        // A card that has nothing to check stays out of Checking; waiting then would run into the
        // full 20 seconds.
        if (card().check()->state() == State::Checking)
            QVERIFY(ended.wait(20000));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpSettings(); }
    void cleanup() { tearDownSettings(); }

    // Each row gives the stored mode, the session and the service's answer, then what the card
    // should show. State and tone are carried as int, so they are cast both in the rows and in the
    // comparisons. The connect title and the check button are compared only in rows where buttons
    // is true.
    void states_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("calendars");
        QTest::addColumn<int>("currentStatus");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("tone");
        QTest::addColumn<bool>("buttons");
        QTest::addColumn<QString>("connectTitle");
        QTest::addColumn<bool>("checkButton");

        const QString r2Text =
            QStringLiteral("New calls are named after the current event in the calendars "
                           "enabled in your desktop calendar (GNOME Calendar or Evolution).");
        // A session and a calendar account are present here on purpose: the storage mode alone
        // must keep the card idle and without buttons.
        QTest::newRow("own bucket") << QStringLiteral("ownR2") << true
                                    << QStringList{QStringLiteral("ada.calendar@example.com")} << 200
                                    << int(State::Idle) << r2Text << int(Tone::Neutral) << false << QString()
                                    << false;
        // Managed storage without a session: the reply of 200 is never fetched, and the card
        // points to the sign-in instead.
        QTest::newRow("signed out")
            << QStringLiteral("managed") << false << QStringList() << 200 << int(State::Idle)
            << QStringLiteral(
                   "Sign in above first — calendar connections attach to your Murlane Cloud account.")
            << int(Tone::Neutral) << false << QString() << false;
        QTest::newRow("one account") << QStringLiteral("managed") << true
                                     << QStringList{QStringLiteral("ada.calendar@example.com")} << 200
                                     << int(State::Connected)
                                     << QStringLiteral("Reading ada.calendar@example.com") + connectedTail
                                     << int(Tone::Good) << true << QStringLiteral("Add account") << true;
        // Addresses are joined with a comma and a space, in the order in which the service lists
        // them.
        QTest::newRow("two accounts")
            << QStringLiteral("managed") << true
            << QStringList{QStringLiteral("ada.calendar@example.com"), QStringLiteral("team@example.org")}
            << 200 << int(State::Connected)
            << QStringLiteral("Reading ada.calendar@example.com, team@example.org") + connectedTail
            << int(Tone::Good) << true << QStringLiteral("Add account") << true;
        // With an empty list and a successful answer, the text falls back to the address that
        // storeSession wrote to ManagedEmail. The button still says "Connect calendar", because
        // its title follows the list and not the text.
        QTest::newRow("no account listed: the sign-in e-mail")
            << QStringLiteral("managed") << true << QStringList() << 200 << int(State::Connected)
            << QStringLiteral("Reading ada@example.com") + connectedTail << int(Tone::Good) << true
            << QStringLiteral("Connect calendar") << true;
        // A 409 is not treated as a failure: the service's error text is left out, the check
        // button disappears and connecting becomes the prominent action.
        QTest::newRow("Google connection to renew")
            << QStringLiteral("managed") << true << QStringList() << 409 << int(State::NeedsReconnect)
            << QStringLiteral("No calendar is connected yet. Connect any Google account — read-only, and "
                              "separate from your sign-in.")
            << int(Tone::Warning) << true << QStringLiteral("Connect calendar") << false;
        // Unlike the 409, a 503 shows the status code together with the service's own error text.
        // The account stays listed, so the title remains "Add account" and the check can be
        // repeated.
        QTest::newRow("service failure")
            << QStringLiteral("managed") << true << QStringList{QStringLiteral("ada.calendar@example.com")}
            << 503 << int(State::Failed) << QStringLiteral("Request failed (503): Calendar backend is down")
            << int(Tone::Warning) << true << QStringLiteral("Add account") << true;
    }
    void states() {
        QFETCH(QString, mode);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, calendars);
        QFETCH(int, currentStatus);
        QFETCH(int, state);
        QFETCH(QString, status);
        QFETCH(int, tone);
        QFETCH(bool, buttons);
        QFETCH(QString, connectTitle);
        QFETCH(bool, checkButton);

        // The mode, the session and the replies all have to be in place before makeSettings, since
        // the recorder reads them when it launches.
        m_defaults->setString(QStringLiteral("StorageMode"), mode);
        if (signedIn)
            storeSession();
        m_account->connectedCalendars = calendars;
        if (currentStatus == 200) {
            // An event of null is a successful answer meaning that nothing is going on now; it
            // still counts as working access.
            m_account->currentReply = TestReply::json(200, QJsonObject{{"event", QJsonValue::Null}});
        } else {
            m_account->currentReply =
                TestReply::json(currentStatus, QJsonObject{{"error", "Calendar backend is down"}});
        }
        makeSettings();
        showAndSettle();

        QCOMPARE(int(card().check()->state()), state);
        QCOMPARE(card().statusText(), status);
        QCOMPARE(int(card().tone()), tone);
        QCOMPARE(card().managedSignedIn(), buttons);
        if (buttons) {
            QCOMPARE(card().connectTitle(), connectTitle);
            QCOMPARE(card().showsCheckButton(), checkButton);
            // Connecting is emphasised in the reconnect state only; a failed check keeps the plain
            // button, although its tone is a warning too.
            QCOMPARE(card().connectProminent(), state == int(State::NeedsReconnect));
            // Holds for the row without accounts as well: the sign-in address in its status text
            // does not become a listed account.
            QCOMPARE(card().accounts(), calendars);
        } else {
            // Nothing to ask Murlane Cloud without a managed session.
            QCOMPARE(calendarRequests(), 0);
            QVERIFY(card().accounts().isEmpty());
        }
    }

    // The desktop's calendar service is what names calls with the user's
    // own bucket; without one the card says so.
    void ownBucketWithoutCalendarService() {
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        // Launched by hand, because makeSettings has no way to replace the calendar store in the
        // services.
        Services::Configuration services = servicesConfiguration();
        services.calendarStore = std::make_shared<NoCalendarService>();
        launch(std::move(services), configuration());
        m_settings = std::make_unique<SettingsController>(*m_services, m_recorder->choices());
        QSignalSpy changed(&card(), &CalendarCardController::changed);
        card().appear();
        // The desktop store's result is not there yet when appear() returns, so the test polls for
        // it before reading tone and text.
        QTRY_COMPARE_WITH_TIMEOUT(card().localCalendar(), CalendarCardController::LocalCalendar::Unavailable,
                                  20000);
        QCOMPARE(card().tone(), Tone::Warning);
        QVERIFY(card().statusText().startsWith(QStringLiteral("No desktop calendar could be read")));
        QCOMPARE(calendarRequests(), 0);
    }

    // Labels while a check or a connection runs.
    void runningLabels() {
        storeSession();
        m_account->connectedCalendars = {QStringLiteral("ada.calendar@example.com")};
        m_account->server().enqueue("GET", QStringLiteral("/v1/calendar/current"),
                                    {TestReply::json(200, QJsonObject{{"event", QJsonValue::Null}})});
        makeSettings();
        QSignalSpy ended(&card(), &CalendarCardController::checkEnded);
        card().appear();
        // appear() starts the check before it returns. The event loop has not run since, so no
        // answer can have arrived and the running labels can be read without a race.
        QCOMPARE(card().check()->state(), State::Checking);
        QCOMPARE(card().checkTitle(), QStringLiteral("Checking…"));
        QVERIFY(!card().checkEnabled());
        QCOMPARE(card().statusText(), QStringLiteral("Checking calendar access…"));
        QVERIFY(ended.wait(20000));
        QCOMPARE(card().checkTitle(), QStringLiteral("Check access"));
        QVERIFY(card().checkEnabled());

        // A connection waits in the browser until the user comes back.
        m_followSignInPages = false;
        // With following switched off, the fixture only records the page. No callback arrives, and
        // the connection stays open until it is cancelled below.
        card().connectCalendar();
        QTRY_VERIFY_WITH_TIMEOUT(m_services->cloudStorage().isConnectingCalendar(), 20000);
        QCOMPARE(card().connectTitle(), QStringLiteral("Opening Google…"));
        QVERIFY(!card().connectEnabled());
        // Waits for the page to be opened as well, so that cancel() meets a flow that is really
        // waiting for its callback.
        QTRY_COMPARE_WITH_TIMEOUT(m_signInPages.size(), 1, 20000);
        m_authenticator->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!m_services->cloudStorage().isConnectingCalendar(), 20000);
        // The cancelled attempt leaves the listed account in place, so the title returns to "Add
        // account" and not to "Connect calendar".
        QCOMPARE(card().connectTitle(), QStringLiteral("Add account"));
    }

    // Two checks in a row whose answers arrive in the opposite order: the
    // newer check's answer stays, the late older one is dropped.
    void overlappingChecksKeepTheNewestAnswer() {
        storeSession();
        m_account->connectedCalendars = {QStringLiteral("ada.calendar@example.com")};
        makeSettings();
        // The recorder names the next call from the current event at launch;
        // that request is answered before the card's own are scripted.
        const QString current = QStringLiteral("/v1/calendar/current");
        // Without this wait the launch request could take the delayed reply meant for the first
        // check, and the two answers would no longer arrive in reverse order.
        QTRY_COMPARE_WITH_TIMEOUT(m_account->server().requests("GET", current).size(), 1, 20000);
        TestReply late = TestReply::json(403, QJsonObject{{"error", "stale answer"}});
        // Long enough for the second check to ask and be answered first. The 403 makes a mix-up
        // visible: if it were applied last, the state would not be Connected.
        late.delayMs = 1500;
        // Replies are handed out in order: the first check gets the late 403, the second one the
        // immediate 200.
        m_account->server().enqueue("GET", current,
                                    {late, TestReply::json(200, QJsonObject{{"event", QJsonValue::Null}})});
        QSignalSpy ended(&card(), &CalendarCardController::checkEnded);
        card().appear();
        // The first check must have asked before the second one does.
        QTRY_COMPARE_WITH_TIMEOUT(m_account->server().requests("GET", current).size(), 2, 20000);
        card().checkAccess();
        // Both checks signal their end, including the one whose answer is dropped. Only after the
        // second signal is it certain that the late answer has been dealt with.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 30000);
        QCOMPARE(card().check()->state(), State::Connected);
        // One step for appear() and one for checkAccess().
        QCOMPARE(card().generation(), quint64(2));
    }

    // Signing out while a check waits makes the card idle at once, and the
    // late answer of that check does not bring its result back.
    void signOutDuringCheck() {
        storeSession();
        TestReply slow = TestReply::json(200, QJsonObject{{"event", QJsonValue::Null}});
        slow.delayMs = 800;
        m_account->server().enqueue("GET", QStringLiteral("/v1/calendar/current"), {slow});
        makeSettings();
        QSignalSpy ended(&card(), &CalendarCardController::checkEnded);
        card().appear();
        QCOMPARE(card().check()->state(), State::Checking);
        // Called before the event loop runs again, so the check is certainly still waiting for its
        // answer.
        m_services->cloudStorage().signOut();
        QCOMPARE(card().check()->state(), State::Idle);
        QVERIFY(!card().managedSignedIn());
        // The abandoned check still signals its end once. The state is compared again after that,
        // because the first comparison could not show what the late answer does.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
        QCOMPARE(card().check()->state(), State::Idle);
        QCOMPARE(card().statusText(),
                 QStringLiteral(
                     "Sign in above first — calendar connections attach to your Murlane Cloud account."));
    }

    // Connecting an account through the browser lists it and checks the
    // calendars; disconnecting it asks Murlane Cloud to stop reading it.
    void connectAndDisconnect() {
        storeSession();
        // The test leaves connectedCalendars empty and answers 409, so the card starts from an
        // account that has never connected a calendar.
        m_account->currentReply =
            TestReply::json(409, QJsonObject{{"error", "No Google calendar connected"}});
        makeSettings();
        showAndSettle();
        QCOMPARE(card().check()->state(), State::NeedsReconnect);
        QCOMPARE(card().connectTitle(), QStringLiteral("Connect calendar"));

        // Has to change before connecting, because the check that follows the connection reads
        // this reply; with the old 409 the card would ask to reconnect again.
        m_account->currentReply = TestReply::json(200, QJsonObject{{"event", QJsonValue::Null}});
        QSignalSpy ended(&card(), &CalendarCardController::checkEnded);
        card().connectCalendar();
        // An ended check alone is not enough: the state must also be Connected, which rules out an
        // end reported with another result.
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() && card().check()->state() == State::Connected, 30000);
        QCOMPARE(m_signInPages.size(), 1);
        // Nothing in this test filled the list, so the address can only come from the connection
        // made through the followed page.
        QCOMPARE(card().accounts(), QStringList{"ada.calendar@example.com"});
        QCOMPARE(card().connectTitle(), QStringLiteral("Add account"));
        QVERIFY(card().statusText().startsWith(QStringLiteral("Reading ada.calendar@example.com — ")));
        // The address is also written to the settings file.
        QCOMPARE(m_defaults->stringListValue(QStringLiteral("CalendarEmails")),
                 QStringList{"ada.calendar@example.com"});

        // The spy still holds the end of the connection's check. Left there, it would satisfy the
        // wait after disconnecting at once.
        ended.clear();
        m_account->currentReply =
            TestReply::json(409, QJsonObject{{"error", "No Google calendar connected"}});
        card().disconnectAccount(QStringLiteral("ada.calendar@example.com"));
        // Set before the call returns, while the removal is still under way; it names the account
        // concerned, so the card can mark that one.
        QCOMPARE(card().disconnecting(), QStringLiteral("ada.calendar@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 30000);
        const QList<RecordedRequest> removals =
            m_account->server().requests("DELETE", QStringLiteral("/v1/calendar/connection"));
        QCOMPARE(removals.size(), 1);
        // Compared in decoded form, so it does not matter whether the @ was sent as it is or as
        // %40.
        QCOMPARE(removals.first().query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
                 QStringLiteral("ada.calendar@example.com"));
        // The card clears this field and the list by the time the follow-up check has ended, and
        // that check then finds the 409 set above.
        QVERIFY(card().disconnecting().isEmpty());
        QVERIFY(card().accounts().isEmpty());
        QCOMPARE(card().check()->state(), State::NeedsReconnect);
    }

    // Moving to the user's own bucket while the card is shown stops the
    // calendar checks; moving back checks again.
    void modeChangesWhileShown() {
        storeSession();
        m_account->connectedCalendars = {QStringLiteral("ada.calendar@example.com")};
        makeSettings();
        showAndSettle();
        QCOMPARE(card().check()->state(), State::Connected);
        m_services->cloudStorage().setMode(StorageMode::ownR2);
        // No event loop runs between the change of mode and this line, so the card must react
        // within setMode itself.
        QCOMPARE(card().check()->state(), State::Idle);
        QVERIFY(!card().managedSignedIn());
        m_services->cloudStorage().setMode(StorageMode::managed);
        // The card is still shown, so returning to managed storage starts a check without another
        // appear().
        QCOMPARE(card().check()->state(), State::Checking);
        QTRY_COMPARE_WITH_TIMEOUT(card().check()->state(), State::Connected, 20000);
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a source
// file, not in a header.
MURLANE_TEST_MAIN(TestCalendarCard)
#include "tst_CalendarCard.moc"
