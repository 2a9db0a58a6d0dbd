/*
 * Exercises the credential store against a live Secret Service and compares what it reports with
 * what the service really holds. Helpers in the unnamed namespace call libsecret directly, so a
 * test can plant, count or remove items behind the store's back. Each test row works on its own
 * account name, and the shared cache is emptied after it. Losing the service is tried in a second
 * process: the program starts itself with a special argument, and main() then runs a probe that
 * answers in JSON instead of running the suite.
 */
#include "model/KeychainStore.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <libsecret/secret.h>

#include <cstdio>

using namespace murlane;

// These tests run against the Secret Service of the test environment
// (gnome-keyring on a private session bus). Every account name is fresh per
// run so that nothing here meets another suite's items.

namespace {

// The schema is built once and lives until the program ends, so callers can keep the pointer. With
// SECRET_SCHEMA_NONE libsecret also matches on the schema name, so name and attributes both have
// to agree with the store's, or these helpers would look at different items.
const SecretSchema* rawSchema() {
    static const SecretSchema instance = [] {
        // Zeroing the struct leaves an empty entry after the two attributes, which is how
        // libsecret finds the end of the list.
        SecretSchema s{};
        s.name = KeychainStore::serviceName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

// How many items the service holds for account, looked up past the store.
int itemCount(const QString& account) {
    const QByteArray name = account.toUtf8();
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(rawSchema(), "service", KeychainStore::serviceName,
                                                     "account", name.constData(), nullptr);
    // Without SECRET_SEARCH_ALL the search stops at one match, and a duplicate item would still be
    // counted as 1.
    GList* items = secret_password_searchv_sync(rawSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    // Released before the error check so that both ways out free the table.
    g_hash_table_unref(attributes);
    if (error) {
        qWarning("search failed: %s", error->message);
        g_error_free(error);
        // -1 keeps a failed search from passing for "no items" in tests that expect 0.
        return -1;
    }
    const int count = int(g_list_length(items));
    // The list owns a reference to each item, so freeing the list alone would leak them.
    g_list_free_full(items, g_object_unref);
    return count;
}

// Stores raw bytes for account, past the store.
bool storeRaw(const QString& account, const QByteArray& bytes) {
    const QByteArray name = account.toUtf8();
    GError* error = nullptr;
    // The length is given explicitly, so the bytes need not be valid text. A plain string call
    // could not plant the broken UTF-8 that nonUtf8ItemReadsEmpty() needs.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    const gboolean stored = secret_password_store_binary_sync(
        rawSchema(), SECRET_COLLECTION_DEFAULT, "raw fixture", value, nullptr, &error, "service",
        KeychainStore::serviceName, "account", name.constData(), nullptr);
    secret_value_unref(value);
    if (error) {
        qWarning("store failed: %s", error->message);
        g_error_free(error);
    }
    return stored;
}

// Returns true only when an item was removed. With no error pointer passed, a failed call and an
// account without an item both come back as false, which cleanup() may ignore but cache() relies
// on to prove the item existed.
bool clearRaw(const QString& account) {
    const QByteArray name = account.toUtf8();
    return secret_password_clear_sync(rawSchema(), nullptr, nullptr, "service", KeychainStore::serviceName,
                                      "account", name.constData(), nullptr);
}

// Shared by main(), which looks for it, and by unavailableServiceIsReported(), which passes it to
// the child.
const char* const probeArgument = "--probe-without-service";
// The child tries to store this text and the parent then searches files for it, so it must be a
// string that would not occur there by chance.
const char* const canary = "sk-canary-5f1c0e2a9b7d4e31";

// Runs in a child process whose session bus does not exist: writes a secret,
// reads it back and reports what the store said, as JSON on stdout.
int probeWithoutService(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // One number records both kinds of signal: "unavailable" adds 1 and "available" adds 100. A
    // total of 1 means exactly one report of loss and none of recovery, whereas 101 would mean one
    // of each.
    int availabilitySignals = 0;
    QObject::connect(&KeychainStore::shared(), &KeychainStore::availabilityChanged,
                     [&](bool available) { availabilitySignals += available ? 100 : 1; });
    // The write comes after the connection, so a signal raised by this first use is counted.
    KeychainStore::write(QString::fromLatin1(canary), QStringLiteral("openai-api-key"));
    const QString readBack = KeychainStore::read(QStringLiteral("openai-api-key"));
    const QJsonObject report{{QStringLiteral("available"), KeychainStore::isAvailable()},
                             {QStringLiteral("message"), KeychainStore::availabilityMessage()},
                             {QStringLiteral("read"), readBack},
                             {QStringLiteral("signals"), availabilitySignals}};
    // The parent parses the whole of stdout as one JSON document, so the probe must not print
    // anything else there.
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

} // namespace

class TestKeychainStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Skipping here skips the whole suite, so a machine without a session bus reports a skip
    // instead of a row of failures.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the Secret Service of the test environment (tests/env/run-with-env)");
        QVERIFY2(KeychainStore::isAvailable(), qPrintable(KeychainStore::availabilityMessage()));
        QCOMPARE(KeychainStore::availabilityMessage(), QString());
    }

    void queryNamesServiceAndAccount() {
        // The service name is spelled out instead of taken from KeychainStore::serviceName, so
        // changing the constant cannot quietly change the lookup attributes with it.
        const QMap<QString, QString> expected{
            {QStringLiteral("service"), QStringLiteral("app.murlane.credentials")},
            {QStringLiteral("account"), QStringLiteral("openai-api-key")}};
        QCOMPARE(KeychainStore::query(QStringLiteral("openai-api-key")), expected);
    }

    // Runs before each data row, not just once per test function, so rows never share an item.
    void init() { m_account = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

    void cleanup() {
        // Removes the item past the store, then drops the cached value that this removal would
        // otherwise leave behind. It runs after a failed row too.
        clearRaw(m_account);
        KeychainStore::clearCache();
    }

    // Values come back exactly as written, from the service itself.
    void storesUntrimmed_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "sk-proj-abcdefghijklmnopqrstuvwxyz";
        QTest::newRow("leading space") << " sk-proj-abcdefghijklmnopqrstuvwxyz";
        QTest::newRow("trailing line break") << "token-1234\n";
        QTest::newRow("inner spaces and unicode") << "pass phrase ✓ ü";
        // Text decoders often swallow a leading U+FEFF, which would change the value on its way
        // back.
        QTest::newRow("byte order mark") << QString(QChar(0xFEFF)) + QStringLiteral("key");
    }
    void storesUntrimmed() {
        QFETCH(QString, value);
        KeychainStore::write(value, m_account);
        // This read may be answered by the cache. Only the one after clearCache() shows what the
        // service kept.
        QCOMPARE(KeychainStore::read(m_account), value);
        KeychainStore::clearCache();
        QCOMPARE(KeychainStore::read(m_account), value);
        QCOMPARE(itemCount(m_account), 1);
    }

    void blankWriteDeletes_data() {
        QTest::addColumn<QString>("blank");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("spaces and line breaks") << " \n\t\r\n ";
    }
    void blankWriteDeletes() {
        QFETCH(QString, blank);
        KeychainStore::write(QStringLiteral("managed-token-value"), m_account);
        // Establishes that there is something to delete, so the later count of 0 means a deletion
        // and not a write that never happened.
        QCOMPARE(itemCount(m_account), 1);
        KeychainStore::write(blank, m_account);
        QCOMPARE(KeychainStore::read(m_account), QString());
        QCOMPARE(itemCount(m_account), 0);
        KeychainStore::clearCache();
        QCOMPARE(KeychainStore::read(m_account), QString());
    }

    void emptyWriteWithoutItem() {
        QSignalSpy changes(&KeychainStore::shared(), &KeychainStore::itemChanged);
        KeychainStore::write(QString(), m_account);
        QCOMPARE(itemCount(m_account), 0);
        QCOMPARE(KeychainStore::read(m_account), QString());
        QVERIFY(KeychainStore::isAvailable());
        KeychainStore::write(QString(), m_account);
        // Two empty writes with nothing stored may signal once at most; the repeat must not add
        // another.
        QVERIFY(changes.size() <= 1);
    }

    void secondWriteReplaces() {
        QSignalSpy changes(&KeychainStore::shared(), &KeychainStore::itemChanged);
        KeychainStore::write(QStringLiteral("first-value"), m_account);
        KeychainStore::write(QStringLiteral("second-value"), m_account);
        KeychainStore::write(QStringLiteral("second-value"), m_account);
        QCOMPARE(itemCount(m_account), 1);
        KeychainStore::clearCache();
        QCOMPARE(KeychainStore::read(m_account), QStringLiteral("second-value"));
        // Three writes give two signals, because writing "second-value" again changes nothing. The
        // second signal's first argument is the account.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toString(), m_account);
    }

    void nonUtf8ItemReadsEmpty_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Lengths are passed because these are bytes, not text. The second row is "key-" plus two
        // bytes of a three-byte sequence, 6 in all; the third encodes "/" in two bytes where one
        // is required.
        QTest::newRow("invalid start byte") << QByteArray("\xff\xfe\x80", 3);
        QTest::newRow("truncated sequence") << QByteArray("key-\xe2\x82", 6);
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf", 2);
    }
    void nonUtf8ItemReadsEmpty() {
        QFETCH(QByteArray, bytes);
        QVERIFY(storeRaw(m_account, bytes));
        QCOMPARE(KeychainStore::read(m_account), QString());
        // An unreadable item is a matter of that item alone and must not mark the whole service as
        // unavailable.
        QVERIFY(KeychainStore::isAvailable());
    }

