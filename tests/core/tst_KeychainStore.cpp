/*
 * Checks KeychainStore against a live Secret Service, using direct libsecret calls to see or
 * change items without the store knowing. One store instance serves all tests in the class, so
 * each test gets a fresh account name and ends by removing its item and clearing the cache.
 * Failure states can't be produced on the shared service, so the test program starts itself again
 * as a child with a different session bus. That child tries the store once and prints a JSON
 * report, which the parent then compares with the expected outcome.
 */
#include "core/KeychainStore.h"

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
#include <functional>
#include <memory>
#include <optional>

using namespace murlane;

// These tests run against the Secret Service of the test environment
// (gnome-keyring on a private session bus). Every account name is fresh per
// run so that nothing here meets another suite's items.

namespace {

// Built once on first use and kept for the life of the process, so the returned pointer stays
// valid. With SECRET_SCHEMA_NONE the schema name takes part in matching, so the name and both
// attributes must agree with what the store uses, or lookups here would miss its items. Zero
// initialisation leaves the next attribute without a name, which ends the list.
const SecretSchema* rawSchema() {
    static const SecretSchema instance = [] {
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
    // Held in a variable because constData() points into it and must stay valid during the calls
    // below.
    const QByteArray name = account.toUtf8();
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(rawSchema(), "service", KeychainStore::serviceName,
                                                     "account", name.constData(), nullptr);
    // Without SECRET_SEARCH_ALL the search stops at one match, and a duplicate item would go
    // unnoticed.
    GList* items = secret_password_searchv_sync(rawSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        qWarning("search failed: %s", error->message);
        g_error_free(error);
        // A failed search gives -1, which can't be mistaken for "no items" by a test that expects
        // 0.
        return -1;
    }
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

// Stores raw bytes for account, past the store.
bool storeRaw(const QString& account, const QByteArray& bytes) {
    const QByteArray name = account.toUtf8();
    GError* error = nullptr;
    // The explicit length lets the bytes be anything, including invalid UTF-8. The value keeps its
    // own copy and is released after the store call, whether that succeeded or not.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    // An existing item with the same attributes is replaced, not added to. The attribute pairs
    // must end with the null pointer.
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

// True only if something was removed. Having no item and hitting an error both give false, as no
// error is collected; cleanup() can therefore ignore the result, while cache() insists on it.
bool clearRaw(const QString& account) {
    const QByteArray name = account.toUtf8();
    return secret_password_clear_sync(rawSchema(), nullptr, nullptr, "service", KeychainStore::serviceName,
                                      "account", name.constData(), nullptr);
}

const char* const probeArgument = "--probe-store";
// A distinctive value, so that finding it in any file under the child's folders proves the secret
// leaked to disk.
const char* const canary = "sk-canary-5f1c0e2a9b7d4e31";

// Runs in a child process on the session bus it was given: asks whether the
// store is available, writes a secret, reads it back and reports what the
// store said, as JSON on stdout.
int probeStore(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KeychainStore store;
    int availabilitySignals = 0;
    // Packs two counts into one number: each change to available adds 100 and each change to
    // unavailable adds 1. One of both gives 101, and a single loss gives 1.
    QObject::connect(&store, &KeychainStore::availabilityChanged,
                     [&](bool available) { availabilitySignals += available ? 100 : 1; });
    // Asked before the write, so the report can show the first answer separately from the state
    // after the write and read have been tried.
    const bool probed = store.isAvailable();
    store.write(QString::fromLatin1(canary), QStringLiteral("openai-api-key"));
    const QString readBack = store.read(QStringLiteral("openai-api-key"));
    const QJsonObject report{{QStringLiteral("probed"), probed},
                             {QStringLiteral("available"), store.isAvailable()},
                             {QStringLiteral("message"), store.availabilityMessage()},
                             {QStringLiteral("read"), readBack},
                             {QStringLiteral("signals"), availabilitySignals}};
    // The parent parses the whole of standard output as JSON, so nothing else may be printed
    // there.
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

// Private folders for one process: home and the XDG folders under root.
void insertPrivateFolders(QProcessEnvironment& environment, const QTemporaryDir& root) {
    // The home and XDG paths are only named here, not created. With all of them under root, one
    // walk over root finds whatever the process saved in its usual places.
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QString::fromLatin1(name), root.filePath(QString::fromLatin1(name)));
    QDir(root.path()).mkpath(QStringLiteral("run"));
    // A runtime directory is expected to be accessible to its owner alone, so the mode is set to
    // 0700 whatever the umask left.
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
}

// Runs a short command to its end and gives its standard output.
QByteArray runCommand(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // A program that can't start or takes over 10 seconds gives an empty result, which the polling
    // callers read as "not ready yet".
    if (!process.waitForFinished(10000))
        return {};
    return process.readAllStandardOutput();
}

// A second gnome-keyring of its own on a private bus, in a state the shared
// one must not be put in: no keyring created yet, or its keyring locked.
class PrivateSecretService {
public:
    // With none, the daemon starts without a password and no keyring is made. With locked, a login
    // keyring is first created and unlocked with a password, then locked over the bus.
    enum class Keyring { none, locked };

    // The keyring goes first, while the bus it is connected to still runs. Each process gets 5
    // seconds to end politely before it is killed, and the last wait ensures it is gone before its
    // folder is removed.
    ~PrivateSecretService() {
        for (QProcess* process : {&m_keyring, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished();
            }
        }
    }

    QString address() const { return m_address; }

    // The steps depend on each other: the bus must have its socket before the keyring can connect,
    // and the keyring must own its bus name before it can be told to lock. Gives false as soon as
    // one of these waits runs out.
    bool start(Keyring keyring) {
        m_address = QStringLiteral("unix:path=") + m_root.filePath(QStringLiteral("bus"));
        // Without a display the keyring's password prompt fails at once instead
        // of waiting on the test display for someone to type.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        insertPrivateFolders(environment, m_root);
        m_bus.setProcessEnvironment(environment);
        // Staying in the foreground keeps the daemon the direct child of QProcess; a forked copy
        // would escape the destructor.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--address=") + m_address});
        // The socket file appearing is the sign that the bus can be reached.
        if (!waitUntil([&] { return QFile::exists(m_root.filePath(QStringLiteral("bus"))); }))
            return false;

        m_keyring.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (keyring == Keyring::locked)
            arguments.append(QStringLiteral("--unlock"));
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (keyring == Keyring::locked) {
            // With --unlock the daemon reads the password from standard input up to its end, so
            // the channel has to be closed for it to go on.
            m_keyring.write("private-keyring-password");
            m_keyring.closeWriteChannel();
        }
        // The question goes to the bus itself, which answers without starting anything. A message
        // to the secrets name could make the bus launch a service of its own.
        if (!waitUntil([&] {
                return runCommand(QStringLiteral("dbus-send"),
                                  {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                                   QStringLiteral("--dest=org.freedesktop.DBus"),
                                   QStringLiteral("/org/freedesktop/DBus"),
                                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                                   QStringLiteral("string:org.freedesktop.secrets")})
                    .contains("boolean true");
            }))
            return false;
        if (keyring == Keyring::none)
            return true;
        // The reply lists the objects that were locked. Until the login collection exists its path
        // is absent from the reply, so the call is repeated until it shows up.
        return waitUntil([&] {
            return runCommand(QStringLiteral("dbus-send"),
                              {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                               QStringLiteral("--dest=org.freedesktop.secrets"),
                               QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                               QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")})
                .contains("/org/freedesktop/secrets/collection/login");
        });
    }

private:
    // Tries at once, then up to 199 more times with 50 ms between, so about 10 seconds of waiting
    // plus the time the checks take. qWait() keeps the event loop running, which a plain sleep
    // would not.
    static bool waitUntil(const std::function<bool()>& ready) {
        for (int i = 0; i < 200; ++i) {
            if (ready())
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Declared first and so destroyed last: the folder with the socket and keyring files outlives
    // both process objects.
    QTemporaryDir m_root;
    QString m_address;
    QProcess m_bus;
    QProcess m_keyring;
};

} // namespace

class TestKeychainStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Skipping here skips every test in the class, so none of them meets the store pointer while
    // it is still null.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the Secret Service of the test environment (tests/env/run-with-env)");
        m_store = std::make_unique<KeychainStore>();
        QVERIFY2(m_store->isAvailable(), qPrintable(m_store->availabilityMessage()));
        QCOMPARE(m_store->availabilityMessage(), QString());
    }

    void queryNamesServiceAndAccount() {
        // The service name is spelled out instead of taken from the constant, so a change to the
        // constant fails here. Items saved under other attributes would no longer be found.
        const QMap<QString, QString> expected{
            {QStringLiteral("service"), QStringLiteral("app.murlane.credentials")},
            {QStringLiteral("account"), QStringLiteral("openai-api-key")}};
        QCOMPARE(KeychainStore::query(QStringLiteral("openai-api-key")), expected);
    }

    // Runs before every data row too, so rows never share an item.
    void init() { m_account = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

    // Runs after failed tests as well. The item is removed behind the store's back, so the cache
    // has to be cleared too.
    void cleanup() {
        clearRaw(m_account);
        m_store->clearCache();
    }

    // Values come back exactly as written, from the service itself.
    void storesUntrimmed_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "sk-proj-abcdefghijklmnopqrstuvwxyz";
        QTest::newRow("leading space") << " sk-proj-abcdefghijklmnopqrstuvwxyz";
        QTest::newRow("trailing line break") << "token-1234\n";
        QTest::newRow("inner spaces and unicode") << "pass phrase ✓ ü";
        // Decoders may take a leading U+FEFF for an encoding mark and drop it; here it belongs to
        // the value and must survive.
        QTest::newRow("byte order mark") << QString(QChar(0xFEFF)) + QStringLiteral("key");
    }
    void storesUntrimmed() {
        QFETCH(QString, value);
        m_store->write(value, m_account);
        // This read may be answered from the cache. Only the one after clearCache() proves that
        // the service holds the exact value.
        QCOMPARE(m_store->read(m_account), value);
        m_store->clearCache();
        QCOMPARE(m_store->read(m_account), value);
        QCOMPARE(itemCount(m_account), 1);
    }

    void blankWriteDeletes_data() {
        QTest::addColumn<QString>("blank");
        QTest::newRow("empty") << "";
        // Whitespace alone counts as blank and deletes, whereas whitespace around other text is
        // kept, as storesUntrimmed() shows.
        QTest::newRow("spaces") << "   ";
        QTest::newRow("spaces and line breaks") << " \n\t\r\n ";
    }
    void blankWriteDeletes() {
        QFETCH(QString, blank);
        m_store->write(QStringLiteral("managed-token-value"), m_account);
        QCOMPARE(itemCount(m_account), 1);
        m_store->write(blank, m_account);
        // Read once with the cache as the write left it and again after clearing, so neither the
        // cache nor the service may still give the old value. Null and empty strings compare
        // equal, so either one passes.
        QCOMPARE(m_store->read(m_account), QString());
        QCOMPARE(itemCount(m_account), 0);
        m_store->clearCache();
        QCOMPARE(m_store->read(m_account), QString());
    }

    void emptyWriteWithoutItem() {
        QSignalSpy changes(m_store.get(), &KeychainStore::itemChanged);
        m_store->write(QString(), m_account);
        QCOMPARE(itemCount(m_account), 0);
        QCOMPARE(m_store->read(m_account), QString());
        QVERIFY(m_store->isAvailable());
        // The first write came before any read of this account, this one after a read found
        // nothing. Neither has anything to delete, so neither may report a change.
        m_store->write(QString(), m_account);
        QCOMPARE(changes.size(), 0);
    }

    void secondWriteReplaces() {
        QSignalSpy changes(m_store.get(), &KeychainStore::itemChanged);
        m_store->write(QStringLiteral("first-value"), m_account);
        m_store->write(QStringLiteral("second-value"), m_account);
        m_store->write(QStringLiteral("second-value"), m_account);
        QCOMPARE(itemCount(m_account), 1);
        m_store->clearCache();
        QCOMPARE(m_store->read(m_account), QStringLiteral("second-value"));
        // Three writes but two changes: writing the value that is already stored is not announced.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toString(), m_account);
    }

    void nonUtf8ItemReadsEmpty_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The lengths are given explicitly. 0xFF never occurs in UTF-8; "key-" plus two bytes
        // makes 6, with the third byte of the last character missing; and 0xC0 0xAF is a forbidden
        // two-byte form of "/".
        QTest::newRow("invalid start byte") << QByteArray("\xff\xfe\x80", 3);
        QTest::newRow("truncated sequence") << QByteArray("key-\xe2\x82", 6);
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf", 2);
    }
    void nonUtf8ItemReadsEmpty() {
        QFETCH(QByteArray, bytes);
        QVERIFY(storeRaw(m_account, bytes));
        QCOMPARE(m_store->read(m_account), QString());
        // Unreadable content is a fault of that one item and must not mark the whole service as
        // unavailable.
        QVERIFY(m_store->isAvailable());
    }

    // The cache answers repeated reads; an item changed past the store is seen
    // after the cache is cleared, and a write through the store is seen at once.
    void cache() {
        m_store->write(QStringLiteral("cached-value"), m_account);
        QVERIFY(clearRaw(m_account));
        QCOMPARE(m_store->read(m_account), QStringLiteral("cached-value"));
        m_store->clearCache();
        QCOMPARE(m_store->read(m_account), QString());
        QVERIFY(storeRaw(m_account, "outside-value"));
        // The empty answer was cached as well, so the item just added from outside stays hidden.
        QCOMPARE(m_store->read(m_account), QString());
        m_store->write(QStringLiteral("inside-value"), m_account);
        QCOMPARE(m_store->read(m_account), QStringLiteral("inside-value"));
        // The store's write replaced the outside item, which shows that both use matching
        // attributes.
        QCOMPARE(itemCount(m_account), 1);
    }

    // When the Secret Service cannot keep secrets the store says why, reads
    // give "", and the secret is not written anywhere else.
    void unavailableServiceIsReported_data() {
        // 0 is a bus address nobody listens on, 1 a service without a keyring, 2 a locked keyring.
        // The message column is compared as a prefix, so a reported text may go on after it.
        QTest::addColumn<int>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("no session bus") << 0 << "Secure storage is unavailable: no Secret Service";
        QTest::newRow("no keyring created") << 1 << "Secure storage is unavailable: there is no keyring";
        QTest::newRow("keyring locked") << 2
                                        << "Secure storage is unavailable: the keyring is locked. Unlock it "
                                           "to use your saved keys and tokens.";
    }
    void unavailableServiceIsReported() {
        QFETCH(int, situation);
        QFETCH(QString, message);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        insertPrivateFolders(environment, root);
        std::optional<PrivateSecretService> service;
        if (situation == 0) {
            // Nothing creates a socket at this path, so connecting to the bus fails.
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + root.filePath(QStringLiteral("no-bus")));
        } else {
            service.emplace();
            QVERIFY(service->start(situation == 1 ? PrivateSecretService::Keyring::none
                                                  : PrivateSecretService::Keyring::locked));
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), service->address());
        }

        QProcess child;
        child.setProcessEnvironment(environment);
        // A new process is needed because the session bus address comes from the environment and
        // the connection is then shared within a process. This one is already tied to the shared
        // service.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(probeArgument)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
        const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
        // Without a keyring the first answer is left open, since the lack may only show when the
        // write is tried. By the end all three situations must report the store as unavailable.
        if (situation != 1)
            QCOMPARE(report.value(QStringLiteral("probed")), QJsonValue(false));
        QCOMPARE(report.value(QStringLiteral("available")), QJsonValue(false));
        QCOMPARE(report.value(QStringLiteral("read")), QJsonValue(QString()));
        const QString reported = report.value(QStringLiteral("message")).toString();
        QVERIFY2(reported.startsWith(message), qPrintable(reported));
        // Told once when it went unavailable; repeated failures of the same kind stay quiet.
        QCOMPARE(report.value(QStringLiteral("signals")).toInt(), situation == 1 ? 101 : 1);

        // Hidden entries are included because settings often live in dot folders. The private
        // keyring keeps its files under a separate root, so this walk covers only what the child
        // itself could have written.
        QDirIterator files(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(canary), qPrintable(file.fileName()));
        }
    }

private:
    // Created once in initTestCase() and shared by the tests, cache included.
    std::unique_ptr<KeychainStore> m_store;
    QString m_account;
};

int main(int argc, char** argv) {
    // Checked before the test runner sees the arguments, as it would reject this option. The child
    // must take this branch and never reach the suite, which would start further children.
    if (argc > 1 && qstrcmp(argv[1], probeArgument) == 0)
        return probeStore(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeychainStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_KeychainStore.moc"
