#pragma once

#include "core/Sleeper.h"
#include "model/APIKeyAutoVerifier.h"
#include "ui/components/ConnectionCheck.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration>

#include <exception>
#include <functional>

namespace murlane {

class SecretStore;
class TranscriptionManager;
class UserDefaults;

// One API key field of the onboarding or the settings window: the key is
// stored on every edit, a plausible key is checked 0.45 s after the last
// edit, "Test" checks the stored key at once, and only a successful check
// sets the key's verified flag ("AssemblyAIKeyVerified", "OpenAIKeyVerified").
// A rejection by the service clears the flag; a time-out or a server error
// leaves a flag the unchanged key had earned. Both windows use it as it is;
// each owns one per key for the life of its window.
class KeyEntryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's controller makes its key fields")

public:
    enum class Service { AssemblyAI, OpenAI };
    Q_ENUM(Service)

private:
    Q_PROPERTY(Service service READ service CONSTANT)
    // The stored key, trimmed; "" when none is stored.
    Q_PROPERTY(QString key READ key NOTIFY keyChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY keyChanged)
    // The verified flag of the stored key.
    Q_PROPERTY(bool verified READ isVerified NOTIFY verifiedChanged)
    Q_PROPERTY(murlane::ConnectionCheck* check READ check CONSTANT)
    // A key is stored and no check runs: what the onboarding's "Test key" needs.
    Q_PROPERTY(bool canTest READ canTest NOTIFY canTestChanged)
    // Why the key could not be stored: the keyring's own sentence while it is
    // unavailable; "" otherwise.
    Q_PROPERTY(QString keyringMessage READ keyringMessage NOTIFY keyringMessageChanged)
    // "Key verified with AssemblyAI" or "Key verified with OpenAI".
    Q_PROPERTY(QString successText READ successText CONSTANT)
    // The vendor's page where a key is made.
    Q_PROPERTY(QUrl signUpURL READ signUpURL CONSTANT)

public:
    // The service's check of a key: completes when it is accepted.
    using Verify = std::function<QCoro::Task<void>(QString key)>;
    // Opens a page in the user's browser.
    using OpenURL = std::function<void(const QUrl&)>;

    // The key lives in the secure store, the flag in the settings; the check
    // goes to the transcription manager's service. `sleeper` does the
    // debounce's waiting (tests pass a manual clock's).
    KeyEntryController(Service service, TranscriptionManager& transcription, UserDefaults& defaults,
                       SecretStore& secrets, QObject* parent = nullptr, Sleeper sleeper = realSleeper());
    ~KeyEntryController() override;

    Service service() const { return m_service; }
    QString key() const;
    bool hasKey() const { return !key().isEmpty(); }
    bool isVerified() const;
    ConnectionCheck* check() const { return m_check; }
    bool canTest() const { return hasKey() && m_check->state() != ConnectionCheck::State::Running; }
    QString keyringMessage() const { return m_keyringMessage; }
    QString successText() const;
    QUrl signUpURL() const;
    APIKeyAutoVerifier& verifier() { return m_verifier; }

    // Replaces the service's check (tests that are not about the network).
    void setVerify(Verify verify) { m_verify = std::move(verify); }
    void setOpenURL(OpenURL open) { m_openURL = std::move(open); }

    // The field's edit: stores the text (trimmed; blank deletes the key), sets
    // the check to idle and schedules a check of a plausible key, or drops any
    // pending check. A key with a line break or another control character
    // inside is not stored: the check says so instead.
    Q_INVOKABLE void edit(const QString& text);
    // "Test": checks the stored key now, whatever it looks like; without a
    // stored key it only drops a pending check.
    Q_INVOKABLE void test();
    // When the window is shown: a stored key whose flag is set shows as
    // verified. Nothing is reset otherwise.
    Q_INVOKABLE void restoreVerifiedState();
    Q_INVOKABLE void openSignUpPage();

Q_SIGNALS:
    void keyChanged();
    void verifiedChanged();
    void canTestChanged();
    void keyringMessageChanged();

private:
    QString account() const;
    QString verifiedFlag() const;
    void store(const QString& key);
    void noteKeyring();
    void finish(const QString& key, std::exception_ptr error);
    bool isRejection(const std::exception_ptr& error) const;

    Service m_service;
    TranscriptionManager& m_transcription;
    UserDefaults& m_defaults;
    SecretStore& m_secrets;
    ConnectionCheck* m_check;
    APIKeyAutoVerifier m_verifier;
    Verify m_verify;
    OpenURL m_openURL;
    QString m_keyringMessage;
};

} // namespace murlane
