// The onboarding's flow: which step lets the user go on, how the pages
// change, the calendars, the completion flag, and the whole setup from the
// welcome page to the ready page against the services' stand-ins.
#include "SetupFixture.h"

#include "S3TestServer.h"
#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "services/TranscriptionManager.h"
#include "ui/components/SetupGate.h"
#include "ui/onboarding/OnboardingController.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace murlane;
using namespace std::chrono_literals;
using Step = OnboardingController::Step;
using State = ConnectionCheck::State;

namespace {
// Puts the program into one input state before the controller is made.
using Prepare = std::function<void(SetupFixture&)>;
} // namespace
// Lets a prepared function travel through the test table, whose cells are stored as QVariant. The
// macro specialises a Qt template, so it has to stay outside the namespaces.
Q_DECLARE_METATYPE(Prepare)

class TestOnboardingController : public SetupFixture {
    Q_OBJECT

    std::unique_ptr<OnboardingController> m_flow;

    // The default answer of the permission probe: screen and microphone both allowed.
    // canContinue() starts from it and takes the screen away for rows that want a refusal.
    static DesktopAccess granted() {
        DesktopAccess access;
        access.screenGranted = true;
        access.microphone = DesktopAccess::Microphone::granted;
        return access;
    }

    // Builds the controller under test on top of the fixture's services. Anything it should find
    // at start, such as stored keys or flags, has to be written before this call. Passing
    // std::nullopt leaves the permission probe unset, which wholeFlow() uses to ask the real
    // session.
    OnboardingController& makeFlow(std::optional<DesktopAccess> access = granted()) {
        OnboardingController::Options options;
        // The key checks wait on the fixture's clock, so a test decides when the pause after
        // typing ends by calling m_clock->advance() rather than by sleeping.
        options.keySleeper = m_clock->sleeper();
        if (access)
            options.permissionProbe = [access] {
                return *access;
            };
        // Has to come before the controller, whose constructor is handed *m_recorder.
        makeSetupRecorder();
        m_flow = std::make_unique<OnboardingController>(*m_services, *m_recorder, std::move(options));
        return *m_flow;
    }

    // Moves the flow to a step the way the user would, through goTo().
    static void reach(OnboardingController& flow, Step step) { flow.goTo(step); }

