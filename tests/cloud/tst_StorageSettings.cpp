// The storage choice as the settings and the keyring hold it: the mode, the
// Murlane Cloud address and session, the user's own bucket, whether storage
// is ready, and the context a recording is made with.

#include "MemorySecretStore.h"
#include "SuiteMain.h"
#include "cloud/StorageSettings.h"
#include "core/UserDefaults.h"
#include "model/MurlaneError.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using namespace murlane;

// Every test works on real UserDefaults in a temporary folder and a secret store in memory. Tests
// change the stores directly and then look at what StorageSettings makes of them.
class tst_StorageSettings : public QObject {
    Q_OBJECT

    const QString tokenAccount = SecretAccount::managedSessionToken;
    const QString token = QStringLiteral("session-token-7f3a");
    // The path /api is part of the address, so the comparisons also show that it survives reading.
    const QUrl baseURL = QUrl(QStringLiteral("https://cloud.example/api"));

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MemorySecretStore> m_secrets;
    // One per call of makeSettings(), each reading the stored values as a new launch would.
    std::vector<std::unique_ptr<StorageSettings>> m_settings;

    // The objects live on the heap, so a returned reference stays valid when a later call makes
    // the vector grow. Earlier settings stay alive beside the new one, on the same stores.
    StorageSettings& makeSettings() {
        m_settings.push_back(std::make_unique<StorageSettings>(*m_defaults, *m_secrets));
        return *m_settings.back();
    }

private Q_SLOTS:
    // A signed-in Murlane Cloud session on a valid address, as most users have.
    void init() {
        // Qt Test calls init before each row as well as each plain test, so a test may overwrite
        // or remove these values without affecting the next. StorageMode is left unset on purpose
        // of the "absent" row.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("settings.json")));
        m_secrets = std::make_unique<MemorySecretStore>();
        m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), baseURL.toString());
        m_secrets->write(token, tokenAccount);
    }

    void cleanup() {
        // The settings go first because they keep using both stores after construction, as
        // readinessChecks shows. The folder goes last, since the defaults are kept in a file
        // inside it.
        m_settings.clear();
        m_secrets.reset();
        m_defaults.reset();
        m_dir.reset();
    }

    // Only the exact text "ownR2" selects the user's own bucket. Anything else, including "OwnR2"
    // and an empty string, falls back to managed.
    void storedModeIsReadStrictly_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<StorageMode>("expected");
        QTest::newRow("absent") << std::optional<QString>() << StorageMode::managed;
        QTest::newRow("ownR2") << std::optional<QString>("ownR2") << StorageMode::ownR2;
        QTest::newRow("other case") << std::optional<QString>("OwnR2") << StorageMode::managed;
        QTest::newRow("empty") << std::optional<QString>("") << StorageMode::managed;
        QTest::newRow("managed") << std::optional<QString>("managed") << StorageMode::managed;
    }

    void storedModeIsReadStrictly() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(StorageMode, expected);
        // For the absent row nothing is written, so the key is truly missing rather than empty.
        if (stored)
            m_defaults->setString(QStringLiteral("StorageMode"), *stored);
        const StorageSettings& settings = makeSettings();
        QCOMPARE(settings.mode(), expected);
        // Reading never rewrites what is stored.
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), stored);
    }

    void assigningModeAlwaysWritesIt() {
        StorageSettings& settings = makeSettings();
        QSignalSpy changed(&settings, &StorageSettings::modeChanged);
        // The mode is already managed by default, with no key stored. Assigning it again must
        // still write "managed", but modeChanged stays silent because the value is the same.
        settings.setMode(StorageMode::managed);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), std::optional<QString>("managed"));
        QCOMPARE(changed.size(), 0);
        settings.setMode(StorageMode::ownR2);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), std::optional<QString>("ownR2"));
        QCOMPARE(changed.size(), 1);
        // A second object on the same defaults stands in for the next launch and proves that the
        // choice is read back from the store.
        QCOMPARE(makeSettings().mode(), StorageMode::ownR2);
    }

    void managedBaseURL_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("expected"); // empty: fails
        const QString production = QString::fromLatin1(StorageSettings::productionAPIBaseURL);
        const QString retired = QString::fromLatin1(StorageSettings::retiredAPIBaseURL);
        QTest::newRow("absent") << std::optional<QString>() << production;
        QTest::newRow("retired") << std::optional<QString>(retired) << production;
        // The retired address is replaced only on an exact match, which is tested before blanks
        // are trimmed. With a trailing blank it no longer matches, and trimming then gives the
        // retired address itself.
        QTest::newRow("retired with a blank") << std::optional<QString>(retired + " ") << retired;
        QTest::newRow("blanks and a path")
            << std::optional<QString>(" https://cloud.example/api\n") << "https://cloud.example/api";
        // An empty value is not the same as an absent one: absent gives the production address,
        // empty is an error.
        QTest::newRow("empty") << std::optional<QString>("") << QString();
        QTest::newRow("plain http") << std::optional<QString>("http://cloud.example") << QString();
        // The scheme is right, but nothing stands between the second and third slash, so there is
        // no host to call.
        QTest::newRow("no host") << std::optional<QString>("https:///v1") << QString();
        QTest::newRow("not a URL") << std::optional<QString>("cloud example") << QString();
    }

    void managedBaseURL() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, expected);
        // init has already stored a valid address, so the absent row must remove it to reach the
        // default.
        if (stored)
            m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), *stored);
        else
            m_defaults->remove(QStringLiteral("ManagedAPIBaseURL"));
        // Building the settings with a bad address must not throw; the error comes when
        // managedBaseURL() is called.
        const StorageSettings& settings = makeSettings();
        if (expected.isEmpty()) {
            try {
                settings.managedBaseURL();
                QFAIL("an invalid base URL was accepted");
            } catch (const MurlaneError& error) {
                QCOMPARE(error.kind(), MurlaneError::Kind::invalidConfiguration);
                QCOMPARE(error.message(), QStringLiteral("Enter a valid HTTPS Murlane Cloud API URL."));
            }
            return;
        }
        QCOMPARE(settings.managedBaseURL(), QUrl(expected));
    }

    // Ready means the chosen storage has what it signs with; a Murlane Cloud
    // session counts even while its address is wrong (the request says so).
    void readinessChecks() {
        m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), QStringLiteral("http://insecure.example"));
        StorageSettings& settings = makeSettings();
        QVERIFY(settings.isStorageConfigured());
        QVERIFY(settings.hasManagedSession());

        QSignalSpy announced(&settings, &StorageSettings::configurationChanged);
        settings.setMode(StorageMode::ownR2);
        QCOMPARE(announced.size(), 1);
        // The token is still in the secret store, but hasManagedSession() answers for the current
        // mode, now ownR2. Passing managed explicitly, as two lines below, still finds it.
        QVERIFY(!settings.hasManagedSession());
        QVERIFY(!settings.isStorageConfigured());
        QVERIFY(settings.isStorageConfigured(StorageMode::managed));
        m_defaults->setString(QStringLiteral("R2AccountID"),
                              QStringLiteral("0123456789abcdef0123456789abcdef"));
        m_defaults->setString(QStringLiteral("R2Bucket"), QStringLiteral(" "));
        m_secrets->write(QStringLiteral("AKID"), SecretAccount::r2AccessKeyID);
        // Account, bucket and access key are present here, but not the secret key; three of the
        // four values do not make the storage ready.
        QVERIFY(!settings.isStorageConfigured());
        m_secrets->write(QStringLiteral("SECRET"), SecretAccount::r2SecretAccessKey);
        // One signal came from setMode and one from each of the two secret writes: 1 + 2 = 3. The
        // account and bucket, written straight to the defaults, add none.
        QCOMPARE(announced.size(), 3);
        QVERIFY(settings.isStorageConfigured());
        // The bucket is a single blank, which counts as filled in and reaches the signer
        // untrimmed. The context carries only what its mode needs, so the managed address and
        // token stay unset.
        const CloudStorageContext context = settings.recordingContext();
        QCOMPARE(context.mode, StorageMode::ownR2);
        QVERIFY(context.r2Signer && !context.managedBaseURL && !context.managedToken);
        QCOMPARE(context.r2Signer->bucket(), QStringLiteral(" "));
        QCOMPARE(settings.r2SignerFromSettings(), context.r2Signer);
    }

    void recordingContextFailures_data() {
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<bool>("validBaseURL");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<QString>("message");
        // Address and token are both bad here, and the message about the address must win, which
        // fixes the order of the checks.
        QTest::newRow("base URL before token")
            << StorageMode::managed << false << false << "Enter a valid HTTPS Murlane Cloud API URL.";
        QTest::newRow("no token") << StorageMode::managed << true << false
                                  << "Your Murlane Cloud session expired. Sign in again.";
        // The managed address and token are good in this row, yet they do not help: ownR2 looks at
        // the R2 fields alone, and none are stored.
        QTest::newRow("R2 incomplete")
            << StorageMode::ownR2 << true << true
            << "Complete the R2 account, bucket, access key, and secret key fields.";
    }

    void recordingContextFailures() {
        QFETCH(StorageMode, mode);
        QFETCH(bool, validBaseURL);
        QFETCH(bool, hasToken);
        QFETCH(QString, message);
        // An empty string is stored instead of removing the key, because a missing key would give
        // the valid production address.
        if (!validBaseURL)
            m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), QString());
        // Writing an empty token has to have the same effect as not being signed in.
        if (!hasToken)
            m_secrets->write(QString(), tokenAccount);
        const StorageSettings& settings = makeSettings();
        try {
            settings.recordingContext(mode);
            QFAIL("a context was built");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), message);
        }
    }

    void recordingContextFollowsTheArgument() {
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        const StorageSettings& settings = makeSettings();
        // The stored mode is ownR2, but the argument decides: the context gets the managed address
        // and token from init and no signer.
        const CloudStorageContext context = settings.recordingContext(StorageMode::managed);
        QCOMPARE(context.mode, StorageMode::managed);
        QCOMPARE(context.managedBaseURL, std::optional<QUrl>(baseURL));
        QCOMPARE(context.managedToken, std::optional<QString>(token));
        QVERIFY(!context.r2Signer);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_StorageSettings)
#include "tst_StorageSettings.moc"
