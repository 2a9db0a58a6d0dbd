// The recording webhook of both setup windows: the switch, the address and
// secret as stored, and the "connection.test" event against a receiver.
#include "SetupFixture.h"

#include "SuiteMain.h"
#include "core/SecretStore.h"
#include "model/CallPreferences.h"
#include "ui/setup/WebhookController.h"

#include <QSignalSpy>
#include <QTest>

using namespace murlane;
using State = ConnectionCheck::State;

// Each test builds its own WebhookController over the services of SetupFixture and then looks at
// the result from outside: the defaults store, the keyring and the receiver's list of deliveries.
// The controller is a local made after makeSetupServices(), because it is handed the settings,
// stores and HTTP client of those services.
class TestWebhookController : public SetupFixture {
    Q_OBJECT

    QString storedAddress() const {
        // Reads the stored value directly, not through the controller, so a test can tell what was
        // saved from what the controller reports. A key that was never written and a stored empty
        // address both come back as an empty string.
        return m_defaults->stringValue(QStringLiteral("RecordingWebhookURL")).value_or(QString());
    }

private Q_SLOTS:
    // Started once for the whole suite. When this check fails, Qt Test runs none of the test
    // functions, so they may count on the receiver being up.
    void initTestCase() { QVERIFY(startSetupServers()); }
    // Qt Test calls this pair around each data row, not just around each function, so replies,
    // deliveries and stored values set up for one row are not meant to reach the next.
    void init() { setUpSetup(); }
    void cleanup() { tearDownSetup(); }

    // The receiver accepts the test event; the bearer header goes along only
    // with a secret.
    void testReachesReceiver_data() {
        QTest::addColumn<QString>("secret");
        QTest::newRow("with-secret") << QStringLiteral("hook-secret-42");
        QTest::newRow("without-secret") << QString();
    }
    void testReachesReceiver() {
        QFETCH(QString, secret);
        Services& services = makeSetupServices();
        WebhookController webhook(m_recorder->choices(), services.webhookSettings(), services.defaults(),
                                  services.secrets(), services.http());
        webhook.setAddress(m_webhook->url().toString());
        webhook.setSecret(secret);
        webhook.test();
        // The event loop has not turned since test() was called, so this holds only if test() sets
        // Running before it returns.
        QCOMPARE(webhook.check()->state(), State::Running);
        QTRY_COMPARE(webhook.check()->state(), State::Success);
        QCOMPARE(webhook.check()->message(), QStringLiteral("Webhook accepted the test event"));
        // Exactly one delivery: a repeated send would fail here. A failed QCOMPARE also leaves the
        // function, which keeps constFirst() below from being called on an empty list.
        QCOMPARE(m_webhook->deliveries().size(), 1);
        const RecordedRequest delivery = m_webhook->deliveries().constFirst();
        QCOMPARE(delivery.header("X-Murlane-Event"), QByteArrayLiteral("connection.test"));
        // The event is named twice, in a header and in the JSON body, and both must agree.
        QCOMPARE(WebhookTestReceiver::jsonBody(delivery).value(QStringLiteral("event")).toString(),
                 QStringLiteral("connection.test"));
        // The first row expects "Bearer hook-secret-42". The second expects an empty array, and
        // since QByteArray treats null and empty as equal, it passes whichever of the two header()
        // returns.
        QCOMPARE(delivery.header("Authorization"),
                 secret.isEmpty() ? QByteArray() : QByteArrayLiteral("Bearer ") + secret.toUtf8());
    }

    // What the row shows for each way the test can go wrong.
    void testFailures_data() {
        QTest::addColumn<QString>("address");
        // Status 0 marks a row without a scripted reply, whose address is used as written. Another
        // status is what the receiver answers with, and the address in that row is only a
        // placeholder.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing-stored")
            << QString() << 0 << QStringLiteral("Enter a valid HTTPS webhook URL.");
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:9/hooks") << 0
                              << QStringLiteral("Recording webhooks must use HTTPS.");
        // The message is a prefix: it stops after the colon, so the text that follows the status
        // is left open.
        QTest::newRow("refused") << QStringLiteral("receiver") << 401
                                 << QStringLiteral("Request failed (401): ");
    }
    void testFailures() {
        QFETCH(QString, address);
        QFETCH(int, status);
        QFETCH(QString, message);
        Services& services = makeSetupServices();
        WebhookController webhook(m_recorder->choices(), services.webhookSettings(), services.defaults(),
                                  services.secrets(), services.http());
        // The receiver's address is known only at run time, so it replaces the placeholder here.
        // The reply has to be queued before test() sends the request.
        if (status) {
            m_webhook->setReplies({TestReply::json(
                status, QJsonObject{{QStringLiteral("error"), QStringLiteral("bad token")}})});
            address = m_webhook->url().toString();
        }
        webhook.setAddress(address);
        webhook.test();
        // Passes at once if the state is already Failure and waits otherwise, so it does not
        // matter whether a row fails on the address or on the receiver's answer.
        QTRY_COMPARE(webhook.check()->state(), State::Failure);
        QVERIFY2(webhook.check()->message().startsWith(message), qPrintable(webhook.check()->message()));
    }

