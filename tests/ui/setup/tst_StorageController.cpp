// The storage choice of both setup windows: the mode, Murlane Cloud sign-in
// through the stand-in browser, and the user's R2 values with the connection
// test against the S3 test server.
#include "SetupFixture.h"

#include "S3TestServer.h"
#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "ui/setup/StorageController.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace murlane;
using State = ConnectionCheck::State;

// Drives StorageController through its public calls and checks what reaches the check row, the
// defaults, the secrets and the test server. Values a test needs beforehand are stored before
// makeSetupServices(), and the controller is then built on those services. testR2() and signIn()
// finish later through the event loop, so their outcomes are polled, while edits and mode changes
// are checked right after the call. Many tests run once per window or once per edited field, with
// the edits passed through the data tables as functions.
Q_DECLARE_METATYPE(murlane::SetupWindow)

namespace {
using Edit = std::function<void(StorageController&)>;
}
// QTest::addColumn and QFETCH need Edit as a metatype, and the macro has to stand at global scope,
// outside the unnamed namespace. Table rows wrap their lambdas in Edit(...) because QTest demands
// the exact column type.
Q_DECLARE_METATYPE(Edit)

class TestStorageController : public SetupFixture {
    Q_OBJECT

    bool verifiedFlag() const {
        // A flag that was never written reads as false, just like a cleared one; flagWritten()
        // tells the two apart.
        return m_defaults->boolValue(QString::fromLatin1(StorageController::r2VerifiedKey)).value_or(false);
    }
    bool flagWritten() const {
        return m_defaults->contains(QString::fromLatin1(StorageController::r2VerifiedKey));
    }

    static void bothWindows() {
        QTest::addColumn<SetupWindow>("window");
        QTest::newRow("onboarding") << SetupWindow::onboarding;
        QTest::newRow("settings") << SetupWindow::settings;
    }

