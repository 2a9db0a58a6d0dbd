// The settings window's controller over a real recorder: the section
// selection, the capture switches (stored at once and seen by the recorder
// and by the next launch) and the feedback link.
#include "SettingsFixture.h"

#include "AssemblyAITestServer.h"
#include "SuiteMain.h"
#include "WebhookTestReceiver.h"
#include "core/SecretStore.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace murlane;
using Section = SettingsSections::Section;

// Keys, storage and session are prepared before makeSettings, which launches the recorder on them.
// Tests that need other services or another controller configuration call launch and build the
// controller themselves.
class TestSettingsController : public SettingsFixture {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpSettings(); }
    void cleanup() { tearDownSettings(); }

    void startsOnAccountAndSwitches() {
        SettingsController& settings = makeSettings();
        QCOMPARE(settings.section(), Section::Account);
        QCOMPARE(settings.sectionTitle(), QStringLiteral("Account & Storage"));
        QSignalSpy changed(&settings, &SettingsController::sectionChanged);
        settings.setSection(Section::Integrations);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(settings.sectionTitle(), QStringLiteral("Integrations"));
        QCOMPARE(settings.sectionDescription(),
                 QStringLiteral("Deliver completed meeting metadata and recordings to your systems."));
        // Selecting the section that is already open emits nothing, so the count stays at 1.
        settings.setSection(Section::Integrations);
        QCOMPARE(changed.size(), 1);
    }

    // Covers both directions of each switch, so a setter that could only turn its switch on, or
    // only off, would fail one of the rows.
    void captureSwitches_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("value");
        QTest::newRow("border off") << QStringLiteral("ShowRecordingBorder") << false;
        QTest::newRow("border on") << QStringLiteral("ShowRecordingBorder") << true;
        QTest::newRow("detection off") << QStringLiteral("CallDetectionEnabled") << false;
        QTest::newRow("detection on") << QStringLiteral("CallDetectionEnabled") << true;
    }
    void captureSwitches() {
        QFETCH(QString, key);
        QFETCH(bool, value);
        const bool border = key == QLatin1String("ShowRecordingBorder");
        // Start from the opposite value, so the switch really changes it.
        m_defaults->setBool(key, !value);
        SettingsController& settings = makeSettings();
        CallDefaultsController& defaults = *settings.callDefaults();
        // Keeps the value of the switch that is not under test. In the border rows that is call
        // detection, in the detection rows the border.
        const bool otherBefore = border ? defaults.callDetectionEnabled() : defaults.showRecordingBorder();
        if (border) {
            QSignalSpy changed(&defaults, &CallDefaultsController::showRecordingBorderChanged);
            defaults.setShowRecordingBorder(value);
            // The recorder's choices are read directly, to show that the controller changes the
            // object the recorder uses and not a copy of its own.
            QCOMPARE(m_recorder->choices().showRecordingBorder(), value);
            QCOMPARE(defaults.showRecordingBorder(), value);
            // One signal for one change: the setter and the recorder's choices must not both
            // report it.
            QCOMPARE(changed.size(), 1);
        } else {
            QSignalSpy changed(&defaults, &CallDefaultsController::callDetectionEnabledChanged);
            defaults.setCallDetectionEnabled(value);
            QCOMPARE(m_recorder->choices().callDetectionEnabled(), value);
            QCOMPARE(defaults.callDetectionEnabled(), value);
            QCOMPARE(changed.size(), 1);
        }
        // The optional tells a stored false from a key that was never written. For "border off"
        // the file starts with true and must end with an explicit false.
        QCOMPARE(m_defaults->boolValue(key), std::optional<bool>(value));
        // The other switch is left alone.
        QCOMPARE(border ? defaults.callDetectionEnabled() : defaults.showRecordingBorder(), otherBefore);

        // The next launch reads what was stored.
        m_settings.reset();
        // Launches again on the same settings file. The old controller is released first, because
        // it was built on the services and choices of the previous launch.
        makeSettings();
        QCOMPARE(border ? m_recorder->choices().showRecordingBorder()
                        : m_recorder->choices().callDetectionEnabled(),
                 value);
    }

    // While a call is recorded the border follows the switch at once.
    void borderSwitchWhileRecording() {
        // Keys and storage are needed for startRecording to succeed; the border is only shown
        // while a recording runs.
        storeVerifiedKeys();
        configureOwnR2();
        SettingsController& settings = makeSettings();
        QVERIFY(startRecording());
        QVERIFY(m_border->isShown());
        settings.callDefaults()->setShowRecordingBorder(false);
        QVERIFY(!m_border->isShown());
        // Switched on again before the recording ends, so that the hidden border at the end comes
        // from the recording stopping and not from the switch.
        settings.callDefaults()->setShowRecordingBorder(true);
        QVERIFY(m_border->isShown());
        m_recorder->discardRecording();
        QVERIFY(waitUntilIdle());
        QVERIFY(!m_border->isShown());
    }

    // Murlane Cloud to the user's bucket and back: the fields and the test
    // work on what the recorder uses, and the next recording goes where the
    // window says.
    void storageRoundTrip() {
        storeVerifiedKeys();
        configureManaged();
        SettingsController& settings = makeSettings();
        StorageController& storage = *settings.storage();
        QCOMPARE(storage.mode(), StorageMode::managed);

        storage.selectMode(StorageMode::ownR2);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), std::optional<QString>("ownR2"));
        // The new mode applies at once, although its fields are still empty, so storage counts as
        // not configured until they are filled in below.
        QVERIFY(!m_services->cloudStorage().isStorageConfigured());
        storage.setR2AccountID(accountID);
        storage.setR2Bucket(QString::fromLatin1(S3TestServer::bucket));
        storage.setR2AccessKeyID(QString::fromLatin1(S3TestServer::accessKeyID));
        storage.setR2SecretAccessKey(QString::fromLatin1(S3TestServer::secretAccessKey));
        // No save step is needed: once the account, the bucket and both parts of the key are set,
        // the recorder's own storage manager sees them.
        QVERIFY(m_services->cloudStorage().isStorageConfigured());
        // The secret key goes to the secure store, where the recorder reads it.
        QCOMPARE(m_secrets->read(SecretAccount::r2SecretAccessKey),
                 QString::fromLatin1(S3TestServer::secretAccessKey));
        storage.testR2();
        // The test talks to the local S3 server, and its result arrives through the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(storage.r2Check()->state(), ConnectionCheck::State::Success, 30000);
        QCOMPARE(storage.r2Check()->message(), QStringLiteral("Upload and cleanup succeeded"));
        // The settings window remembers no passed test.
        QVERIFY(!m_defaults->contains(QStringLiteral("R2ConnectionVerified")));

        QVERIFY(startRecording());
        // The pending recording carries the mode that was selected when it started.
        QCOMPARE(m_recorder->pending().storageMode, StorageMode::ownR2);
        // The first recording has to be discarded and the recorder idle before the second one can
        // start with the other mode.
        m_recorder->discardRecording();
        QVERIFY(waitUntilIdle());

        // Going back needs no new sign-in: the session set up at the beginning survived the time
        // spent on the own bucket.
        storage.selectMode(StorageMode::managed);
        QVERIFY(startRecording());
        QCOMPARE(m_recorder->pending().storageMode, StorageMode::managed);
        m_recorder->discardRecording();
        QVERIFY(waitUntilIdle());
    }

    // Signing out in the window ends the session for the recorder at once.
    void signOutStopsManagedRecording() {
        storeVerifiedKeys();
        configureManaged();
        SettingsController& settings = makeSettings();
        QVERIFY(settings.storage()->isSignedIn());
        settings.storage()->signOut();
        QVERIFY(!settings.storage()->isSignedIn());
        // Signing out removes the token from the secure store as well, so a later launch does not
        // find the session again.
        QVERIFY(m_secrets->read(SecretAccount::managedSessionToken).isEmpty());
        QCOMPARE(settings.storage()->statusMessage(), QStringLiteral("Signed out"));
        // The keys are still verified, so it is the missing session that refuses the recording;
        // the recorder also leaves a message for the user.
        QVERIFY(!startRecording());
        QVERIFY(!m_recorder->lastErrorMessageText().isEmpty());
    }

    // The defaults for new calls: the next recording starts with them.
    void callDefaultsReachTheNextRecording() {
        storeVerifiedKeys();
        configureOwnR2();
        SettingsController& settings = makeSettings();
        // Changed before the recording starts, since a call takes its preferences from the
        // defaults at that moment.
        settings.callDefaults()->setKeepScreenRecording(false);
        settings.callDefaults()->setStoreTranscriptInCloud(false);
        QVERIFY(startRecording());
        // Checked before the optional is dereferenced; QVERIFY leaves the test when there is no
        // value.
        QVERIFY(m_recorder->activeCallPreferences().has_value());
        const CallPreferences active = *m_recorder->activeCallPreferences();
        QVERIFY(!active.keepScreenRecording);
        // Only two defaults were switched off. Audio stays on and the webhook off, which shows
        // that the setters did not touch their neighbours.
        QVERIFY(active.keepAudioRecording);
        QVERIFY(!active.storeTranscriptInCloud);
        QVERIFY(!active.sendToWebhook);
        m_recorder->discardRecording();
        QVERIFY(waitUntilIdle());
    }

    // A new key replaces the stored one, loses the old key's verified flag
    // and earns its own from the service.
    void replacedKeyIsVerified() {
        // The local service is given the key that the test enters further down, so the entry can
        // be verified without the real service.
        AssemblyAITestServer assemblyAI(QStringLiteral("aai-0123456789abcdefghijklmnop"));
        QVERIFY(assemblyAI.listen());
        storeVerifiedKeys();
        Services::Configuration services = servicesConfiguration();
        services.cloud.webAuthenticator = m_authenticator.get();
        // The reason for launching by hand: makeSettings does not let a test choose the AssemblyAI
        // address.
        services.assemblyAIBaseURL = assemblyAI.baseUrl();
        launch(std::move(services), configuration());
        m_settings = std::make_unique<SettingsController>(*m_services, m_recorder->choices());
        KeyEntryController& key = *m_settings->assemblyAI();
        // Success is there as soon as this returns, before the event loop could deliver an answer,
        // so it comes from the stored verified flag.
        m_settings->refreshState();
        QCOMPARE(key.check()->state(), ConnectionCheck::State::Success);

        // The line break stands for a key pasted with its line ending; it is trimmed before the
        // key is stored.
        key.edit(QStringLiteral("aai-0123456789abcdefghijklmnop\n"));
        QCOMPARE(m_secrets->read(SecretAccount::assemblyAIKey),
                 QStringLiteral("aai-0123456789abcdefghijklmnop"));
        // The old flag must fall together with the old key. Otherwise an unchecked key would count
        // as verified until the service answers, or for good if it never does.
        QCOMPARE(m_defaults->boolValue(QStringLiteral("AssemblyAIKeyVerified")), std::optional<bool>(false));
        QCOMPARE(key.check()->state(), ConnectionCheck::State::Idle);
        // Nothing here asks for a test: editing the key is enough to start the verification.
        QTRY_COMPARE_WITH_TIMEOUT(key.check()->state(), ConnectionCheck::State::Success, 30000);
        QCOMPARE(key.check()->message(), QStringLiteral("Key verified with AssemblyAI"));
        QCOMPARE(m_defaults->boolValue(QStringLiteral("AssemblyAIKeyVerified")), std::optional<bool>(true));
        QVERIFY(m_services->transcription().hasAssemblyAIKey());
    }

    // The webhook as the window edits it is what the recorder delivers to;
    // its test reaches the receiver with the secret.
    void webhookTest() {
        WebhookTestReceiver receiver;
        QVERIFY(receiver.listen());
        // An empty 204 is enough for the webhook to count as accepted; no body is expected in
        // return.
        receiver.setReplies({TestReply::text(204, {})});
        SettingsController& settings = makeSettings();
        WebhookController& webhook = *settings.webhook();
        webhook.setEnabled(true);
        // The switch is part of the preferences for new calls, so enabling the webhook here also
        // enables it for the next recording.
        QVERIFY(m_recorder->choices().callPreferences().sendToWebhook);
        // Spaces before and a line break after the address must be trimmed, or the comparison with
        // the receiver's URL below would fail.
        webhook.setAddress(QStringLiteral("  ") + receiver.url().toString() + QStringLiteral("\n"));
        webhook.setSecret(QStringLiteral("hook-secret"));
        QVERIFY(m_services->webhookSettings().isConfigured());
        QCOMPARE(m_services->webhookSettings().webhookURL(), receiver.url());
        webhook.test();
        QTRY_COMPARE_WITH_TIMEOUT(webhook.check()->state(), ConnectionCheck::State::Success, 30000);
        QCOMPARE(webhook.check()->message(), QStringLiteral("Webhook accepted the test event"));
        // One test makes one delivery; a repeated attempt would raise the count.
        QCOMPARE(receiver.deliveries().size(), 1);
        const RecordedRequest delivery = receiver.deliveries().first();
        // The secret is sent as a bearer token. The event name is given in a header and again in
        // the JSON body, and both must agree.
        QCOMPARE(delivery.header("Authorization"), QByteArray("Bearer hook-secret"));
        QCOMPARE(delivery.header("X-Murlane-Event"), QByteArray("connection.test"));
        QCOMPARE(WebhookTestReceiver::jsonBody(delivery).value(QStringLiteral("event")).toString(),
                 QStringLiteral("connection.test"));
    }

    void feedbackLink() {
        SettingsController& settings = makeSettings();
        settings.openFeedback();
        QCOMPARE(m_browserPages.size(), 1);
        const QUrl page = m_browserPages.first();
        QCOMPARE(page.scheme(), QStringLiteral("https"));
        const QUrlQuery query(page);
        QVERIFY(query.hasQueryItem(QStringLiteral("recipient_id")));
        // In encoded form the comma is %2C, the colon %3A and a space %20. A space written as +
        // would stay a plus sign, because QUrlQuery does not decode it.
        QCOMPARE(query.queryItemValue(QStringLiteral("text"), QUrl::FullyEncoded),
                 QStringLiteral("Hey%2C%20some%20Murlane%20feedback%3A%20"));
        QCOMPARE(query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded),
                 QStringLiteral("Hey, some Murlane feedback: "));
    }

    // A feedback link the build could not form is ignored.
    void feedbackLinkThatDoesNotForm() {
        // Builds its own controller, because makeSettings has no parameter for the feedback
        // address.
        launch(servicesConfiguration(), configuration());
        SettingsController::Configuration configuration;
        configuration.openURL = [this](const QUrl& url) {
            m_browserPages.append(url);
        };
        // Strict parsing rejects the space in the host and the malformed %zz, which leaves an
        // invalid QUrl; the default tolerant mode would try to repair such input.
        configuration.feedbackURL = QUrl(QStringLiteral("https://exa mple.com/%zz"), QUrl::StrictMode);
        SettingsController settings(*m_services, m_recorder->choices(), configuration);
        settings.openFeedback();
        // The callback is set and would have recorded any page, so an empty list shows that it was
        // not called.
        QVERIFY(m_browserPages.isEmpty());
    }
};

MURLANE_TEST_MAIN(TestSettingsController)
#include "tst_SettingsController.moc"
