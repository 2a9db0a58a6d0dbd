// The settings window in each of its sections and states, offscreen over a
// real recorder and the local services, failing on any QML warning; each
// state is written to <build>/screenshots/settings/<state>.png.
#include "SettingsFixture.h"

#include "AssemblyAITestServer.h"
#include "OpenAITestServer.h"
#include "ViewHarness.h"
#include "WebhookTestReceiver.h"
#include "core/SecretStore.h"

#include "cloud/CloudStorageManager.h"
#include "ui/components/Theme.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;
using Section = SettingsSections::Section;
using State = CalendarConnectionCheck::State;

// A test first prepares defaults, secrets and server replies, then builds the controller with
// makeSettings(), loads the view with show() and takes its picture with capture(). That order
// matters: show() dereferences m_settings, and the checks that a showing starts meet whatever
// replies are in place by then. The loaded view holds a plain pointer to the controller, so the
// harness has to go before the settings do.
class TestSettingsViews : public SettingsFixture {
    Q_OBJECT

    std::unique_ptr<ViewHarness> m_harness;
    // Borrowed from the harness and set by show(); it must not be used after m_harness is reset.
    QQuickItem* m_view = nullptr;

    // Needs m_settings to exist. The section is chosen before the view loads, so the view comes up
    // on it instead of switching afterwards.
    void show(Section section = Section::Account) {
        m_settings->setSection(section);
        m_harness = std::make_unique<ViewHarness>(QStringLiteral("settings"));
        // The scheme is set before loading, so the pictures of this suite are all dark.
        m_harness->theme().setScheme(Theme::Scheme::Dark);
        // 720 by 560 are theme units; px() turns them into the pixels of the current scale, as it
        // does for the sidebar's width in sidebarHighlight().
        m_view =
            m_harness->loadView(QStringLiteral("Murlane.Settings"), QStringLiteral("MurlaneSettingsView"),
                                {{QStringLiteral("controller"), QVariant::fromValue(m_settings.get())}},
                                QSize(m_harness->theme().px(720), m_harness->theme().px(560)));
        QVERIFY2(m_view, qPrintable(m_harness->failure()));
    }

    // A null image means that the harness could not take the picture, and its own text says why. A
    // blank one was taken but shows nothing, which needs a check of its own. The state becomes the
    // file name, so two captures with the same name would write to the same path.
    void capture(const QString& state) {
        const QImage image = m_harness->capture(state);
        QVERIFY2(!image.isNull(), qPrintable(m_harness->failure()));
        QVERIFY(!ViewHarness::isBlank(image));
    }