    // A pasted address with spaces and a line break is stored trimmed, counts
    // as configured and is the address that receives the test.
    void addressIsTrimmed() {
        Services& services = makeSetupServices();
        WebhookController webhook(m_recorder->choices(), services.webhookSettings(), services.defaults(),
                                  services.secrets(), services.http());
        const QString address = m_webhook->url().toString();
        // Padding on both ends, two spaces before and a line break after, so trimming only one
        // side would fail the comparisons below.
        webhook.setAddress(QStringLiteral("  ") + address + QStringLiteral("\n"));
        QCOMPARE(storedAddress(), address);
        QCOMPARE(webhook.address(), address);
        QVERIFY(webhook.isConfigured());
        // No reply is scripted, so success rests on the receiver's default answer, as in
        // testReachesReceiver().
        webhook.test();
        QTRY_COMPARE(webhook.check()->state(), State::Success);
    }

    // An edit while the test runs makes its outcome void.
    void resultForChangedValuesIsDropped_data() {
        QTest::addColumn<bool>("editSecret");
        QTest::newRow("address") << false;
        QTest::newRow("secret") << true;
    }
    void resultForChangedValuesIsDropped() {
        QFETCH(bool, editSecret);
        // The reply is a refusal on purpose: if the outdated outcome were applied, the state would
        // turn to Failure and the last check would show it.
        m_webhook->setReplies(
            {TestReply::json(401, QJsonObject{{QStringLiteral("error"), QStringLiteral("no")}})});
        Services& services = makeSetupServices();
        WebhookController webhook(m_recorder->choices(), services.webhookSettings(), services.defaults(),
                                  services.secrets(), services.http());
        webhook.setAddress(m_webhook->url().toString());
        // The state is Idle both before and after the outcome is dropped, so this signal is what
        // tells the test that the answer has come in at all.
        QSignalSpy dropped(&webhook, &WebhookController::staleResultDropped);
        webhook.test();
        // The edit follows test() without a turn of the event loop between them, so it lands while
        // the check is still running.
        if (editSecret)
            webhook.setSecret(QStringLiteral("new-secret"));
        else
            webhook.setAddress(m_webhook->url().toString() + QStringLiteral("/v2"));
        // The edit itself resets the check; it does not wait for the outstanding request.
        QCOMPARE(webhook.check()->state(), State::Idle);
        // Waits up to 30 seconds instead of the usual five of QTRY_COMPARE. Only after this does
        // the Idle check below prove anything about the late answer.
        QTRY_COMPARE_WITH_TIMEOUT(dropped.size(), 1, 30000);
        QCOMPARE(webhook.check()->state(), State::Idle);
    }