    // Setters used by the canContinue table; they run against `this` fixture.
    void keyStored(const QString& account, const char* flag, bool verified) {
        // The key and its "verified" flag live in two places, the keychain and the defaults, which
        // is why a test can make them disagree. Setting the flag here stands for an earlier
        // successful check without asking the service.
        m_keychain->write(QStringLiteral("key-0123456789abcdefghij"), account);
        m_defaults->setBool(QString::fromLatin1(flag), verified);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startSetupServers()); }
    void init() { setUpSetup(); }
    void cleanup() {
        // The controller goes first because it was built on the services and the recorder that the
        // fixture then takes down.
        m_flow.reset();
        tearDownSetup();
    }

    // The rows sit on both sides of each end of the range: 0 is the welcome page and 8 the ready
    // page, while -1 and 9 must give no step at all.
    void stepFromRawValue_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("-1") << -1 << false;
        QTest::newRow("0") << 0 << true;
        QTest::newRow("8") << 8 << true;
        QTest::newRow("9") << 9 << false;
    }
    void stepFromRawValue() {
        QFETCH(int, value);
        QFETCH(bool, valid);
        const std::optional<Step> step = OnboardingController::stepFromRawValue(value);
        QCOMPARE(step.has_value(), valid);
        // Reading an empty optional is undefined, so the round trip is compared just for the valid
        // rows.
        if (valid)
            QCOMPARE(int(*step), value);
    }

    // canContinue of every step for the input states that matter.
    void canContinue_data() {
        // Each row names a step, a function that puts the stored state in place, what the desktop
        // allows, and whether the user may go on. The functions are merely built here;
        // canContinue() runs them later against the fixture.
        QTest::addColumn<Step>("step");
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<bool>("permissionsGranted");
        QTest::addColumn<bool>("expected");
        const Prepare nothing = [](SetupFixture&) {
        };
        // With store false it sets the flag but writes no key, the state in which a flag has
        // outlived its key. The inner function copies its arguments because it runs after this one
        // has returned. The cast down from SetupFixture holds because canContinue() passes *this.
        const auto key = [](QLatin1StringView account, const char* flag, bool store, bool verified) {
            return Prepare([=](SetupFixture& f) {
                auto& self = static_cast<TestOnboardingController&>(f);
                if (store)
                    self.keyStored(QString(account), flag, verified);
                else
                    self.m_defaults->setBool(QString::fromLatin1(flag), verified);
            });
        };
        // These four steps let the user pass with nothing stored, and the false in the third
        // column shows that missing permissions do not hold them back.
        QTest::newRow("welcome") << Step::Welcome << nothing << false << true;
        QTest::newRow("calendar") << Step::Calendar << nothing << false << true;
        QTest::newRow("defaults") << Step::Defaults << nothing << false << true;
        QTest::newRow("ready") << Step::Ready << nothing << false << true;
        // Both key steps follow the same rule, so each gets the same four rows, named for example
        // "openai-verified". Of the four, the one with both a stored key and a set flag may go on.
        for (const auto& [name, step, account, flag] :
             {std::tuple{"assemblyai", Step::AssemblyAI, SecretAccount::assemblyAIKey,
                         TranscriptionManager::assemblyAIVerifiedKey},
              std::tuple{"openai", Step::OpenAI, SecretAccount::openAIKey,
                         TranscriptionManager::openAIVerifiedKey}}) {
            QTest::addRow("%s-no-key", name) << step << nothing << false << false;
            QTest::addRow("%s-flag-without-key", name)
                << step << key(account, flag, false, true) << false << false;
            QTest::addRow("%s-unverified", name) << step << key(account, flag, true, false) << false << false;
            QTest::addRow("%s-verified", name) << step << key(account, flag, true, true) << false << true;
        }
        // No storage mode is written in this row, so it also relies on the managed mode being the
        // one in force by default.
        QTest::newRow("storage-managed-signed-out")
            << Step::Storage << Prepare([](SetupFixture&) {}) << false << false;
        // A stored session token is enough to count as signed in; no server is asked in this row.
        QTest::newRow("storage-managed-signed-in") << Step::Storage << Prepare([](SetupFixture& f) {
            static_cast<TestOnboardingController&>(f).m_keychain->write(QStringLiteral("token"),
                                                                        SecretAccount::managedSessionToken);
        }) << false << true;
        // Writes the mode, the bucket's values and the result of the connection test, so that a
        // row can vary the result alone.
        const auto r2 = [](bool verified) {
            return Prepare([verified](SetupFixture& f) {
                auto& self = static_cast<TestOnboardingController&>(f);
                self.m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
                self.storeR2Values();
                self.m_defaults->setBool(QStringLiteral("R2ConnectionVerified"), verified);
            });
        };
        QTest::newRow("storage-r2-untested") << Step::Storage << r2(false) << false << false;
        QTest::newRow("storage-r2-tested") << Step::Storage << r2(true) << false << true;
        // The flag still says "tested", but the access key ID is then overwritten with an empty
        // string. The step must notice the gap rather than trust the flag.
        QTest::newRow("storage-r2-tested-incomplete") << Step::Storage << Prepare([r2](SetupFixture& f) {
            r2(true)(f);
            static_cast<TestOnboardingController&>(f).m_keychain->write(QString(),
                                                                        SecretAccount::r2AccessKeyID);
        }) << false << false;
        // The switch is part of the stored call preferences, while the address has its own
        // default, so both are written to describe one state.
        const auto webhook = [](bool on, const QString& address) {
            return Prepare([on, address](SetupFixture& f) {
                auto& self = static_cast<TestOnboardingController&>(f);
                CallPreferences preferences;
                preferences.sendToWebhook = on;
                self.m_defaults->setBytes(QStringLiteral("CallPreferences"), preferences.toStoredDefault());
                self.m_defaults->setString(QStringLiteral("RecordingWebhookURL"), address);
            });
        };
        // An empty address matters only once sending is switched on: the same empty string passes
        // here and blocks in the next row.
        QTest::newRow("webhook-off") << Step::Webhook << webhook(false, QString()) << false << true;
        QTest::newRow("webhook-on-empty") << Step::Webhook << webhook(true, QString()) << false << false;
        QTest::newRow("webhook-on-http")
            << Step::Webhook << webhook(true, QStringLiteral("http://a.example/x")) << false << false;
        // It differs from the row before in the scheme alone, and may go on although no test call
        // was made to the address.
        QTest::newRow("webhook-on-https")
            << Step::Webhook << webhook(true, QStringLiteral("https://a.example/x")) << false << true;
        // Here the third column decides: nothing is stored in either row, and the probe's answer
        // alone flips the result.
        QTest::newRow("permissions-missing") << Step::Permissions << nothing << false << false;
        QTest::newRow("permissions-granted") << Step::Permissions << nothing << true << true;
    }
    void canContinue() {
        QFETCH(Step, step);
        QFETCH(Prepare, prepare);
        QFETCH(bool, permissionsGranted);
        QFETCH(bool, expected);
        // Runs before makeFlow(), so the controller is created with the row's state already in
        // place.
        prepare(*this);
        DesktopAccess access = granted();
        if (!permissionsGranted) {
            access.screenGranted = false;
            access.screenReason = QStringLiteral("No X11 display.");
        }
        OnboardingController& flow = makeFlow(access);
        // The spy is attached before the step is reached; a refresh that finished earlier than
        // that would go uncounted and the wait below would time out.
        QSignalSpy refreshed(flow.permissions(), &PermissionsController::refreshFinished);
        reach(flow, step);
        // Reaching the permissions page sets off a refresh whose answer can arrive later, so
        // canContinue() is read after it is in. The other steps have nothing to wait for.
        if (step == Step::Permissions)
            QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, 30000);
        QCOMPARE(flow.canContinue(), expected);

        // The primary button follows the rule.
        flow.goForward();
        // Ready may go on but has no page after it, so it stays put like a blocked step. Any other
        // allowed step moves by exactly one: "webhook-on-https", for instance, lands on the
        // permissions page.
        if (step == Step::Ready || !expected)
            QCOMPARE(flow.step(), step);
        else
            QCOMPARE(int(flow.step()), int(step) + 1);
    }

    // The counter, the titles and the directions of page changes.
    void navigation() {
        OnboardingController& flow = makeFlow();
        QSignalSpy steps(&flow, &OnboardingController::stepChanged);
        // The welcome page stands outside the counter, and going back from it must neither move
        // nor announce a change.
        QVERIFY(!flow.isCountedStep());
        flow.goBack();
        QCOMPARE(steps.size(), 0);

        flow.goTo(Step::AssemblyAI);
        QVERIFY(flow.isCountedStep());
        // The counter starts at the first page after the welcome, so the step's raw value and its
        // number are both 1 here.
        QCOMPARE(flow.stepNumber(), 1);
        QCOMPARE(flow.direction(), OnboardingController::Direction::Forward);
        QCOMPARE(flow.primaryTitle(), QStringLiteral("Continue"));
        flow.goBack();
        QCOMPARE(flow.step(), Step::Welcome);
        QCOMPARE(flow.direction(), OnboardingController::Direction::Backward);

        flow.goTo(Step::Calendar);
        // No calendar is connected in this test, so the button offers to skip; desktopCalendar()
        // covers the change to "Continue".
        QCOMPARE(flow.primaryTitle(), QStringLiteral("Skip for now"));
        flow.goTo(Step::Permissions);
        // The last counted page, which makes seven in all; the ready page after it is uncounted
        // again.
        QCOMPARE(flow.stepNumber(), 7);
        QCOMPARE(flow.primaryTitle(), QStringLiteral("Finish"));
        flow.goTo(Step::Ready);
        QVERIFY(!flow.isCountedStep());
    }

    // The desktop's calendars: asking turns the row into "connected", names
    // the next call after the meeting going on, and the calendar step's
    // button into "Continue"; a calendar service without any calendar of the
    // user's own is not "connected".
    void desktopCalendar_data() {
        QTest::addColumn<bool>("ownCalendars");
        QTest::newRow("with a calendar account") << true;
        QTest::newRow("without") << false;
    }
    void desktopCalendar() {
        QFETCH(bool, ownCalendars);
        m_calendar->setOwnCalendars(ownCalendars);
        // The meeting began a minute ago and has half an hour to run by the fixture's clock, so it
        // counts as going on whatever the real time is.
        m_calendar->setEvents(
            {LocalCalendarEvent{QStringLiteral("standup"), QStringLiteral("Weekly sync"),
                                m_clock->now().addSecs(-60), m_clock->now().addSecs(1800)}});
        OnboardingController& flow = makeFlow();
        flow.goTo(Step::Calendar);
        // The row says "Asking…" while the desktop's calendar service answers.
        QList<bool> asking;
        // Connected before the request, since the asking state may be over by the time the test
        // looks. Noting the value at each change proves that the page was told of it.
        connect(&flow, &OnboardingController::calendarChanged, this,
                [&] { asking.append(flow.isRequestingLocalCalendar()); });
        flow.requestLocalCalendarAccess();
        QTRY_VERIFY(!flow.isRequestingLocalCalendar());
        QVERIFY(asking.contains(true));
        // Access is granted in both rows. What separates them is whether the user has calendars,
        // so permission alone must not turn the row into "connected".
        QVERIFY(flow.localCalendarGranted());
        QCOMPARE(flow.hasDesktopCalendars(), ownCalendars);
        QCOMPARE(flow.isCalendarConnected(), ownCalendars);
        QCOMPARE(flow.primaryTitle(),
                 ownCalendars ? QStringLiteral("Continue") : QStringLiteral("Skip for now"));
        // The name reaches the recorder's choices some time after the answer, hence the repeated
        // comparison.
        if (ownCalendars)
            QTRY_COMPARE(m_recorder->choices().clientNameInput(), QStringLiteral("Weekly sync"));
    }

    // The Google section exists only with Murlane Cloud storage.
    void googleCalendarOnlyWhenManaged() {
        OnboardingController& flow = makeFlow();
        // Nothing has chosen a storage mode yet, so a fresh setup starts out managed; selecting
        // the own bucket must take the offer away at once.
        QVERIFY(flow.offersGoogleCalendar());
        flow.storage()->selectMode(StorageMode::ownR2);
        QVERIFY(!flow.offersGoogleCalendar());
    }

    // Finishing stores the flag first, then tells the application.
    void finishStoresFlag() {
        OnboardingController& flow = makeFlow();
        flow.goTo(Step::Ready);
        // Filled in while the signal is being delivered. Reading the default after finish() would
        // not tell whether the flag was stored before or after the signal.
        bool flagWhenFinished = false;
        connect(&flow, &OnboardingController::finished, this, [&] {
            flagWhenFinished =
                m_defaults->boolValue(QStringLiteral("MurlaneOnboardingCompletedV1")).value_or(false);
        });
        QSignalSpy finished(&flow, &OnboardingController::finished);
        flow.finish();
        QCOMPARE(finished.size(), 1);
        QVERIFY(flagWhenFinished);
    }

    // A second launch after an interrupted setup shows what was verified.
    void shownRestoresVerifiedState() {
        // Two keys are stored but one alone was verified, so the test can tell restoring a result
        // from merely finding a key.
        keyStored(QString(SecretAccount::assemblyAIKey), TranscriptionManager::assemblyAIVerifiedKey, true);
        keyStored(QString(SecretAccount::openAIKey), TranscriptionManager::openAIVerifiedKey, false);
        OnboardingController& flow = makeFlow();
        flow.shown();
        // Compared straight after shown(), without moving the clock or waiting: the result comes
        // from the stored flag, not from a new check.
        QCOMPARE(flow.assemblyAI()->check()->state(), State::Success);
        QCOMPARE(flow.assemblyAI()->check()->message(), QStringLiteral("Key verified with AssemblyAI"));
        QCOMPARE(flow.openAI()->check()->state(), State::Idle);
    }

    // The whole setup through the controllers, against the stand-ins, with
    // the session's real display and sound server for the permissions.
    void wholeFlow() {
        OnboardingController& flow = makeFlow(std::nullopt);
        QSignalSpy finished(&flow, &OnboardingController::finished);
        flow.shown();
        flow.goTo(Step::AssemblyAI);

        flow.assemblyAI()->edit(assemblyAIKey);
        QVERIFY(!flow.canContinue());
        m_clock->advance(450ms);
        QTRY_COMPARE(flow.assemblyAI()->check()->state(), State::Success);
        QVERIFY(flow.canContinue());
        flow.goForward();

        QCOMPARE(flow.step(), Step::OpenAI);
        flow.openAI()->edit(openAIKey);
        m_clock->advance(450ms);
        QTRY_COMPARE(flow.openAI()->check()->state(), State::Success);
        flow.goForward();

        // Murlane Cloud first, then the user's own bucket after all.
        QCOMPARE(flow.step(), Step::Storage);
        StorageController& storage = *flow.storage();
        // The mode is managed but nobody is signed in yet, so the step holds the user until the
        // sign-in below completes.
        QVERIFY(!flow.canContinue());
        storage.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(flow.canContinue(), 30000);
        QCOMPARE(storage.managedEmail(), m_cloud->email);
        // The finished sign-in does not carry over: the other mode has conditions of its own, and
        // the step closes again.
        storage.selectMode(StorageMode::ownR2);
        QVERIFY(!flow.canContinue());
        storage.setR2AccountID(accountID);
        storage.setR2Bucket(QString::fromLatin1(S3TestServer::bucket));
        storage.setR2AccessKeyID(QString::fromLatin1(S3TestServer::accessKeyID));
        storage.setR2SecretAccessKey(QString::fromLatin1(S3TestServer::secretAccessKey));
        // Four complete values are not enough; the step opens once the connection test has
        // succeeded with them.
        QVERIFY(!flow.canContinue());
        storage.testR2();
        QTRY_COMPARE_WITH_TIMEOUT(storage.r2Check()->state(), State::Success, 30000);
        QVERIFY(flow.canContinue());
        flow.goForward();

        QCOMPARE(flow.step(), Step::Calendar);
        // Leaves the calendar page without connecting anything, so the rest of the setup also
        // shows that this step is optional.
        flow.goForward();
        QCOMPARE(flow.step(), Step::Defaults);
        // Changed here so that the stored preferences can be checked for it at the end.
        flow.callDefaults()->setKeepAudioRecording(false);
        flow.goForward();

        QCOMPARE(flow.step(), Step::Webhook);
        WebhookController& webhook = *flow.webhook();
        // Switching the webhook on while its address is still empty blocks the step at once.
        webhook.setEnabled(true);
        QVERIFY(!flow.canContinue());
        webhook.setAddress(m_webhook->url().toString());
        webhook.setSecret(QStringLiteral("hook-secret"));
        webhook.test();
        QTRY_COMPARE(webhook.check()->state(), State::Success);
        QVERIFY(flow.canContinue());
        flow.goForward();

        QCOMPARE(flow.step(), Step::Permissions);
        // The answer comes from the session's own display and sound server, so this wait is a long
        // one and the test needs a session that grants both.
        QTRY_VERIFY_WITH_TIMEOUT(flow.canContinue(), 30000);
        flow.goForward();
        QCOMPARE(flow.step(), Step::Ready);
        flow.finish();
        QCOMPARE(finished.size(), 1);

        // What the next launch finds: the control window, not the onboarding.
        QVERIFY(isSetupComplete(*m_defaults, *m_keychain));
        // The stored value is optional, so comparing with true fails for a missing flag as well as
        // for a false one.
        QCOMPARE(m_defaults->boolValue(QStringLiteral("MurlaneOnboardingCompletedV1")), true);
        QCOMPARE(m_defaults->boolValue(QStringLiteral("AssemblyAIKeyVerified")), true);
        QCOMPARE(m_defaults->boolValue(QStringLiteral("OpenAIKeyVerified")), true);
        // The keys must have reached the keychain as typed, beside the flags that say they were
        // verified.
        QCOMPARE(m_keychain->read(SecretAccount::assemblyAIKey), assemblyAIKey);
        QCOMPARE(m_keychain->read(SecretAccount::openAIKey), openAIKey);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), QStringLiteral("ownR2"));
        QVERIFY(m_services->cloudStorage().isStorageConfigured());
        // Both preferences were set on different pages, the recording on the defaults page and the
        // sending on the webhook page. Reading them together shows that the later page did not
        // overwrite the earlier choice.
        QCOMPARE(m_recorder->choices().loadCallPreferences().keepAudioRecording, false);
        QCOMPARE(m_recorder->choices().loadCallPreferences().sendToWebhook, true);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("RecordingWebhookURL")), m_webhook->url().toString());
    }
};

MURLANE_TEST_MAIN(TestOnboardingController)
#include "tst_OnboardingController.moc"