    // Waits until the calendar check has ended, whatever its outcome, so that a following
    // comparison or picture does not catch the passing Checking state. With no check under way it
    // returns at once.
    void settleCalendar() {
        QTRY_VERIFY_WITH_TIMEOUT(m_settings->calendar()->check()->state() != State::Checking, 20000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpSettings(); }
    // The reverse of the setup: the view's pointer is dropped, then the harness with the QML that
    // is bound to the controller, and the controller's own side last. Tearing the settings down
    // first would leave live bindings on a deleted object.
    void cleanup() {
        m_view = nullptr;
        m_harness.reset();
        tearDownSettings();
    }

    // A new window starts on "Account & Storage" with only that row lit.
    void sidebarHighlight() {
        makeSettings();
        show();
        for (int row = 0; row < 5; ++row) {
            // The item names carry the row number of the sections table, so "section-2" below is
            // Recording.
            QQuickItem* item = ViewHarness::findItem(m_view, QStringLiteral("section-%1").arg(row));
            QVERIFY(item);
            QCOMPARE(item->property("selected").toBool(), row == 0);
            // The search starts at the row's item because each row has a "title"; from the whole
            // view it would not be clear whose title was found.
            const QFont font =
                ViewHarness::findItem(item, QStringLiteral("title"))->property("font").value<QFont>();
            QCOMPARE(font.weight(), row == 0 ? QFont::DemiBold : QFont::Medium);
        }
        QQuickItem* sidebar = ViewHarness::findItem(m_view, QStringLiteral("sidebar"));
        QCOMPARE(qRound(sidebar->width()), m_harness->theme().px(190));
        // A click on a row selects its section at once.
        QQuickItem* recording = ViewHarness::findItem(m_view, QStringLiteral("section-2"));
        // mouseClick() wants a position in the window, so the middle of the item is mapped from
        // its own coordinates to the scene.
        QTest::mouseClick(
            recording->window(), Qt::LeftButton, {},
            recording->mapToScene(QPointF(recording->width() / 2, recording->height() / 2)).toPoint());
        QCOMPARE(m_settings->section(), Section::Recording);
        QVERIFY(recording->property("selected").toBool());
        capture(QStringLiteral("sidebar-recording-selected"));
    }

    // Each tag is also the name of the picture, through currentDataTag(). The status is what the
    // account server answers when asked for the current event.
    void accountStates_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("currentStatus");
        // The calendar card's heading, as shown.
        QTest::addColumn<QString>("heading");
        const QString google = QStringLiteral("GOOGLE CALENDAR");
        QTest::newRow("account-signed-out") << QStringLiteral("managed") << false << 200 << google;
        QTest::newRow("account-calendar-connected") << QStringLiteral("managed") << true << 200 << google;
        QTest::newRow("account-calendar-needs-reconnect")
            << QStringLiteral("managed") << true << 409 << google;
        QTest::newRow("account-calendar-failed") << QStringLiteral("managed") << true << 500 << google;
        // The desktop's calendars name the calls; no Google account is read.
        QTest::newRow("account-own-bucket")
            << QStringLiteral("ownR2") << false << 200 << QStringLiteral("DESKTOP CALENDARS");
    }
    void accountStates() {
        QFETCH(QString, mode);
        QFETCH(bool, signedIn);
        QFETCH(int, currentStatus);
        QFETCH(QString, heading);
        m_defaults->setString(QStringLiteral("StorageMode"), mode);
        if (signedIn) {
            // A stored session stands for an earlier sign-in; the way through the browser is
            // tested in accountSignInAndOut().
            storeSession();
            m_account->connectedCalendars = {QStringLiteral("ada.calendar@example.com"),
                                             QStringLiteral("team@example.org")};
        }
        // A 200 with a null event is a working calendar with no call at the moment. Other statuses
        // carry an error text instead: 409 asks for a reconnect, 500 is a plain failure.
        m_account->currentReply =
            currentStatus == 200
                ? TestReply::json(200, QJsonObject{{"event", QJsonValue::Null}})
                : TestReply::json(currentStatus,
                                  QJsonObject{{"error", "Google refused the calendar request"}});
        makeSettings();
        show();
        settleCalendar();
        QQuickItem* connect = ViewHarness::findItem(m_view, QStringLiteral("connectButton"));
        QVERIFY(connect);
        // The button is found in every row, since a hidden item stays in the tree; only its
        // visibility differs. It needs both conditions: "account-signed-out" is managed but has no
        // session, so the button must be hidden there.
        QCOMPARE(connect->isVisible(), signedIn && mode == QLatin1String("managed"));
        QQuickItem* card = ViewHarness::findItem(m_view, QStringLiteral("calendarCard"));
        QVERIFY(card);
        // Sidebar rows also have an item named "title", so the search is limited to the card.
        QCOMPARE(ViewHarness::findItem(card, QStringLiteral("title"))->property("text").toString(), heading);
        capture(QString::fromLatin1(QTest::currentDataTag()));
    }

