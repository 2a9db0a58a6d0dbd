/*
 * Checks when isSetupComplete lets the user past the onboarding. Its inputs are three flags in a
 * UserDefaults settings file and two keys in a secret store kept in memory; the gate opens when
 * all three flags are stored as true and both keys hold more than whitespace. The table test
 * varies these inputs one row at a time, and the two others change the secret store while the
 * flags stay true. Each run builds its own temporary folder and stores, so nothing carries over
 * from one row or test to the next.
 */
#include "MemorySecretStore.h"

#include "SuiteMain.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "ui/components/SetupGate.h"

#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

class TestSetupGate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row starts from a finished setup and spoils one input.
    void gate_data() {
        // The flags are QVariant rather than bool so that a row can also leave one out or store it
        // with the wrong type.
        QTest::addColumn<QVariant>("completed");
        QTest::addColumn<QVariant>("assemblyVerified");
        QTest::addColumn<QVariant>("openAIVerified");
        QTest::addColumn<QString>("assemblyKey");
        QTest::addColumn<QString>("openAIKey");
        QTest::addColumn<bool>("complete");

        const QVariant yes(true);
        const QVariant no(false);
        // An invalid QVariant: the store lambda in gate() matches no type for it and writes
        // nothing, so the flag stays absent from the settings.
        const QVariant absent;
        QTest::newRow("everything set") << yes << yes << yes << "aai-key"
                                        << "sk-key" << true;
        // The state of a fresh installation: no flag is written and both keys are empty.
        QTest::newRow("first run") << absent << absent << absent << ""
                                   << "" << false;
        QTest::newRow("onboarding not finished") << absent << yes << yes << "aai-key"
                                                 << "sk-key" << false;
        QTest::newRow("onboarding flag false") << no << yes << yes << "aai-key"
                                               << "sk-key" << false;
        // A flag written as text by something else is not a finished setup.
        QTest::newRow("onboarding flag as text")
            << QVariant(QStringLiteral("true")) << yes << yes << "aai-key"
            << "sk-key" << false;
        QTest::newRow("AssemblyAI key missing") << yes << yes << yes << ""
                                                << "sk-key" << false;
        // Spaces, tabs and line breaks alone count as no key, even though the verified flag is
        // true.
        QTest::newRow("AssemblyAI key blank") << yes << yes << yes << " \n\t "
                                              << "sk-key" << false;
        QTest::newRow("AssemblyAI not verified") << yes << no << yes << "aai-key"
                                                 << "sk-key" << false;
        // An absent flag counts the same as false, so a key that was stored but not yet verified
        // keeps the gate shut.
        QTest::newRow("AssemblyAI verified flag absent") << yes << absent << yes << "aai-key"
                                                         << "sk-key" << false;
        QTest::newRow("OpenAI key missing") << yes << yes << yes << "aai-key"
                                            << "" << false;
        QTest::newRow("OpenAI key blank") << yes << yes << yes << "aai-key"
                                          << "\n \n"
                                          << false;
        QTest::newRow("OpenAI not verified") << yes << yes << no << "aai-key"
                                             << "sk-key" << false;
        // Only blankness matters: a key with spaces around it is still a key.
        QTest::newRow("keys padded with spaces") << yes << yes << yes << "  aai-key\n"
                                                 << " sk-key " << true;
    }
    void gate() {
        QFETCH(QVariant, completed);
        QFETCH(QVariant, assemblyVerified);
        QFETCH(QVariant, openAIVerified);
        QFETCH(QString, assemblyKey);
        QFETCH(QString, openAIKey);
        QFETCH(bool, complete);

        // Declared before defaults and therefore destroyed after it, so the folder outlasts the
        // object that uses a file in it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
        // Writes a flag with the type its row gave it. The text "true" goes through setString and
        // is not turned into a bool, which is what the "onboarding flag as text" row depends on;
        // converting it here would make that row pass the gate.
        const auto store = [&defaults](const QString& key, const QVariant& value) {
            if (value.typeId() == QMetaType::Bool)
                defaults.setBool(key, value.toBool());
            else if (value.typeId() == QMetaType::QString)
                defaults.setString(key, value.toString());
        };
        store(onboardingCompletedKey, completed);
        store(QStringLiteral("AssemblyAIKeyVerified"), assemblyVerified);
        store(QStringLiteral("OpenAIKeyVerified"), openAIVerified);

        MemorySecretStore secrets;
        // A row without a key still writes, with an empty string, so a missing key is tested as an
        // empty value and not as an entry that was never written.
        secrets.write(assemblyKey, SecretAccount::assemblyAIKey);
        secrets.write(openAIKey, SecretAccount::openAIKey);

        QCOMPARE(isSetupComplete(defaults, secrets), complete);
    }

    // The gate is read anew each time: a key removed while the program runs
    // sends the next reopen to the onboarding, and storing it again lets the
    // control window through.
    void followsChangesWhileRunning() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
        // Flags and keys start out complete, and the first check below proves it; without that,
        // the later failure could have some other cause.
        defaults.setBool(onboardingCompletedKey, true);
        defaults.setBool(QStringLiteral("AssemblyAIKeyVerified"), true);
        defaults.setBool(QStringLiteral("OpenAIKeyVerified"), true);
        MemorySecretStore secrets;
        secrets.write(QStringLiteral("aai"), SecretAccount::assemblyAIKey);
        secrets.write(QStringLiteral("sk"), SecretAccount::openAIKey);
        QVERIFY(isSetupComplete(defaults, secrets));

        // Just the key is emptied while its verified flag stays true, so this shows that the flag
        // alone does not open the gate.
        secrets.write(QString(), SecretAccount::openAIKey);
        QVERIFY(!isSetupComplete(defaults, secrets));
        secrets.write(QStringLiteral("sk"), SecretAccount::openAIKey);
        // No flag was written again in between, so passing here also shows that the failed check
        // left the flags as they were.
        QVERIFY(isSetupComplete(defaults, secrets));
    }

    // An unreachable keyring reads as no keys: the onboarding opens and says
    // why, rather than a control window whose every start fails.
    void unreachableKeyringFailsTheGate() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
        // Everything a finished setup needs is in place, which leaves the unreachable store as the
        // one possible reason for the gate to fail.
        defaults.setBool(onboardingCompletedKey, true);
        defaults.setBool(QStringLiteral("AssemblyAIKeyVerified"), true);
        defaults.setBool(QStringLiteral("OpenAIKeyVerified"), true);
        MemorySecretStore secrets;
        secrets.write(QStringLiteral("aai"), SecretAccount::assemblyAIKey);
        secrets.write(QStringLiteral("sk"), SecretAccount::openAIKey);
        // Comes after both writes, so the store has already been given its keys when it becomes
        // unavailable.
        secrets.setUnavailable(QStringLiteral("The keyring is locked."));
        QVERIFY(!isSetupComplete(defaults, secrets));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestSetupGate)
#include "tst_SetupGate.moc"