    // The onboarding may go on with delivery off, or on with a usable address.
    void readiness_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("ready");
        QTest::newRow("off-empty") << false << QString() << true;
        QTest::newRow("on-empty") << true << QString() << false;
        QTest::newRow("on-https") << true << QStringLiteral("https://hooks.example.com/murlane") << true;
        QTest::newRow("on-http") << true << QStringLiteral("http://hooks.example.com/murlane") << false;
        QTest::newRow("on-no-host") << true << QStringLiteral("https:///murlane") << false;
        // QUrl lower-cases a scheme when it parses an address, so a check that relied on
        // QUrl::scheme() alone would accept this row and break the expectation.
        QTest::newRow("on-upper-case-scheme") << true << QStringLiteral("HTTPS://hooks.example.com") << false;
    }
    void readiness() {
        QFETCH(bool, enabled);
        QFETCH(QString, address);
        QFETCH(bool, ready);
        Services& services = makeSetupServices();
        WebhookController webhook(m_recorder->choices(), services.webhookSettings(), services.defaults(),
                                  services.secrets(), services.http());
        webhook.setEnabled(enabled);
        webhook.setAddress(address);
        // No test event has been sent: readiness follows from the switch and the address, not from
        // a successful check.
        QCOMPARE(webhook.isReady(), ready);
    }

    // The switch is the default call preference: only that flag changes, and
    // it is stored for the next launch; turning it off keeps the address.
    void switchWritesOnlyItsFlag() {
        CallPreferences start;
        // A second flag is set by hand, so the comparisons below also cover a preference that the
        // switch must leave alone.
        start.keepAudioRecording = false;
        // Written straight to the store before the controller exists, as an earlier launch would
        // have left it.
        m_defaults->setBytes(QStringLiteral("CallPreferences"), start.toStoredDefault());
        Services& services = makeSetupServices();
        WebhookController webhook(m_recorder->choices(), services.webhookSettings(), services.defaults(),
                                  services.secrets(), services.http());
        webhook.setAddress(QStringLiteral("https://hooks.example.com/murlane"));
        webhook.setEnabled(true);
        CallPreferences expected = start;
        expected.sendToWebhook = true;
        // Whole preference values are compared, not just sendToWebhook, to catch a write that
        // resets keepAudioRecording. The first line looks at the current value, the second at the
        // one loaded again.
        QCOMPARE(m_recorder->choices().callPreferences(), expected);
        QCOMPARE(m_recorder->choices().loadCallPreferences(), expected);
        webhook.setEnabled(false);
        QCOMPARE(m_recorder->choices().loadCallPreferences(), start);
        QCOMPARE(storedAddress(), QStringLiteral("https://hooks.example.com/murlane"));
    }

    // Emptying the secret deletes it from the keyring.
    void emptySecretDeletes() {
        Services& services = makeSetupServices();
        WebhookController webhook(m_recorder->choices(), services.webhookSettings(), services.defaults(),
                                  services.secrets(), services.http());
        // Something has to be in the keyring first, or the deletion below would prove nothing.
        webhook.setSecret(QStringLiteral("hook-secret"));
        QCOMPARE(m_keychain->read(SecretAccount::webhookSecret), QStringLiteral("hook-secret"));
        // Two spaces, not an empty string: a secret made of blanks alone counts as emptied.
        webhook.setSecret(QStringLiteral("  "));
        QCOMPARE(m_keychain->read(SecretAccount::webhookSecret), QString());
        QCOMPARE(webhook.secret(), QString());
    }

    // A secret with a line break would go into the deliveries' Authorization
    // header as two lines: it is not stored, and the row says why.
    void secretWithLineBreakIsRefused_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("CR LF") << QStringLiteral("hook-secret\r\nX-Admin: 1");
        // U+2028 and U+0085 are line breaks outside ASCII. A check for CR and LF alone would let
        // this row and the next one through.
        QTest::newRow("line separator") << QStringLiteral("hook\u2028secret");
        QTest::newRow("NEL") << QStringLiteral("hook\u0085secret");
    }
    void secretWithLineBreakIsRefused() {
        QFETCH(QString, typed);
        Services& services = makeSetupServices();
        WebhookController webhook(m_recorder->choices(), services.webhookSettings(), services.defaults(),
                                  services.secrets(), services.http());
        // A valid secret goes in first, so the test can tell a refusal, which keeps the old value,
        // from a deletion.
        webhook.setSecret(QStringLiteral("hook-secret"));
        webhook.setSecret(typed);
        QCOMPARE(m_keychain->read(SecretAccount::webhookSecret), QStringLiteral("hook-secret"));
        // test() was never called here: setSecret() reports the refusal through the same check
        // object that shows test results.
        QCOMPARE(webhook.check()->state(), ConnectionCheck::State::Failure);
        QCOMPARE(
            webhook.check()->message(),
            QStringLiteral("The secret holds a line break or another control character and was not saved. "
                           "Paste the secret alone."));
    }
};

// The class has Q_OBJECT inside a .cpp file, so moc's code for it is included below; without it
// the program would not link.
MURLANE_TEST_MAIN(TestWebhookController)
#include "tst_WebhookController.moc"