    void recording() {
        // Call detection is switched off before the controller is built, while the border is
        // expected on. The two toggles must therefore show opposite values, which a view that
        // ignores its controller could not do.
        m_defaults->setBool(QStringLiteral("CallDetectionEnabled"), false);
        makeSettings();
        show(Section::Recording);
        QQuickItem* border = ViewHarness::findItem(m_view, QStringLiteral("borderToggle"));
        QVERIFY(border);
        QVERIFY(border->property("checked").toBool());
        QQuickItem* detectCalls = ViewHarness::findItem(m_view, QStringLiteral("detectCallsToggle"));
        QVERIFY(!detectCalls->property("checked").toBool());
        // Only the call programs that run on this desktop are named.
        QCOMPARE(detectCalls->property("detail").toString(),
                 QStringLiteral("Show a compact side prompt for Meet, Zoom, Teams, and Webex"));
        capture(QStringLiteral("recording"));

        // Flipping a switch stores the value and the row shows it.
        QQuickItem* toggle = ViewHarness::findItem(border, QStringLiteral("switch"));
        // The click goes to the switch inside the row, not to the middle of the row.
        QTest::mouseClick(toggle->window(), Qt::LeftButton, {},
                          toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
        // No waiting here: one click has to reach the recorder's choices, the stored default and
        // the row before the next line runs. The stored value is compared as an optional, so a
        // missing key does not pass for false.
        QCOMPARE(m_recorder->choices().showRecordingBorder(), false);
        QCOMPARE(m_defaults->boolValue(QStringLiteral("ShowRecordingBorder")), std::optional<bool>(false));
        QVERIFY(!border->property("checked").toBool());
        // Let the switch finish its 0.12 s slide before the picture.
        QTest::qWait(300);
        capture(QStringLiteral("recording-border-off"));
    }

    // Signing in through the browser, then out again, as the account card shows it.
    void accountSignInAndOut() {
        makeSettings();
        show();
        StorageController& storage = *m_settings->storage();
        storage.signIn();
        // Both conditions are needed: the status line is compared right after this, and it is
        // final only once the session exists and the sign-in has ended.
        QTRY_VERIFY_WITH_TIMEOUT(storage.isSignedIn() && !storage.isSigningIn(), 30000);
        QCOMPARE(storage.statusMessage(), QStringLiteral("Signed in as ada@example.com"));
        settleCalendar();
        capture(QStringLiteral("account-signed-in"));
        storage.signOut();
        QCOMPARE(storage.statusMessage(), QStringLiteral("Signed out"));
        capture(QStringLiteral("account-signed-out-status"));
    }

    // An empty message means that the text is not compared. The row with the wrong secret uses
    // this and checks only that the test fails.
    void r2Test_data() {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        const QString bucket = QString::fromLatin1(S3TestServer::bucket);
        QTest::newRow("account-r2-test-passed")
            << QString::fromLatin1(S3TestServer::secretAccessKey) << bucket
            << int(ConnectionCheck::State::Success) << QStringLiteral("Upload and cleanup succeeded");
        QTest::newRow("account-r2-test-failed") << QStringLiteral("not-the-secret") << bucket
                                                << int(ConnectionCheck::State::Failure) << QString();
        // "Test" stays pressable with a field empty, and says what is missing.
        QTest::newRow("account-r2-test-incomplete")
            << QString::fromLatin1(S3TestServer::secretAccessKey) << QString()
            << int(ConnectionCheck::State::Failure)
            << QStringLiteral("Complete all four R2 fields before testing the connection.");
        // A key stored with a line break is never sent; the row says which value to enter again.
        QTest::newRow("account-r2-test-stored-key-refused")
            << QString::fromLatin1(S3TestServer::secretAccessKey) + QStringLiteral("\n") << bucket
            << int(ConnectionCheck::State::Failure)
            << QStringLiteral(
                   "The stored R2 secret access key holds a line break or another control character. "
                   "Enter it again in Settings.");
    }
    void r2Test() {
        QFETCH(QString, secret);
        QFETCH(QString, bucket);
        QFETCH(int, state);
        QFETCH(QString, message);
        configureOwnR2();
        // Written after configureOwnR2(), so the row's secret and bucket have the last word over
        // the values it sets. In the other order the failing rows could end up with working
        // credentials.
        m_secrets->write(secret, SecretAccount::r2SecretAccessKey);
        m_defaults->setString(QStringLiteral("R2Bucket"), bucket);
        makeSettings();
        show();
        // The button is looked up inside its row, so that a "testButton" belonging to another row
        // cannot be clicked by mistake.
        QQuickItem* button = ViewHarness::findItem(ViewHarness::findItem(m_view, QStringLiteral("r2TestRow")),
                                                   QStringLiteral("testButton"));
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button->window(), Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        // The test talks to the server asynchronously, so the state is polled until it reaches the
        // expected one, for at most 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(int(m_settings->storage()->r2Check()->state()), state, 30000);
        if (!message.isEmpty())
            QCOMPARE(m_settings->storage()->r2Check()->message(), message);
        capture(QString::fromLatin1(QTest::currentDataTag()));
    }

    // Closing only hides the window; each showing refreshes what it shows: a
    // key verified meanwhile, and the calendar's access checked again.
    void refreshedOnEveryShowing() {
        // The key is stored but not yet marked as verified, so the first showing must leave its
        // check Idle. The flag is set only while the window is hidden, which makes the later
        // Success the work of the second showing.
        m_secrets->write(QStringLiteral("aai-0123456789abcdefghijklmnop"), SecretAccount::assemblyAIKey);
        m_defaults->setBool(QStringLiteral("AssemblyAIKeyVerified"), false);
        storeSession();
        makeSettings();
        show();
        settleCalendar();
        QCOMPARE(m_settings->calendar()->check()->state(), State::Connected);
        QCOMPARE(m_settings->assemblyAI()->check()->state(), ConnectionCheck::State::Idle);
        // The generation is compared with its own earlier value, so the test does not depend on
        // how many checks the first showing took.
        const quint64 checks = m_settings->calendar()->generation();

        QQuickWindow* window = m_view->window();
        window->hide();
        m_defaults->setBool(QStringLiteral("AssemblyAIKeyVerified"), true);
        // The server's answer changes while the window is hidden. With the same reply as before, a
        // state left over from the first showing would look just like a fresh one.
        m_account->currentReply =
            TestReply::json(409, QJsonObject{{"error", "No calendar is connected to this account"}});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The generation has to be awaited before settleCalendar(). Right after show() the state
        // can still be Connected from the first check, which settleCalendar() would accept at
        // once. Exactly one more is expected, so a showing that started two checks fails if the
        // second is counted by then.
        QTRY_COMPARE_WITH_TIMEOUT(m_settings->calendar()->generation(), checks + 1, 20000);
        settleCalendar();
        QCOMPARE(m_settings->calendar()->check()->state(), State::NeedsReconnect);
        QCOMPARE(m_settings->assemblyAI()->check()->state(), ConnectionCheck::State::Success);
        QCOMPARE(m_settings->assemblyAI()->check()->message(),
                 QStringLiteral("Key verified with AssemblyAI"));
        capture(QStringLiteral("account-shown-again"));
    }

    void aiModels() {
        makeSettings();
        show(Section::AiModels);
        capture(QStringLiteral("ai-models-empty"));
    }

    // One key the service accepts, one it refuses.
    void aiModelsTested() {
        AssemblyAITestServer assemblyAI(QStringLiteral("aai-0123456789abcdefghijklmnop"));
        OpenAITestServer openAI(QStringLiteral("sk-proj-0123456789abcdefghijklmnop"));
        QVERIFY(assemblyAI.listen());
        QVERIFY(openAI.listen());
        // makeSettings() is not used here because the two addresses must be in the configuration
        // before the launch, which takes it over by move. The controller comes last: it is built
        // on the services and the recorder that launch() creates.
        Services::Configuration services = servicesConfiguration();
        services.assemblyAIBaseURL = assemblyAI.baseUrl();
        services.openAIBaseURL = openAI.baseUrl();
        launch(std::move(services), configuration());
        m_settings = std::make_unique<SettingsController>(*m_services, m_recorder->choices());
        show(Section::AiModels);
        // Editing is enough, "Test" is not pressed: a plausible key is checked on its own shortly
        // after the last edit. The wrong key has 28 characters and no space, so it is sent as well
        // and refused by the service, not held back for its form.
        m_settings->assemblyAI()->edit(QStringLiteral("aai-0123456789abcdefghijklmnop"));
        m_settings->openAI()->edit(QStringLiteral("sk-proj-wrong-key-0123456789"));
        QTRY_COMPARE_WITH_TIMEOUT(m_settings->assemblyAI()->check()->state(), ConnectionCheck::State::Success,
                                  30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_settings->openAI()->check()->state(), ConnectionCheck::State::Failure,
                                  30000);
        capture(QStringLiteral("ai-models-passed-and-failed"));
    }

    // A reply of 0 means that no test delivery is made; other values are the status with which the
    // receiver answers it.
    void integrations_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("reply");
        QTest::newRow("integrations-off") << false << 0;
        QTest::newRow("integrations-on") << true << 0;
        QTest::newRow("integrations-test-passed") << true << 204;
        QTest::newRow("integrations-test-failed") << true << 401;
    }
    void integrations() {
        QFETCH(bool, enabled);
        QFETCH(int, reply);
        WebhookTestReceiver receiver;
        QVERIFY(receiver.listen());
        // The 200 only gives the rows without a delivery a valid status; nothing in this test asks
        // for it. The error text is meant for the 401.
        receiver.setReplies({TestReply::json(reply ? reply : 200,
                                             QJsonObject{{"error", "The bearer secret does not match"}})});
        makeSettings();
        WebhookController& webhook = *m_settings->webhook();
        webhook.setEnabled(enabled);
        if (enabled) {
            webhook.setAddress(receiver.url().toString());
            webhook.setSecret(QStringLiteral("hook-secret"));
        }
        show(Section::Integrations);
        // With the webhook off the address field is hidden, not removed, so it can be looked up in
        // each row.
        QCOMPARE(ViewHarness::findItem(m_view, QStringLiteral("webhookAddressField"))->isVisible(), enabled);
        if (reply) {
            webhook.test();
            // Waiting for the end of the check instead of the expected state lets a wrong outcome
            // fail at once, not after 30 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(webhook.check()->state() != ConnectionCheck::State::Running, 30000);
            QCOMPARE(webhook.check()->state(),
                     reply == 204 ? ConnectionCheck::State::Success : ConnectionCheck::State::Failure);
        }
        capture(QString::fromLatin1(QTest::currentDataTag()));
    }

