/*
 * Combines the settings file and the secret store into the storage choice the rest of the program
 * works with. The mode is read once at construction and then changed through setMode, while
 * addresses, bucket values and secrets are looked up on each call. Those lookups feed the checks
 * that end in a signer or a storage context, and incomplete or malformed values surface there as
 * configuration errors. Changes to the mode or to the three storage secrets are announced by
 * signals.
 */
#include "cloud/StorageSettings.h"

#include "core/HttpHeaders.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "model/MurlaneError.h"

namespace murlane {

namespace {

const QString storageModeKey = QStringLiteral("StorageMode");
const QString managedBaseURLKey = QStringLiteral("ManagedAPIBaseURL");
const QString r2AccountKey = QStringLiteral("R2AccountID");
const QString r2BucketKey = QStringLiteral("R2Bucket");

} // namespace

StorageSettings::StorageSettings(UserDefaults& defaults, SecretStore& secrets,
                                 std::optional<R2Endpoint> r2Endpoint, QObject* parent)
    : QObject(parent)
    , m_defaults(&defaults)
    , m_secrets(&secrets)
    , m_r2Endpoint(std::move(r2Endpoint)) {
    // Only the exact raw value chooses the user's bucket; anything else,
    // another letter case too, is the managed cloud.
    m_mode = defaults.stringValue(storageModeKey) == QStringLiteral("ownR2") ? StorageMode::ownR2
                                                                             : StorageMode::managed;
    // The account ID and bucket name live in the settings file, so a change to them does not come
    // through this connection.
    connect(m_secrets, &SecretStore::itemChanged, this, [this](const QString& account) {
        if (account == SecretAccount::managedSessionToken || account == SecretAccount::r2AccessKeyID ||
            account == SecretAccount::r2SecretAccessKey)
            Q_EMIT configurationChanged();
    });
}

QString StorageSettings::setting(const QString& key) const {
    // A key that was never stored reads like one stored empty, so callers need a single isEmpty
    // check.
    return m_defaults->stringValue(key).value_or(QString());
}

void StorageSettings::setMode(StorageMode mode) {
    const bool changed = m_mode != mode;
    m_mode = mode;
    // Both the member and the stored value are updated before the signals go out, so a slot that
    // asks for the mode or a context already gets the new one.
    m_defaults->setString(storageModeKey, rawValue(mode));
    if (changed) {
        Q_EMIT modeChanged();
        Q_EMIT configurationChanged();
    }
}

QString StorageSettings::managedAPIBaseURLString() const {
    const std::optional<QString> stored = m_defaults->stringValue(managedBaseURLKey);
    // The retired address is replaced on reading and stays in the settings file. A stored empty
    // text is returned as it is, and managedBaseURL then refuses it.
    if (!stored || *stored == QLatin1StringView(retiredAPIBaseURL))
        return QString::fromLatin1(productionAPIBaseURL);
    return *stored;
}

QUrl StorageSettings::managedBaseURL() const {
    const QString text = managedAPIBaseURLString().trimmed();
    // Strict mode refuses malformed text instead of repairing it. The host is checked separately
    // below, since a scheme alone does not give an address to send to.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme() != QLatin1StringView("https") ||
        url.host().isEmpty())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Enter a valid HTTPS Murlane Cloud API URL."));
    return url;
}

QString StorageSettings::managedSessionToken() const {
    return m_secrets->read(SecretAccount::managedSessionToken);
}

void StorageSettings::setManagedSessionToken(const QString& token) {
    // Emits nothing itself; configurationChanged follows from the store's itemChanged for this
    // account.
    m_secrets->write(token, SecretAccount::managedSessionToken);
}

// Looks at presence alone. An R2 value with a control character or a malformed cloud address still
// counts as configured here, and is refused when a signer or context is built.
bool StorageSettings::isStorageConfigured(std::optional<StorageMode> mode) const {
    if (mode.value_or(m_mode) == StorageMode::ownR2) {
        return !setting(r2AccountKey).isEmpty() && !setting(r2BucketKey).isEmpty() &&
               !m_secrets->read(SecretAccount::r2AccessKeyID).isEmpty() &&
               !m_secrets->read(SecretAccount::r2SecretAccessKey).isEmpty();
    }
    return !managedSessionToken().isEmpty();
}

bool StorageSettings::hasManagedSession() const {
    // A token left in the store while the user's own bucket is the mode does not count as a
    // session.
    return m_mode == StorageMode::managed && !managedSessionToken().isEmpty();
}

// Absence and bad content are told apart: a missing value returns none before any content is
// checked, so the control character error can arise only once all four values are present.
std::optional<R2RequestSigner> StorageSettings::r2SignerFromSettings() const {
    const QString account = setting(r2AccountKey);
    if (account.isEmpty())
        return std::nullopt;
    const QString bucket = setting(r2BucketKey);
    if (bucket.isEmpty())
        return std::nullopt;
    const QString accessKey = m_secrets->read(SecretAccount::r2AccessKeyID);
    if (accessKey.isEmpty())
        return std::nullopt;
    const QString secretKey = m_secrets->read(SecretAccount::r2SecretAccessKey);
    if (secretKey.isEmpty())
        return std::nullopt;
    // Has to come before the signer is built, since this is what keeps a value with a line break
    // out of the requests.
    checkR2Values();
    return R2RequestSigner(account, bucket, accessKey, secretKey, m_r2Endpoint);
}

void StorageSettings::checkR2Values() const {
    // The order decides which value the error names: if both the bucket name and the secret key
    // hold a line break, the user is told about the bucket name. The message carries the label and
    // not the value, so a secret does not end up in it.
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("account ID"), setting(r2AccountKey)},
        {QStringLiteral("bucket name"), setting(r2BucketKey)},
        {QStringLiteral("access key ID"), m_secrets->read(SecretAccount::r2AccessKeyID)},
        {QStringLiteral("secret access key"), m_secrets->read(SecretAccount::r2SecretAccessKey)},
    };
    for (const auto& [name, value] : values) {
        if (holdsControlCharacter(value))
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("The stored R2 %1 holds a line break or another control character. Enter it "
                               "again in Settings.")
                    .arg(name));
    }
}

// Fills the fields of the chosen mode and leaves the other mode's fields at their defaults. It
// either returns a context with everything its mode needs or throws.
CloudStorageContext StorageSettings::recordingContext(std::optional<StorageMode> mode) const {
    CloudStorageContext context;
    context.mode = mode.value_or(m_mode);
    if (context.mode == StorageMode::ownR2) {
        std::optional<R2RequestSigner> signer = r2SignerFromSettings();
        // Here a missing value becomes an error, unlike in r2SignerFromSettings, because an
        // operation is about to use the storage. A control character has already thrown inside
        // that call.
        if (!signer)
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("Complete the R2 account, bucket, access key, and secret key fields."));
        context.r2Signer = std::move(signer);
        return context;
    }
    // The address is checked before the token, so a broken address is the
    // message even when nobody is signed in.
    context.managedBaseURL = managedBaseURL();
    const QString token = managedSessionToken();
    // An absent token is refused here, so a managed context from this function carries a token
    // that is not empty.
    if (token.isEmpty())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
    context.managedToken = token;
    return context;
}

} // namespace murlane
