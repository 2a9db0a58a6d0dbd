/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls, with a cache
 * in front and a record of whether the service works. read() tries the cache, then the retry
 * pause, then the service; write() goes to the service and updates the cache once that succeeds.
 * Both report their outcome to noteSuccess() or noteFailure(), as does probe(), which asks without
 * touching an item. m_mutex guards the cache and the availability state. The note functions lock
 * it themselves, so callers release it first, and signals are emitted with it unlocked.
 */
#include "core/KeychainStore.h"

#include <QMutexLocker>
#include <QStringDecoder>

#include <libsecret/secret.h>

namespace murlane {

namespace {

// Built once, on first use, and kept for the life of the process. The two attribute names must
// match the keys of query(), and the zeroed entries after them end the list. With
// SECRET_SCHEMA_NONE the schema's name takes part in matching too, so changing serviceName would
// leave existing items unfound.
const SecretSchema* schema() {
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

// Whether the error says that no Secret Service answered at all.
bool isUnreachable(const GError* error) {
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_CANCELLED;
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
    default:
        return false;
    }
}

// Takes ownership of a GError and gives the reason the user reads.
QString reasonFor(GError* error) {
    const QString detail = QString::fromUtf8(error->message);
    QString reason;
    // This test comes first because a cancelled request is worded as a locked keyring;
    // isUnreachable() leaves that one G_IO_ERROR code out for the same reason.
    if ((error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
        (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED))
        reason = KeychainStore::tr("the keyring is locked. Unlock it to use your saved keys and tokens.");
    else if (isUnreachable(error))
        reason =
            KeychainStore::tr("no Secret Service (such as GNOME Keyring, KWallet or KeePassXC) is running "
                              "(%1). Keys and tokens cannot be saved until one is.")
                .arg(detail);
    // gnome-keyring answers a request for a keyring that was never created
    // with "unknown method" on a path that does not exist.
    else if (error->domain == G_DBUS_ERROR &&
             (error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_UNKNOWN_METHOD))
        reason = KeychainStore::tr("there is no keyring to keep keys and tokens in (%1). Create a default "
                                   "keyring in your desktop's password manager.")
                     .arg(detail);
    else
        reason = KeychainStore::tr("the Secret Service refused the request (%1).").arg(detail);
    g_error_free(error);
    return reason;
}

// The attribute table libsecret's calls take; the caller unrefs it.
GHashTable* attributeTable(const QString& account) {
    // The table owns its strings and frees them with g_free, hence the g_strdup copies: the
    // toUtf8() temporaries are gone once the insert statement ends.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    const QMap<QString, QString> query = KeychainStore::query(account);
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        g_hash_table_insert(table, g_strdup(it.key().toUtf8().constData()),
                            g_strdup(it.value().toUtf8().constData()));
    return table;
}

} // namespace

KeychainStore::KeychainStore(QObject* parent)
    : SecretStore(parent) {}

QMap<QString, QString> KeychainStore::query(const QString& account) {
    return {{QStringLiteral("service"), QString::fromLatin1(serviceName)},
            {QStringLiteral("account"), account}};
}

bool KeychainStore::refreshAvailability() {
    return probe();
}

void KeychainStore::clearCache() {
    QMutexLocker locker(&m_mutex);
    m_cache.clear();
}

bool KeychainStore::isAvailable() {
    {
        QMutexLocker locker(&m_mutex);
        if (m_state != State::unknown)
            return m_state == State::available;
    }
    // The block above has released the mutex by now. probe() ends in a note function that locks it
    // again, and a QMutex locked twice by one thread deadlocks.
    return probe();
}

QString KeychainStore::availabilityMessage() {
    // Called for its effect: if nothing has been asked yet, it fills m_message. The message is
    // empty while the service is available.
    isAvailable();
    QMutexLocker locker(&m_mutex);
    return m_message;
}

// The caller must hold m_mutex. After a failure at 0 ms, a read at 3000 ms is skipped and one at
// 5000 ms asks again; another failure restarts the count.
bool KeychainStore::shouldSkipService() {
    return m_state == State::unavailable && m_sinceFailure.isValid() &&
           m_sinceFailure.elapsed() < retryIntervalMs;
}

QString KeychainStore::read(const QString& account) {
    QMutexLocker locker(&m_mutex);
    // An empty cached value is a hit as well, so an account without an item does not cost a
    // request on every read.
    if (const auto it = m_cache.constFind(account); it != m_cache.cend())
        return *it;
    if (shouldSkipService())
        return {};

    GError* error = nullptr;
    GHashTable* attributes = attributeTable(account);
    SecretValue* secret = secret_password_lookupv_binary_sync(schema(), attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        const QString reason = reasonFor(error);
        locker.unlock();
        noteFailure(reason);
        return {};
    }

    QString value;
    if (secret) {
        gsize length = 0;
        const gchar* data = secret_value_get(secret, &length);
        // Keep the bytes exactly as stored, a leading byte-order mark included;
        // anything that is not UTF-8 (a cut-off sequence at the end too) reads
        // as no value.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
        QString decoded = decoder.decode(QByteArrayView(data, qsizetype(length)));
        if (!decoder.hasError())
            value = std::move(decoded);
        // data points into the secret's own memory, so the secret is released only after decoding.
        secret_value_unref(secret);
    }
    m_cache.insert(account, value);
    locker.unlock();
    noteSuccess();
    return value;
}

// The retry pause does not apply here: a write asks the service even right after a failure.
void KeychainStore::write(const QString& value, const QString& account) {
    QMutexLocker locker(&m_mutex);
    GHashTable* attributes = attributeTable(account);
    GError* error = nullptr;
    QString stored;
    bool deleted = false;
    if (isBlank(value)) {
        // Deleting an item that does not exist is no failure; the result only
        // says whether there was one.
        deleted = secret_password_clearv_sync(schema(), attributes, nullptr, &error);
    } else {
        const QByteArray bytes = value.toUtf8();
        const QByteArray label = QStringLiteral("Murlane: %1").arg(account).toUtf8();
        SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
        // Storing replaces an item with the same attributes, so there is one item per account.
        secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.constData(),
                                           secret, nullptr, &error);
        secret_value_unref(secret);
        stored = value;
    }
    g_hash_table_unref(attributes);
    if (error) {
        // The item is as it was; what the cache holds for it stays true.
        const QString reason = reasonFor(error);
        locker.unlock();
        noteFailure(reason);
        return;
    }
    const auto previous = m_cache.constFind(account);
    // Worked out before the insert below, which overwrites the old value. Storing "abc" over a
    // cached "abc" is no change, but with nothing cached it counts as one, because the old value
    // is unknown. A deletion counts if an item was removed or the cache held a non-empty value.
    const bool changed = stored.isEmpty() ? deleted || (previous != m_cache.cend() && !previous->isEmpty())
                                          : previous == m_cache.cend() || *previous != stored;
    m_cache.insert(account, stored);
    // Released before the signals, so that a slot called directly can use read() without a
    // deadlock.
    locker.unlock();
    noteSuccess();
    if (changed)
        Q_EMIT itemChanged(account);
}

bool KeychainStore::probe() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        noteFailure(reasonFor(error));
        return false;
    }
    // A locked default keyring would make every read ask for the password; say so
    // up front rather than after the first silent empty read.
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    // No collection and no error means that no default keyring is set; that counts as not locked,
    // and the probe succeeds.
    const bool locked = collection && secret_collection_get_locked(collection);
    if (collection)
        g_object_unref(collection);
    // Both objects are released before the error is looked at, so the early returns below leak
    // nothing.
    g_object_unref(service);
    if (error) {
        noteFailure(reasonFor(error));
        return false;
    }
    if (locked) {
        noteFailure(tr("the keyring is locked. Unlock it to use your saved keys and tokens."));
        return false;
    }
    noteSuccess();
    return true;
}

void KeychainStore::noteSuccess() {
    QMutexLocker locker(&m_mutex);
    const bool changed = m_state != State::available;
    m_state = State::available;
    m_message.clear();
    // With the timer invalid, shouldSkipService() lets the next uncached read through.
    m_sinceFailure.invalidate();
    locker.unlock();
    if (changed)
        Q_EMIT availabilityChanged(true);
}

void KeychainStore::noteFailure(const QString& reason) {
    QMutexLocker locker(&m_mutex);
    const QString message = tr("Secure storage is unavailable: %1").arg(reason);
    // A new reason counts as a change too: going from a locked keyring to no service emits the
    // signal again, so the message shown can be refreshed.
    const bool changed = m_state != State::unavailable || m_message != message;
    m_state = State::unavailable;
    m_message = message;
    m_sinceFailure.start();
    locker.unlock();
    if (changed)
        Q_EMIT availabilityChanged(false);
}

} // namespace murlane
