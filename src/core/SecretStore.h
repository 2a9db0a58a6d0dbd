#pragma once

#include <QLatin1StringView>
#include <QObject>
#include <QString>

namespace murlane {

// The names of the program's secrets in the secure store, each spelled here
// and nowhere else.
namespace SecretAccount {
inline constexpr QLatin1StringView managedSessionToken("managed-session-token");
inline constexpr QLatin1StringView r2AccessKeyID("r2-access-key-id");
inline constexpr QLatin1StringView r2SecretAccessKey("r2-secret-access-key");
inline constexpr QLatin1StringView assemblyAIKey("assemblyai-api-key");
inline constexpr QLatin1StringView openAIKey("openai-api-key");
inline constexpr QLatin1StringView webhookSecret("recording-webhook-secret");
} // namespace SecretAccount

// Where the program keeps its secrets (API keys, the cloud session token, the
// R2 credentials, the webhook secret), one text per account. The program hands
// one store to every object that needs a secret: the desktop's keyring
// (KeychainStore) in the running program, a store in memory in tests that are
// not about the keyring.
//
// The contract every caller codes against:
// - read(account) gives the stored text exactly as stored, or "" when there is
//   none or the store cannot be reached.
// - write(value, account) stores value untrimmed; a value that is blank after
//   trimming white space and line breaks deletes the item instead.
// - itemChanged(account) follows every write that changed what read() gives.
// - An unreachable store would look exactly like "no key entered", so the
//   store also says whether it is available and, when not, why.
class SecretStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ isAvailable NOTIFY availabilityChanged)
    Q_PROPERTY(QString availabilityMessage READ availabilityMessage NOTIFY availabilityChanged)
public:
    using QObject::QObject;
    ~SecretStore() override;

    virtual QString read(const QString& account) = 0;
    virtual void write(const QString& value, const QString& account) = 0;
    virtual bool isAvailable() = 0;
    // Empty while available; otherwise the sentence the windows show.
    virtual QString availabilityMessage() = 0;

    // Whether value is what write() takes as "delete the item".
    static bool isBlank(const QString& value) { return value.trimmed().isEmpty(); }

Q_SIGNALS:
    void availabilityChanged(bool available);
    // A write through this store changed the item of account.
    void itemChanged(const QString& account);
};

} // namespace murlane
