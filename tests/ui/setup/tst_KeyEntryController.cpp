// The API key fields of both setup windows: stored on every edit, checked
// once 0.45 s after the last edit, against the AssemblyAI and OpenAI
// stand-ins, with the key in the desktop's keyring.
#include "SetupFixture.h"

#include "SuiteMain.h"
#include "core/SecretStore.h"
#include "services/TranscriptionManager.h"
#include "ui/setup/KeyEntryController.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace murlane;
using namespace std::chrono_literals;
using Service = KeyEntryController::Service;
using State = ConnectionCheck::State;

Q_DECLARE_METATYPE(KeyEntryController::Service)

class TestKeyEntryController : public SetupFixture {
    Q_OBJECT

    QString account(Service service) const {
        return service == Service::AssemblyAI ? QString(SecretAccount::assemblyAIKey)
                                              : QString(SecretAccount::openAIKey);
    }
    QString flag(Service service) const {
        return QString::fromLatin1(service == Service::AssemblyAI
                                       ? TranscriptionManager::assemblyAIVerifiedKey
                                       : TranscriptionManager::openAIVerifiedKey);
    }
    QString goodKey(Service service) const {
        return service == Service::AssemblyAI ? assemblyAIKey : openAIKey;
    }
    TestHttpServer& server(Service service) {
        return service == Service::AssemblyAI ? m_assemblyAI->server() : m_openAI->server();
    }
    // The path of each service's key check.
    static QString checkPath(Service service) {
        return service == Service::AssemblyAI ? QStringLiteral("/v2/transcript")
                                              : QStringLiteral("/v1/models/gpt-5-mini");
    }
    int checks(Service service) { return server(service).requests("GET", checkPath(service)).size(); }
    bool flagSet(Service service) const { return m_defaults->boolValue(flag(service)).value_or(false); }

