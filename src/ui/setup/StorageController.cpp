/*
 * Gives a setup window its storage page: the mode, the sign-in and the user's own R2 values with
 * their test. Account ID and bucket are kept in the settings, the two access keys in the secret
 * store, and the mode, sign-in and test are passed on to the storage manager. Each R2 setter goes
 * through accept(), writes, and then calls valuesEdited(), which discards the last test.
 * m_generation ties a running test to the values it started with, and m_refused holds a message
 * for each field whose latest text was not saved, which blocks testing and readiness.
 */
#include "ui/setup/StorageController.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/StorageSettings.h"
#include "cloud/managed/WebAuthenticator.h"
#include "core/HttpHeaders.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "ui/setup/SetupLogging.h"

#include <QPointer>

namespace murlane {

StorageController::StorageController(SetupWindow window, CloudStorageManager& cloud, UserDefaults& defaults,
                                     SecretStore& secrets, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_cloud(cloud)
    , m_defaults(defaults)
    , m_secrets(secrets)
    , m_r2Check(new ConnectionCheck(this)) {
    // Both canTestR2() and isReady() depend on the mode, and their signals hang on
    // configurationChanged, so a mode change has to send that too.
    connect(&m_cloud, &CloudStorageManager::modeChanged, this, [this] {
        Q_EMIT modeChanged();
        Q_EMIT configurationChanged();
    });
    connect(&m_cloud, &CloudStorageManager::managedEmailChanged, this,
            &StorageController::managedEmailChanged);
    connect(&m_cloud, &CloudStorageManager::isSigningInChanged, this, &StorageController::isSigningInChanged);
    connect(&m_cloud, &CloudStorageManager::statusMessageChanged, this,
            &StorageController::statusMessageChanged);
    // statusMessage() puts the manual address text ahead of the manager's status, so a change of
    // that address changes the message as well.
    connect(&m_cloud.webAuthenticator(), &WebAuthenticator::manualAddressChanged, this,
            &StorageController::statusMessageChanged);
    connect(&m_cloud, &CloudStorageManager::storageConfigurationChanged, this,
            &StorageController::configurationChanged);
    connect(&m_secrets, &SecretStore::itemChanged, this, [this](const QString& account) {
        if (account == SecretAccount::r2AccessKeyID || account == SecretAccount::r2SecretAccessKey)
            Q_EMIT r2ValuesChanged();
    });
    // The account and bucket live in the settings, which the storage manager
    // does not watch.
    for (const char* key : {r2AccountIDKey, r2BucketKey}) {
        m_defaults.onChange(QString::fromLatin1(key), this, [this] {
            Q_EMIT r2ValuesChanged();
            Q_EMIT configurationChanged();
        });
    }
    m_defaults.onChange(QString::fromLatin1(r2VerifiedKey), this, [this] { Q_EMIT r2VerifiedChanged(); });
    connect(&m_secrets, &SecretStore::availabilityChanged, this, &StorageController::noteKeyring);

    // Derived values follow their inputs.
    connect(this, &StorageController::configurationChanged, this, &StorageController::canTestR2Changed);
    connect(m_r2Check, &ConnectionCheck::changed, this, &StorageController::canTestR2Changed);
    connect(this, &StorageController::configurationChanged, this, &StorageController::readyChanged);
    connect(this, &StorageController::r2VerifiedChanged, this, &StorageController::readyChanged);
}

StorageMode StorageController::mode() const {
    return m_cloud.mode();
}

// Judged by the presence of a session token alone; no request is made to see whether it is still
// accepted.
bool StorageController::isSignedIn() const {
    return !m_cloud.storageSettings().managedSessionToken().isEmpty();
}

QString StorageController::managedEmail() const {
    return m_cloud.managedEmailText();
}

bool StorageController::isSigningIn() const {
    return m_cloud.isSigningIn();
}

QString StorageController::statusMessage() const {
    if (const QString waiting = m_cloud.webAuthenticator().manualAddressText(); !waiting.isEmpty())
        return waiting;
    return m_cloud.statusMessageText();
}

// Fully encoded, so the text can be pasted into a browser as it stands.
QString StorageController::signInAddress() const {
    return m_cloud.webAuthenticator().manualAddress().toString(QUrl::FullyEncoded);
}

bool StorageController::isStorageConfigured() const {
    return m_cloud.isStorageConfigured();
}

QString StorageController::setting(const char* key) const {
    return m_defaults.stringValue(QString::fromLatin1(key)).value_or(QString());
}

QString StorageController::r2AccountID() const {
    return setting(r2AccountIDKey);
}

QString StorageController::r2Bucket() const {
    return setting(r2BucketKey);
}

QString StorageController::r2AccessKeyID() const {
    return m_secrets.read(SecretAccount::r2AccessKeyID);
}

QString StorageController::r2SecretAccessKey() const {
    return m_secrets.read(SecretAccount::r2SecretAccessKey);
}

bool StorageController::isR2Verified() const {
    return m_defaults.boolValue(QString::fromLatin1(r2VerifiedKey)).value_or(false);
}

// A refused field blocks the test because the store still holds that field's earlier value: the
// test would judge something other than what the user typed.
bool StorageController::canTestR2() const {
    return mode() == StorageMode::ownR2 && isStorageConfigured() && m_refused.isEmpty() &&
           m_r2Check->state() != ConnectionCheck::State::Running;
}

// A refused field blocks both modes. After that, managed storage only needs to be configured,
// while the user's own bucket also needs the remembered flag: complete R2 values with the flag at
// false are not ready.
bool StorageController::isReady() const {
    if (!isStorageConfigured() || !m_refused.isEmpty())
        return false;
    return mode() == StorageMode::managed || isR2Verified();
}

// Returns true when the setter may store the text. On false nothing is written and the setter must
// stop, as the refusal is already on display.
bool StorageController::accept(R2Field field, const QString& text) {
    if (!holdsControlCharacter(text)) {
        // Signals only when this field had been refused before. The setter's own valuesEdited()
        // then updates the check, which still fails if another field remains refused.
        if (m_refused.remove(field) > 0) {
            Q_EMIT canTestR2Changed();
            Q_EMIT readyChanged();
        }
        return true;
    }
    static const QMap<R2Field, const char*> names{
        {R2Field::accountID, QT_TR_NOOP("The R2 account ID")},
        {R2Field::bucket, QT_TR_NOOP("The bucket name")},
        {R2Field::accessKeyID, QT_TR_NOOP("The access key ID")},
        {R2Field::secretAccessKey, QT_TR_NOOP("The secret access key")},
    };
    // Recorded before valuesEdited() runs, since that reads m_refused to put the message on the
    // check.
    m_refused.insert(field, tr("%1 holds a line break or another control character and was not saved. Paste "
                               "the value alone.")
                                .arg(tr(names.value(field))));
    valuesEdited();
    Q_EMIT canTestR2Changed();
    Q_EMIT readyChanged();
    return false;
}

// Shows one message even when several fields are refused. Once that field is accepted, the next
// edit result carries the message of one that remains.
QString StorageController::refusal() const {
    return m_refused.isEmpty() ? QString() : m_refused.first();
}

// The text is tested and stored without trimming, so a pasted "1234\n" is refused here, whereas an
// API key with the same ending is trimmed first.
void StorageController::setR2AccountID(const QString& text) {
    if (!accept(R2Field::accountID, text))
        return;
    m_defaults.setString(QString::fromLatin1(r2AccountIDKey), text);
    valuesEdited();
}

void StorageController::setR2Bucket(const QString& text) {
    if (!accept(R2Field::bucket, text))
        return;
    m_defaults.setString(QString::fromLatin1(r2BucketKey), text);
    valuesEdited();
}

void StorageController::setR2AccessKeyID(const QString& text) {
    if (!accept(R2Field::accessKeyID, text))
        return;
    m_secrets.write(text, SecretAccount::r2AccessKeyID);
    // Asked after the write, so a keyring that cannot be used is reported along with the edit.
    noteKeyring();
    valuesEdited();
}

void StorageController::setR2SecretAccessKey(const QString& text) {
    if (!accept(R2Field::secretAccessKey, text))
        return;
    m_secrets.write(text, SecretAccount::r2SecretAccessKey);
    noteKeyring();
    valuesEdited();
}

void StorageController::valuesEdited() {
    // Whatever was tested is no longer what is stored.
    ++m_generation;
    m_r2Check->reset();
    setR2Verified(false);
    // Has to follow the reset, which would otherwise wipe the message. It also keeps a refusal
    // visible while the user edits a different field.
    if (!m_refused.isEmpty())
        m_r2Check->fail(refusal());
}

void StorageController::setR2Verified(bool verified) {
    // Only the onboarding remembers a test; the settings window never
    // touches its flag.
    if (m_window == SetupWindow::onboarding)
        m_defaults.setBool(QString::fromLatin1(r2VerifiedKey), verified);
}

void StorageController::noteKeyring() {
    const QString message = m_secrets.isAvailable() ? QString() : m_secrets.availabilityMessage();
    if (message == m_keyringMessage)
        return;
    m_keyringMessage = message;
    Q_EMIT keyringMessageChanged();
}

// Emits nothing itself: the manager's modeChanged signal comes back through the constructor's
// connection.
void StorageController::selectMode(StorageMode mode) {
    if (mode == this->mode())
        return;
    m_cloud.setMode(mode);
}

void StorageController::signIn() {
    // A second click must not begin another sign-in while one is under way.
    if (m_cloud.isSigningIn())
        return;
    m_cloud.signInWithGoogle();
}

void StorageController::signOut() {
    m_cloud.signOut();
}

void StorageController::testR2() {
    if (m_r2Check->state() == ConnectionCheck::State::Running)
        return;
    // Says why no test runs, instead of testing the older values that are still stored.
    if (!m_refused.isEmpty()) {
        m_r2Check->fail(refusal());
        return;
    }
    // The onboarding offers its test only for complete values. The settings
    // window's button is always there, so an incomplete set is tried too and
    // fails with the storage manager's sentence that says what is missing.
    if (m_window == SetupWindow::onboarding && !canTestR2())
        return;
    // Taken before the test starts and handed over by value, so the coroutine can compare its own
    // number with the current one later.
    const quint64 generation = ++m_generation;
    // Started before the coroutine is called, because that runs at once up to its first wait; a
    // result that came straight back would otherwise be overwritten by the running state.
    m_r2Check->start();
    runR2Test(generation);
}

QCoro::Task<void> StorageController::runR2Test(quint64 generation) {
    const QPointer<StorageController> self(this);
    std::exception_ptr failure;
    try {
        co_await m_cloud.testR2Connection();
    } catch (...) {
        // Only held here, so that the two tests below apply to a failure as well as to a success.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The edit that raised the generation has already reset the check, so returning leaves no
    // running state behind.
    if (generation != m_generation) {
        Q_EMIT staleR2ResultDropped();
        co_return;
    }
    if (failure) {
        // In the settings window this changes nothing, and the result lives only in the check.
        setR2Verified(false);
        const QString message = userReadableText(failure);
        qCInfo(lcSetup).noquote() << "The bucket test failed:" << message;
        m_r2Check->fail(message);
        co_return;
    }
    setR2Verified(true);
    m_r2Check->succeed(tr("Upload and cleanup succeeded"));
}

// Needs the remembered flag and a complete configuration together, so a flag left over from values
// that are now missing shows no success. The settings window only gets its keyring message
// refreshed.
void StorageController::restoreVerifiedState() {
    noteKeyring();
    if (m_window == SetupWindow::onboarding && isR2Verified() && isStorageConfigured())
        m_r2Check->succeed(tr("Upload and cleanup succeeded"));
}

} // namespace murlane