    // The cache answers repeated reads; an item changed past the store is seen
    // after the cache is cleared, and a write through the store is seen at once.
    void cache() {
        KeychainStore::write(QStringLiteral("cached-value"), m_account);
        // The item is now gone from the service while the store still remembers it, so the next
        // read can only come from the cache.
        QVERIFY(clearRaw(m_account));
        QCOMPARE(KeychainStore::read(m_account), QStringLiteral("cached-value"));
        KeychainStore::clearCache();
        QCOMPARE(KeychainStore::read(m_account), QString());
        QVERIFY(storeRaw(m_account, "outside-value"));
        // Absence is cached as well: the empty read before storeRaw() is remembered, so the
        // planted value stays unseen.
        QCOMPARE(KeychainStore::read(m_account), QString());
        KeychainStore::write(QStringLiteral("inside-value"), m_account);
        QCOMPARE(KeychainStore::read(m_account), QStringLiteral("inside-value"));
        // The store's write replaced the planted item, which shows that both use the same
        // attributes; otherwise there would be two.
        QCOMPARE(itemCount(m_account), 1);
    }

    // Without a reachable Secret Service the store says so, reads give "", and
    // the secret is not written anywhere else.
    void unavailableServiceIsReported() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The child inherits this environment with the bus address pointing at a socket that does
        // not exist. HOME and the XDG directories move under root, so a fallback file written
        // there would be found by the search below.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + root.filePath(QStringLiteral("no-bus")));
        environment.insert(QStringLiteral("HOME"), root.path());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(QString::fromLatin1(name), root.filePath(QString::fromLatin1(name)));

        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(probeArgument)});
        QVERIFY(child.waitForFinished(60000));
        // An exit code means something only after a normal exit, so the status is checked first.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
        // Output that is not JSON gives an empty object. Its "available" value is then undefined,
        // not false, and the next check fails.
        const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
        QCOMPARE(report.value(QStringLiteral("available")), QJsonValue(false));
        QCOMPARE(report.value(QStringLiteral("read")), QJsonValue(QString()));
        QCOMPARE(report.value(QStringLiteral("signals")).toInt(), 1);
        const QString message = report.value(QStringLiteral("message")).toString();
        QVERIFY2(message.startsWith(QStringLiteral("Secure storage is unavailable: no Secret Service")),
                 qPrintable(message));

        // Without the Hidden flag, dot files and dot directories would be passed over, and those
        // are usual places for settings.
        QDirIterator files(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(canary), qPrintable(file.fileName()));
        }
    }

private:
    QString m_account;
};

int main(int argc, char** argv) {
    // Decided before any test object exists. If the child ran the suite instead, it would start a
    // child of its own, and so on.
    if (argc > 1 && qstrcmp(argv[1], probeArgument) == 0)
        return probeWithoutService(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeychainStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_KeychainStore.moc"