    // The rows with notPortal cover the screen and the microphone together; the others vary the
    // screen row alone and take the early return in permissions().
    void permissions_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("sharing");
        QTest::newRow("permissions-granted") << true << int(DesktopAccess::ScreenSharing::notPortal);
        QTest::newRow("permissions-missing") << false << int(DesktopAccess::ScreenSharing::notPortal);
        // Under Wayland the screen row speaks of the desktop's screen sharing.
        QTest::newRow("permissions-screen-sharing-allowed")
            << true << int(DesktopAccess::ScreenSharing::allowed);
        QTest::newRow("permissions-screen-sharing-will-ask")
            << false << int(DesktopAccess::ScreenSharing::willAsk);
    }
    void permissions() {
        QFETCH(bool, granted);
        QFETCH(int, sharing);
        // The desktop's answers are filled in before makeSettings(), so that the controller's
        // first look already finds them.
        m_desktopAccess.screenSharing = DesktopAccess::ScreenSharing(sharing);
        if (m_desktopAccess.screenSharing != DesktopAccess::ScreenSharing::notPortal) {
            m_desktopAccess.screenGranted = granted;
            // The reason is derived from the sharing state, so that state has to be set first.
            m_desktopAccess.screenReason = DesktopAccess::screenSharingReason(m_desktopAccess.screenSharing);
            makeSettings();
            show(Section::Permissions);
            QTRY_COMPARE_WITH_TIMEOUT(m_settings->permissions()->screenGranted(), granted, 20000);
            // The granted flag alone cannot tell a desktop that will ask from a permission that is
            // missing, as both are false; the sharing state can.
            QTRY_COMPARE_WITH_TIMEOUT(m_settings->permissions()->access().screenSharing,
                                      m_desktopAccess.screenSharing, 20000);
            capture(QString::fromLatin1(QTest::currentDataTag()));
            return;
        }
        // Only the missing case changes anything; the granted row relies on the access the fixture
        // provides. Each refusal brings its own reason, which the view can show beside it.
        if (!granted) {
            m_desktopAccess.screenGranted = false;
            m_desktopAccess.screenReason =
                QStringLiteral("This session runs on Wayland only; Murlane records an X11 display.");
            m_desktopAccess.microphone = DesktopAccess::Microphone::noInput;
            m_desktopAccess.microphoneReason = QStringLiteral("The sound server lists no microphone.");
        }
        makeSettings();
        show(Section::Permissions);
        // One flag serves both comparisons, because the screen and the microphone are granted or
        // missing together in these rows.
        QTRY_COMPARE_WITH_TIMEOUT(m_settings->permissions()->screenGranted(), granted, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_settings->permissions()->microphoneGranted(), granted, 20000);
        capture(QString::fromLatin1(QTest::currentDataTag()));
    }
};

MURLANE_VIEW_TEST_MAIN(TestSettingsViews)
#include "tst_SettingsViews.moc"