    static void edits() {
        QTest::addColumn<Edit>("edit");
        // This row and the access key row write back the value already there, so the tests also
        // demand that an unchanged write counts as an edit. The other two append an "x" and really
        // change the value.
        QTest::newRow("account-id") << Edit([](StorageController& s) { s.setR2AccountID(s.r2AccountID()); });
        QTest::newRow("bucket") << Edit(
            [](StorageController& s) { s.setR2Bucket(s.r2Bucket() + QStringLiteral("x")); });
        QTest::newRow("access-key") << Edit(
            [](StorageController& s) { s.setR2AccessKeyID(s.r2AccessKeyID()); });
        QTest::newRow("secret-key") << Edit([](StorageController& s) {
            s.setR2SecretAccessKey(s.r2SecretAccessKey() + QStringLiteral("x"));
        });
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startSetupServers()); }
    void init() {
        setUpSetup();
        // Written before any test creates its services, so each controller starts in the user's
        // own R2 mode until a test selects another.
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
    }
    void cleanup() { tearDownSetup(); }

    // A passed test of the stored values: both windows show it; only the
    // onboarding remembers it.
    void testPasses_data() { bothWindows(); }
    void testPasses() {
        QFETCH(SetupWindow, window);
        storeR2Values();
        Services& services = makeSetupServices();
        StorageController storage(window, services.cloudStorage(), services.defaults(), services.secrets());
        QVERIFY(storage.isStorageConfigured());
        QVERIFY(storage.canTestR2());
        // Complete values alone are not enough to go on: in this mode readiness also needs a
        // passed test.
        QVERIFY(!storage.isReady());

        storage.testR2();
        QCOMPARE(storage.r2Check()->state(), State::Running);
        // The Running state is set before testR2() returns, which keeps a second test from being
        // started on top of the first.
        QVERIFY(!storage.canTestR2());
        QTRY_COMPARE_WITH_TIMEOUT(storage.r2Check()->state(), State::Success, 30000);
        QCOMPARE(storage.r2Check()->message(), QStringLiteral("Upload and cleanup succeeded"));
        // Success must come from real traffic to the server, not from a shortcut in the
        // controller.
        QVERIFY(!m_s3->requests().isEmpty());
        if (window == SetupWindow::onboarding) {
            QVERIFY(verifiedFlag());
            QVERIFY(storage.isReady());
        } else {
            // Checks that the key is absent, not merely false: the settings window must not write
            // the flag at all.
            QVERIFY(!flagWritten());
        }
    }

    // Wrong credentials: the bucket refuses, the row shows why and the
    // onboarding's memory of a passed test is cleared.
    void testFails() {
        storeR2Values();
        // The flag is planted as true so that clearing it can be seen; without this the check at
        // the end would pass even if the failure wrote nothing.
        m_defaults->setBool(QString::fromLatin1(StorageController::r2VerifiedKey), true);
        // Must follow storeR2Values(), which would otherwise put the right secret back. All four
        // values are present, so the test does run and fails at the server.
        m_keychain->write(QStringLiteral("not-the-right-secret"), SecretAccount::r2SecretAccessKey);
        Services& services = makeSetupServices();
        StorageController storage(SetupWindow::onboarding, services.cloudStorage(), services.defaults(),
                                  services.secrets());
        storage.testR2();
        QTRY_COMPARE_WITH_TIMEOUT(storage.r2Check()->state(), State::Failure, 30000);
        QVERIFY(!storage.r2Check()->message().isEmpty());
        QVERIFY(!verifiedFlag());
        QVERIFY(!storage.isReady());
    }

    // An edit of any field while the test runs: the outcome belongs to the
    // values before the edit and is dropped; the row stays idle and nothing
    // claims the new values passed.
    void resultForChangedValuesIsDropped_data() { edits(); }
    void resultForChangedValuesIsDropped() {
        QFETCH(Edit, edit);
        storeR2Values();
        Services& services = makeSetupServices();
        StorageController storage(SetupWindow::onboarding, services.cloudStorage(), services.defaults(),
                                  services.secrets());
        QSignalSpy dropped(&storage, &StorageController::staleR2ResultDropped);
        storage.testR2();
        // No event loop has run since testR2(), so the outcome is still on its way when the edit
        // happens.
        edit(storage);
        QCOMPARE(storage.r2Check()->state(), State::Idle);
        // Waiting for this signal proves that the old outcome did arrive and was thrown away.
        // Without it the Idle state below could simply mean that the test had not finished.
        QTRY_COMPARE_WITH_TIMEOUT(dropped.size(), 1, 30000);
        QCOMPARE(storage.r2Check()->state(), State::Idle);
        QVERIFY(!verifiedFlag());
    }

    // A value missing: the settings window's test fails with the sentence
    // that says so and sends nothing; the onboarding does not test at all.
    void incompleteValues_data() { bothWindows(); }
    void incompleteValues() {
        QFETCH(SetupWindow, window);
        storeR2Values();
        Services& services = makeSetupServices();
        StorageController storage(window, services.cloudStorage(), services.defaults(), services.secrets());
        storage.setR2Bucket(QString());
        QVERIFY(!storage.canTestR2());
        storage.testR2();
        if (window == SetupWindow::onboarding) {
            // Nothing was started, so the state can be read at once without waiting.
            QCOMPARE(storage.r2Check()->state(), State::Idle);
        } else {
            // The settings window lets testR2() go ahead although canTestR2() is false, and
            // answers with a sentence the user can act on.
            QTRY_COMPARE_WITH_TIMEOUT(storage.r2Check()->state(), State::Failure, 30000);
            QCOMPARE(storage.r2Check()->message(),
                     QStringLiteral("Complete all four R2 fields before testing the connection."));
        }
        QVERIFY(m_s3->requests().isEmpty());
    }

    // Any edit after a passed test asks for a new one.
    void editResetsPassedTest_data() { edits(); }
    void editResetsPassedTest() {
        QFETCH(Edit, edit);
        storeR2Values();
        m_defaults->setBool(QString::fromLatin1(StorageController::r2VerifiedKey), true);
        Services& services = makeSetupServices();
        StorageController storage(SetupWindow::onboarding, services.cloudStorage(), services.defaults(),
                                  services.secrets());
        // Turns the remembered flag into a Success state without contacting the server, which
        // gives the edit a passed test to undo.
        storage.restoreVerifiedState();
        QCOMPARE(storage.r2Check()->state(), State::Success);
        QVERIFY(storage.isReady());
        edit(storage);
        QCOMPARE(storage.r2Check()->state(), State::Idle);
        // The flag has to go together with the visible state; if it stayed, reopening the
        // onboarding would show a pass for values that were never tested.
        QVERIFY(!verifiedFlag());
        QVERIFY(!storage.isReady());
    }

    // A value typed or pasted with a line break, NUL or another control
    // character is not stored: the row names the value, no test runs, the
    // onboarding cannot go on. Typing the value again clears it all.
    void valueWithControlCharacterIsRefused_data() {
        QTest::addColumn<SetupWindow>("window");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("field");
        // In an HTTP header a CR LF ends the line, so the rest of this value would become a header
        // of its own if it were sent.
        QTest::newRow("onboarding, access key with CR LF")
            << SetupWindow::onboarding
            << Edit([](StorageController& s) { s.setR2AccessKeyID(s.r2AccessKeyID() + "\r\nX-Amz-Date: 1"); })
            << QStringLiteral("The access key ID");
        // A single trailing line break, as a careless copy brings along, is refused like any
        // other; the value is not quietly trimmed.
        QTest::newRow("settings, access key with a trailing line break")
            << SetupWindow::settings
            << Edit([](StorageController& s) { s.setR2AccessKeyID(s.r2AccessKeyID() + "\n"); })
            << QStringLiteral("The access key ID");
        // The NUL is added as a QChar because inside a C string literal it would end the text and
        // never reach the setter.
        QTest::newRow("onboarding, secret with NUL")
            << SetupWindow::onboarding
            << Edit([](StorageController& s) { s.setR2SecretAccessKey(s.r2SecretAccessKey() + QChar(0)); })
            << QStringLiteral("The secret access key");
        QTest::newRow("settings, account with a tab")
            << SetupWindow::settings
            << Edit([](StorageController& s) { s.setR2AccountID(s.r2AccountID() + "\t"); })
            << QStringLiteral("The R2 account ID");
        // U+2028 is a separator in Unicode, not a control character, so a check for the control
        // category alone would let it through. The same holds for U+2029 further down.
        QTest::newRow("onboarding, bucket with a line separator")
            << SetupWindow::onboarding
            << Edit([](StorageController& s) { s.setR2Bucket(s.r2Bucket() + QChar(0x2028)); })
            << QStringLiteral("The bucket name");
        // U+0085 lies above the ASCII range, and with the "X" after it the character sits inside
        // the value, so looking only at the low controls or at the end is not enough.
        QTest::newRow("settings, access key with NEL")
            << SetupWindow::settings
            << Edit([](StorageController& s) { s.setR2AccessKeyID(s.r2AccessKeyID() + QChar(0x85) + "X"); })
            << QStringLiteral("The access key ID");
        QTest::newRow("onboarding, secret with a paragraph separator")
            << SetupWindow::onboarding << Edit([](StorageController& s) {
                   // The character comes first here, so the start of the value is covered as well.
                   s.setR2SecretAccessKey(QChar(0x2029) + s.r2SecretAccessKey());
               })
            << QStringLiteral("The secret access key");
    }
    void valueWithControlCharacterIsRefused() {
        QFETCH(SetupWindow, window);
        QFETCH(Edit, edit);
        QFETCH(QString, field);
        storeR2Values();
        Services& services = makeSetupServices();
        StorageController storage(window, services.cloudStorage(), services.defaults(), services.secrets());
        // Taken before the edit: a refused value must leave the previous one in place, neither
        // cleared nor partly replaced.
        const QStringList stored{storage.r2AccountID(), storage.r2Bucket(), storage.r2AccessKeyID(),
                                 storage.r2SecretAccessKey()};
        edit(storage);
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into separate macro arguments.
        QCOMPARE((QStringList{storage.r2AccountID(), storage.r2Bucket(), storage.r2AccessKeyID(),
                              storage.r2SecretAccessKey()}),
                 stored);
        const QString refusal =
            field +
            QStringLiteral(" holds a line break or another control character and was not saved. Paste the "
                           "value alone.");
        // The failure is set by the setter itself, before any test was asked for.
        QCOMPARE(storage.r2Check()->state(), State::Failure);
        QCOMPARE(storage.r2Check()->message(), refusal);
        // The four stored values are still complete, so it is the refusal itself that blocks the
        // test.
        QVERIFY(!storage.canTestR2());
        QVERIFY(!storage.isReady());
        storage.testR2();
        // Calling testR2() anyway must neither start a test nor replace the message that names the
        // field.
        QCOMPARE(storage.r2Check()->message(), refusal);
        // Gives work that was queued by testR2() a chance to run, so that the empty request list
        // means more than "not sent yet".
        QCoreApplication::processEvents();
        QVERIFY(m_s3->requests().isEmpty());

        // The value typed again, alone.
        storage.setR2AccountID(stored.at(0));
        // All four values are entered again because the refused field differs from row to row.
        // That ends in Idle, not Success: the values may be tested, but nothing has passed.
        storage.setR2Bucket(stored.at(1));
        storage.setR2AccessKeyID(stored.at(2));
        storage.setR2SecretAccessKey(stored.at(3));
        QCOMPARE(storage.r2Check()->state(), State::Idle);
        QVERIFY(storage.canTestR2());
    }

    // A key with a line break stored before such keys were refused never
    // reaches the bucket's server: the test says which value to enter again.
    void storedValueWithLineBreakIsNeverSent() {
        storeR2Values();
        // Written straight to the keychain because the setter would refuse it. This leaves a
        // complete set of values whose bad key can only be caught when the test reads it.
        m_keychain->write(QString::fromLatin1(S3TestServer::accessKeyID) +
                              QStringLiteral("\r\nX-Amz-Date: 1"),
                          SecretAccount::r2AccessKeyID);
        Services& services = makeSetupServices();
        StorageController storage(SetupWindow::settings, services.cloudStorage(), services.defaults(),
                                  services.secrets());
        storage.testR2();
        QTRY_COMPARE_WITH_TIMEOUT(storage.r2Check()->state(), State::Failure, 30000);
        // The wording differs from the setter's refusal, since the bad value is already stored and
        // has to be replaced.
        QCOMPARE(
            storage.r2Check()->message(),
            QStringLiteral("The stored R2 access key ID holds a line break or another control character. "
                           "Enter it again in Settings."));
        QVERIFY(m_s3->requests().isEmpty());
    }

    // Values are stored as typed: spaces in the account ID count as filled,
    // a key of spaces is deleted and counts as missing.
    void completeness_data() {
        QTest::addColumn<QString>("accountID");
        QTest::addColumn<QString>("accessKey");
        QTest::addColumn<bool>("configured");
        QTest::newRow("all-four") << accountID << QStringLiteral("AKIDMURLANETEST") << true;
        QTest::newRow("account-of-spaces")
            << QStringLiteral("   ") << QStringLiteral("AKIDMURLANETEST") << true;
        // Three spaces give different results by field: as an account ID they are kept and the set
        // is complete, as an access key they are dropped and the set lacks a value.
        QTest::newRow("key-of-spaces") << accountID << QStringLiteral("   ") << false;
        QTest::newRow("no-account") << QString() << QStringLiteral("AKIDMURLANETEST") << false;
    }
    void completeness() {
        QFETCH(QString, accountID);
        QFETCH(QString, accessKey);
        QFETCH(bool, configured);
        Services& services = makeSetupServices();
        StorageController storage(SetupWindow::settings, services.cloudStorage(), services.defaults(),
                                  services.secrets());
        QSignalSpy changes(&storage, &StorageController::configurationChanged);
        // This test does not call storeR2Values(), so the four setters have to build the complete
        // set on their own.
        storage.setR2AccountID(accountID);
        storage.setR2Bucket(QStringLiteral("media"));
        storage.setR2AccessKeyID(accessKey);
        storage.setR2SecretAccessKey(QStringLiteral("secret"));
        // Compared with the raw input, so the account of three spaces must be found in the
        // defaults as exactly three spaces.
        QCOMPARE(m_defaults->stringValue(QStringLiteral("R2AccountID")), accountID);
        // For the key of spaces trimmed() is empty and the getter must return an empty string; any
        // other key must come back unchanged.
        QCOMPARE(storage.r2AccessKeyID(), accessKey.trimmed().isEmpty() ? QString() : accessKey);
        QCOMPARE(storage.isStorageConfigured(), configured);
        // In the settings window complete values are all that a test needs, so both answers agree
        // in each row.
        QCOMPARE(storage.canTestR2(), configured);
        QVERIFY(!changes.isEmpty());
    }

    // The mode is the program's: choosing it stores it at once, choosing the
    // current one changes nothing; the R2 values stay when switching away.
    void selectMode() {
        storeR2Values();
        Services& services = makeSetupServices();
        StorageController storage(SetupWindow::onboarding, services.cloudStorage(), services.defaults(),
                                  services.secrets());
        QSignalSpy modes(&storage, &StorageController::modeChanged);
        storage.selectMode(StorageMode::ownR2);
        // init() already stored this mode, so selecting it again must not emit a signal.
        QCOMPARE(modes.size(), 0);
        storage.selectMode(StorageMode::managed);
        QCOMPARE(modes.size(), 1);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), QStringLiteral("managed"));
        // The shared storage service has to follow at once, not just the stored setting, because
        // it is what the controller was built on.
        QCOMPARE(m_services->cloudStorage().mode(), StorageMode::managed);
        // The four R2 values are still stored, but they do not count in managed mode, where nobody
        // is signed in yet.
        QVERIFY(!storage.isStorageConfigured());
        storage.selectMode(StorageMode::ownR2);
        QCOMPARE(storage.r2Bucket(), QString::fromLatin1(S3TestServer::bucket));
        QVERIFY(storage.isStorageConfigured());
    }

    // Murlane Cloud: sign-in through the browser stores a session, names the
    // account and makes the storage ready; sign-out takes it back.
    void signInAndOut() {
        Services& services = makeSetupServices();
        StorageController storage(SetupWindow::onboarding, services.cloudStorage(), services.defaults(),
                                  services.secrets());
        storage.selectMode(StorageMode::managed);
        QVERIFY(!storage.isSignedIn());
        QVERIFY(!storage.isReady());

        storage.signIn();
        // The flag is raised before signIn() returns; if it were set later, the wait below could
        // end before the sign-in had begun.
        QVERIFY(storage.isSigningIn());
        QTRY_VERIFY_WITH_TIMEOUT(!storage.isSigningIn(), 30000);
        QVERIFY(storage.isSignedIn());
        QCOMPARE(storage.managedEmail(), m_cloud->email);
        QCOMPARE(storage.statusMessage(), QStringLiteral("Signed in as ") + m_cloud->email);
        QCOMPARE(storage.mode(), StorageMode::managed);
        // In managed mode a session is enough to be ready; no connection test is asked for.
        QVERIFY(storage.isReady());
        // One sign-in must leave exactly one entry, so a repeated opening of the browser would
        // show up here.
        QCOMPARE(m_opened.size(), 1);

        storage.signOut();
        // Sign-out takes effect within the call, so nothing is polled here.
        QVERIFY(!storage.isSignedIn());
        QVERIFY(!storage.isReady());
        QVERIFY(storage.statusMessage().startsWith(QStringLiteral("Signed out")));
    }

    // A passed test is shown again when the onboarding reopens, while the
    // values are complete; the settings window starts idle.
    void restoreVerifiedState_data() {
        QTest::addColumn<SetupWindow>("window");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("shown");
        QTest::newRow("onboarding-complete") << SetupWindow::onboarding << true << true;
        QTest::newRow("onboarding-incomplete") << SetupWindow::onboarding << false << false;
        QTest::newRow("settings-complete") << SetupWindow::settings << true << false;
    }
    void restoreVerifiedState() {
        QFETCH(SetupWindow, window);
        QFETCH(bool, complete);
        QFETCH(bool, shown);
        storeR2Values();
        // Emptying one of the four values makes the set incomplete while the flag still says that
        // a test passed.
        if (!complete)
            m_keychain->write(QString(), SecretAccount::r2AccessKeyID);
        // The flag is true in all three rows, so only the window and the completeness of the
        // values can explain the different results.
        m_defaults->setBool(QString::fromLatin1(StorageController::r2VerifiedKey), true);
        Services& services = makeSetupServices();
        StorageController storage(window, services.cloudStorage(), services.defaults(), services.secrets());
        storage.restoreVerifiedState();
        // Read right after the call: restoring only looks at stored data and must not leave the
        // row in Running.
        QCOMPARE(storage.r2Check()->state(), shown ? State::Success : State::Idle);
    }
};

MURLANE_TEST_MAIN(TestStorageController)
#include "tst_StorageController.moc"