    static void bothServices() {
        QTest::addColumn<Service>("service");
        QTest::newRow("assemblyai") << Service::AssemblyAI;
        QTest::newRow("openai") << Service::OpenAI;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startSetupServers()); }
    void init() { setUpSetup(); }
    void cleanup() { tearDownSetup(); }

    // A pasted key, with the line break a paste often carries, is stored
    // trimmed and checked once the debounce has passed: the service's answer
    // decides the flag and the line.
    void editChecksAfterDebounce_data() {
        QTest::addColumn<Service>("service");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("assemblyai-accepted") << Service::AssemblyAI << true;
        QTest::newRow("assemblyai-rejected") << Service::AssemblyAI << false;
        QTest::newRow("openai-accepted") << Service::OpenAI << true;
        QTest::newRow("openai-rejected") << Service::OpenAI << false;
    }
    void editChecksAfterDebounce() {
        QFETCH(Service, service);
        QFETCH(bool, accepted);
        Services& services = makeSetupServices();
        KeyEntryController field(service, services.transcription(), services.defaults(), services.secrets(),
                                 nullptr, m_clock->sleeper());
        const QString key = accepted ? goodKey(service) : QStringLiteral("sk-wrong-0000000000000000000000");

        field.edit(key + QStringLiteral("\n"));
        QCOMPARE(m_keychain->read(account(service)), key);
        QCOMPARE(field.key(), key);
        QCOMPARE(field.check()->state(), State::Idle);
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        QCOMPARE(m_clock->requestedSleeps().constLast(), 450ms);
        QCOMPARE(checks(service), 0);

        m_clock->advance(450ms);
        QTRY_VERIFY(field.check()->state() == State::Success || field.check()->state() == State::Failure);
        QCOMPARE(checks(service), 1);
        QCOMPARE(flagSet(service), accepted);
        QCOMPARE(field.isVerified(), accepted);
        if (accepted) {
            QCOMPARE(field.check()->message(), field.successText());
        } else {
            QCOMPARE(field.check()->state(), State::Failure);
            QVERIFY2(field.check()->message().startsWith(QStringLiteral("Request failed (401): ")),
                     qPrintable(field.check()->message()));
        }
    }

    // Typing a key a character at a time, faster than the debounce, stores
    // every prefix and checks only the whole key, once.
    void typingChecksOnce_data() { bothServices(); }
    void typingChecksOnce() {
        QFETCH(Service, service);
        Services& services = makeSetupServices();
        KeyEntryController field(service, services.transcription(), services.defaults(), services.secrets(),
                                 nullptr, m_clock->sleeper());
        const QString key = goodKey(service);
        QString typed;
        for (const QChar c : key) {
            typed.append(c);
            field.edit(typed);
            QCOMPARE(m_keychain->read(account(service)), typed);
            QCOMPARE(field.check()->state(), State::Idle);
            m_clock->advance(120ms);
        }
        m_clock->advance(450ms);
        QTRY_COMPARE(field.check()->state(), State::Success);
        QCOMPARE(checks(service), 1);
        QVERIFY(flagSet(service));
    }

    // An edit while a check is on its way makes that check's answer void:
    // the first key's acceptance arrives last and is dropped, the second
    // key's rejection stands.
    void answerAfterNewerEditIsDropped_data() { bothServices(); }
    void answerAfterNewerEditIsDropped() {
        QFETCH(Service, service);
        TestReply late = TestReply::json(200, QJsonObject{{QStringLiteral("data"), QJsonArray()}});
        late.delayMs = 400;
        server(service).enqueue(
            "GET", checkPath(service),
            {late, TestReply::json(
                       401, QJsonObject{{QStringLiteral("error"), QStringLiteral("Invalid API key")}})});
        Services& services = makeSetupServices();
        KeyEntryController field(service, services.transcription(), services.defaults(), services.secrets(),
                                 nullptr, m_clock->sleeper());

        field.edit(goodKey(service));
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        m_clock->advance(450ms);
        QTRY_COMPARE(server(service).inFlight(), 1);
        QCOMPARE(field.check()->state(), State::Running);

        field.edit(goodKey(service) + QStringLiteral("x"));
        QCOMPARE(field.check()->state(), State::Idle);
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        m_clock->advance(450ms);
        QTRY_COMPARE(field.check()->state(), State::Failure);
        // The first answer has arrived too, and changed nothing.
        QTRY_COMPARE(server(service).inFlight(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(field.check()->state(), State::Failure);
        QVERIFY(!flagSet(service));
    }

    // "Test" on a verified key: only a rejection takes the flag away; a
    // failure of the service or the network leaves what the key had earned.
    void testKeepsFlagUnlessRejected_data() {
        QTest::addColumn<Service>("service");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("flagAfter");
        QTest::newRow("assemblyai-401") << Service::AssemblyAI << 401 << false;
        QTest::newRow("assemblyai-403") << Service::AssemblyAI << 403 << false;
        QTest::newRow("assemblyai-500") << Service::AssemblyAI << 500 << true;
        QTest::newRow("assemblyai-429") << Service::AssemblyAI << 429 << true;
        QTest::newRow("openai-401") << Service::OpenAI << 401 << false;
        QTest::newRow("openai-503") << Service::OpenAI << 503 << true;
    }
    void testKeepsFlagUnlessRejected() {
        QFETCH(Service, service);
        QFETCH(int, status);
        QFETCH(bool, flagAfter);
        m_keychain->write(goodKey(service), account(service));
        m_defaults->setBool(flag(service), true);
        server(service).enqueue(
            "GET", checkPath(service),
            {TestReply::json(status, QJsonObject{{QStringLiteral("error"), QStringLiteral("Refused")}})});
        Services& services = makeSetupServices();
        KeyEntryController field(service, services.transcription(), services.defaults(), services.secrets(),
                                 nullptr, m_clock->sleeper());
        field.restoreVerifiedState();
        QCOMPARE(field.check()->state(), State::Success);

        field.test();
        QTRY_COMPARE(field.check()->state(), State::Failure);
        QVERIFY2(field.check()->message().contains(QString::number(status)),
                 qPrintable(field.check()->message()));
        QCOMPARE(flagSet(service), flagAfter);
    }

    // A key that cannot be one (too short, or with a space inside) is
    // stored but never sent on its own; "Test" sends it anyway.
    void implausibleKeyOnlyOnTest_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("19-characters") << QStringLiteral("aai-0123456789abcde");
        QTest::newRow("space-inside") << QStringLiteral("aai-0123456789 abcdef0123");
    }
    void implausibleKeyOnlyOnTest() {
        QFETCH(QString, key);
        Services& services = makeSetupServices();
        KeyEntryController field(Service::AssemblyAI, services.transcription(), services.defaults(),
                                 services.secrets(), nullptr, m_clock->sleeper());
        field.edit(key);
        QCOMPARE(m_keychain->read(SecretAccount::assemblyAIKey), key);
        QCoreApplication::processEvents();
        QCOMPARE(m_clock->pendingSleeps(), 0);
        QVERIFY(field.canTest());

        field.test();
        QTRY_COMPARE(field.check()->state(), State::Failure);
        QCOMPARE(checks(Service::AssemblyAI), 1);
    }

    // Clearing the field deletes the key, drops the waiting check and leaves
    // nothing to test.
    void clearingDeletesAndCancels() {
        Services& services = makeSetupServices();
        KeyEntryController field(Service::OpenAI, services.transcription(), services.defaults(),
                                 services.secrets(), nullptr, m_clock->sleeper());
        field.edit(openAIKey);
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        field.edit(QString());
        QCOMPARE(m_keychain->read(SecretAccount::openAIKey), QString());
        QVERIFY(!field.hasKey());
        QVERIFY(!field.canTest());
        m_clock->advance(1s);
        QCoreApplication::processEvents();
        QCOMPARE(field.check()->state(), State::Idle);
        QCOMPARE(checks(Service::OpenAI), 0);
        field.test();
        QCoreApplication::processEvents();
        QCOMPARE(checks(Service::OpenAI), 0);
    }

    // A keyring that cannot be reached keeps nothing: the field says why
    // instead of looking stored, and the key is never checked.
    void unavailableKeyringIsShown() {
        const QString reason = QStringLiteral("The keyring is locked.");
        m_secrets->setUnavailable(reason);
        Services& services = makeSetupServices(false);
        KeyEntryController field(Service::AssemblyAI, services.transcription(), services.defaults(),
                                 services.secrets(), nullptr, m_clock->sleeper());
        QSignalSpy messages(&field, &KeyEntryController::keyringMessageChanged);
        field.edit(assemblyAIKey);
        QCOMPARE(field.keyringMessage(), reason);
        QCOMPARE(messages.size(), 1);
        QVERIFY(!field.hasKey());
        m_clock->advance(450ms);
        QCoreApplication::processEvents();
        QCOMPARE(field.check()->state(), State::Idle);
        QVERIFY(!field.isVerified());

        m_secrets->setUnavailable(QString());
        field.edit(assemblyAIKey);
        QCOMPARE(field.keyringMessage(), QString());
        QVERIFY(field.hasKey());
    }

    // A key pasted with a line break, NUL or another control character inside
    // would put its tail into a header line of its own: it is not stored, the
    // check says why, and nothing is sent. Typing the key alone stores it.
    void keyWithControlCharacterIsRefused_data() {
        QTest::addColumn<Service>("service");
        QTest::addColumn<QString>("typed");
        QTest::newRow("assemblyai-crlf")
            << Service::AssemblyAI << assemblyAIKey + QStringLiteral("\r\nX-Admin: 1");
        QTest::newRow("openai-lf") << Service::OpenAI << QStringLiteral("sk-proj-7Qw2\nEr9Ty4Ui6Op1As3Df");
        QTest::newRow("openai-nul") << Service::OpenAI << openAIKey + QChar(0) + QStringLiteral("x");
        // The Unicode line breaks count as line breaks: as UTF-8 in a header they end the line for some.
        QTest::newRow("assemblyai-line-separator")
            << Service::AssemblyAI << assemblyAIKey.left(8) + QChar(0x2028) + assemblyAIKey.mid(8);
        QTest::newRow("openai-paragraph-separator")
            << Service::OpenAI << openAIKey.left(8) + QChar(0x2029) + openAIKey.mid(8);
        QTest::newRow("openai-nel") << Service::OpenAI << openAIKey.left(8) + QChar(0x85) + openAIKey.mid(8);
    }
    void keyWithControlCharacterIsRefused() {
        QFETCH(Service, service);
        QFETCH(QString, typed);
        Services& services = makeSetupServices();
        KeyEntryController field(service, services.transcription(), services.defaults(), services.secrets(),
                                 nullptr, m_clock->sleeper());
        field.edit(typed);
        QCOMPARE(m_keychain->read(account(service)), QString());
        QCOMPARE(field.check()->state(), State::Failure);
        QCOMPARE(field.check()->message(),
                 QStringLiteral("The key holds a line break or another control character and was not saved. "
                                "Paste the key alone."));
        QCoreApplication::processEvents();
        QCOMPARE(m_clock->pendingSleeps(), 0);
        QCOMPARE(checks(service), 0);

        field.edit(goodKey(service) + QStringLiteral("\n"));
        QCOMPARE(m_keychain->read(account(service)), goodKey(service));
        QCOMPARE(field.check()->state(), State::Idle);
    }
};

MURLANE_TEST_MAIN(TestKeyEntryController)
#include "tst_KeyEntryController.moc"
