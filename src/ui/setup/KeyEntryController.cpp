/*
 * Runs one API key field, for AssemblyAI or OpenAI, on top of the transcription manager, the
 * secret store and the settings. An edit is stored first and then scheduled with the verifier; a
 * test schedules the stored key without the wait. The verifier reads the key back through key(),
 * starts the check, calls m_verify and hands the outcome to finish(), which writes the verified
 * flag and the state the window shows. No copy of the key is kept here, so changes made elsewhere
 * arrive as signals and the getters read the stores again.
 */
#include "ui/setup/KeyEntryController.h"

#include "core/HttpHeaders.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "services/AssemblyAIService.h"
#include "services/MeetingInsightsClient.h"
#include "services/TranscriptionManager.h"
#include "ui/setup/SetupLogging.h"

#include <QDesktopServices>

namespace murlane {

KeyEntryController::KeyEntryController(Service service, TranscriptionManager& transcription,
                                       UserDefaults& defaults, SecretStore& secrets, QObject* parent,
                                       Sleeper sleeper)
    : QObject(parent)
    , m_service(service)
    , m_transcription(transcription)
    , m_defaults(defaults)
    , m_secrets(secrets)
    , m_check(new ConnectionCheck(this))
    , m_verifier(std::move(sleeper))
    , m_openURL([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    // The lambdas hold the manager's address, as m_transcription does, so the manager must outlive
    // this controller.
    if (service == Service::AssemblyAI)
        m_verify = [manager = &transcription](QString key) {
            return manager->verifyAssemblyAIKey(std::move(key));
        };
    else
        m_verify = [manager = &transcription](QString key) {
            return manager->verifyOpenAIKey(std::move(key));
        };

    // The other window may edit the same key or flag; both fields follow.
    connect(&m_secrets, &SecretStore::itemChanged, this, [this](const QString& changed) {
        if (changed == account()) {
            Q_EMIT keyChanged();
            Q_EMIT canTestChanged();
        }
    });
    // This handler is told no account, so both signals go out whichever key changed. An extra one
    // only makes the bindings read the same values again.
    connect(&m_transcription, &TranscriptionManager::keysChanged, this, [this] {
        Q_EMIT keyChanged();
        Q_EMIT canTestChanged();
    });
    m_defaults.onChange(verifiedFlag(), this, [this] { Q_EMIT verifiedChanged(); });
    connect(m_check, &ConnectionCheck::changed, this, &KeyEntryController::canTestChanged);
    connect(&m_secrets, &SecretStore::availabilityChanged, this, &KeyEntryController::noteKeyring);
}

KeyEntryController::~KeyEntryController() = default;

QString KeyEntryController::account() const {
    return m_service == Service::AssemblyAI ? QString(SecretAccount::assemblyAIKey)
                                            : QString(SecretAccount::openAIKey);
}

// The flag is kept per service, so clearing it for one key leaves the other key's state alone.
QString KeyEntryController::verifiedFlag() const {
    return QString::fromLatin1(m_service == Service::AssemblyAI ? TranscriptionManager::assemblyAIVerifiedKey
                                                                : TranscriptionManager::openAIVerifiedKey);
}

// Trimmed on every read: a stored " abc " gives "abc", and a value of blanks alone gives "", which
// hasKey() counts as no key.
QString KeyEntryController::key() const {
    return m_secrets.read(account()).trimmed();
}

// A flag that was never written counts as not verified.
bool KeyEntryController::isVerified() const {
    return m_defaults.boolValue(verifiedFlag()).value_or(false);
}

QString KeyEntryController::successText() const {
    return m_service == Service::AssemblyAI ? tr("Key verified with AssemblyAI")
                                            : tr("Key verified with OpenAI");
}

QUrl KeyEntryController::signUpURL() const {
    return m_service == Service::AssemblyAI
               ? QUrl(QStringLiteral("https://www.assemblyai.com/dashboard/signup"))
               : QUrl(QStringLiteral("https://platform.openai.com/api-keys"));
}

// The keyring is looked at after the write, so the message shown matches the state the write left
// behind.
void KeyEntryController::store(const QString& key) {
    if (m_service == Service::AssemblyAI)
        m_transcription.setAssemblyAIKey(key);
    else
        m_transcription.setOpenAIKey(key);
    noteKeyring();
}

void KeyEntryController::noteKeyring() {
    // A keyring that is locked or gone reads back nothing, which would look
    // exactly like "no key entered": say why instead.
    const QString message = m_secrets.isAvailable() ? QString() : m_secrets.availabilityMessage();
    // An unchanged message emits nothing, so this may be called after every write and on every
    // availability signal.
    if (message == m_keyringMessage)
        return;
    m_keyringMessage = message;
    Q_EMIT keyringMessageChanged();
}

void KeyEntryController::edit(const QString& text) {
    // A key goes into every request's Authorization header: one with a line
    // break or another control character inside is not stored at all.
    if (holdsControlCharacter(text.trimmed())) {
        // Without this, a check still pending for the previous text could report over the message
        // below. The key stored before stays as it is.
        m_verifier.cancel();
        m_check->fail(tr("The key holds a line break or another control character and was not saved. Paste "
                         "the key alone."));
        return;
    }
    // Stored before the check is scheduled, because the verifier's second argument reads the key
    // back from the store and has to find this text there.
    store(text);
    // The result on screen belongs to the previous text.
    m_check->reset();
    // An implausible key only cancels: it is stored, never sent.
    m_verifier.schedule(
        text, [this] { return key(); }, [this] { m_check->start(); },
        [this](QString candidate) { return m_verify(std::move(candidate)); },
        [this](const QString& checked, std::exception_ptr error) { finish(checked, std::move(error)); });
}

// Works from the stored key and not from the field's text, so a text that edit() refused is never
// sent from here. The last argument, 0, takes the place of the usual wait after an edit.
void KeyEntryController::test() {
    const QString stored = key();
    if (stored.isEmpty()) {
        m_verifier.cancel();
        return;
    }
    m_verifier.schedule(
        stored, [this] { return key(); }, [this] { m_check->start(); },
        [this](QString candidate) { return m_verify(std::move(candidate)); },
        [this](const QString& checked, std::exception_ptr error) { finish(checked, std::move(error)); }, 0);
}

// Each service has its own test for a refusal, and finish() relies on it to tell a bad key from a
// check that could not be completed.
bool KeyEntryController::isRejection(const std::exception_ptr& error) const {
    return m_service == Service::AssemblyAI ? isAssemblyAIKeyRejection(error) : isOpenAIKeyRejection(error);
}

// A null error means the service accepted the key. With the flag at true, a time-out shows its
// message and leaves true in place, while a refusal writes false before the message is shown.
void KeyEntryController::finish(const QString& checked, std::exception_ptr error) {
    if (error) {
        const QString service =
            m_service == Service::AssemblyAI ? QStringLiteral("AssemblyAI") : QStringLiteral("OpenAI");
        const QString message = userReadableText(error);
        if (isRejection(error)) {
            m_defaults.setBool(verifiedFlag(), false);
            // A refusal's text may quote part of the key back: it stays out of the log.
            qCInfo(lcSetup).noquote() << service << "refused the key";
        } else {
            qCInfo(lcSetup).noquote() << "The" << service << "key could not be checked:" << message;
        }
        m_check->fail(message);
        return;
    }
    // Stored before the flag is set, so storing can no longer clear it.
    store(checked);
    m_defaults.setBool(verifiedFlag(), true);
    m_check->succeed(successText());
}

// The keyring comes first: while it is locked the key reads back empty, so no success is shown and
// the keyring's message explains why.
void KeyEntryController::restoreVerifiedState() {
    noteKeyring();
    if (hasKey() && isVerified())
        m_check->succeed(successText());
}

// setOpenURL() can leave an empty function, and calling one would throw.
void KeyEntryController::openSignUpPage() {
    if (m_openURL)
        m_openURL(signUpURL());
}

} // namespace murlane
