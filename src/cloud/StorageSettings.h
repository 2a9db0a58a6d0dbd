#pragma once

#include "cloud/CloudStorageContext.h"
#include "cloud/r2/R2Endpoint.h"
#include "cloud/r2/R2RequestSigner.h"
#include "model/StorageMode.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace murlane {

class SecretStore;
class UserDefaults;

// The storage choice as the user left it: the storage mode, the Murlane Cloud
// address and session token, and the four values of the user's own R2 bucket,
// from the settings file and the secure store. Everything that sends
// meetings or media somewhere (the cloud manager, the uploads, the recovery of
// interrupted uploads, the recorder) asks it for a storage context instead of
// reaching into the settings. Only the mode is held here; every other value is
// read afresh on each call, so an edit made by a window counts at once.
class StorageSettings : public QObject {
    Q_OBJECT
public:
    // The built-in Murlane Cloud API, and the address of a former fallback
    // host that older installations may still hold under "ManagedAPIBaseURL".
    static constexpr auto productionAPIBaseURL = "https://api.murlane.app";
    static constexpr auto retiredAPIBaseURL = "https://murlane-cloud.fly.dev";

    // r2Endpoint: where R2 requests go instead of the account's own endpoint
    // (tests). The mode is read from "StorageMode" here, and not written back.
    StorageSettings(UserDefaults& defaults, SecretStore& secrets,
                    std::optional<R2Endpoint> r2Endpoint = std::nullopt, QObject* parent = nullptr);

    UserDefaults& defaults() const { return *m_defaults; }
    SecretStore& secrets() const { return *m_secrets; }

    StorageMode mode() const { return m_mode; }
    // Writes "StorageMode" on every call, also when the mode does not change.
    void setMode(StorageMode mode);

    // The stored or built-in address, not yet checked.
    QString managedAPIBaseURLString() const;
    // Throws MurlaneError invalidConfiguration.
    QUrl managedBaseURL() const;
    // "" when no account is signed in.
    QString managedSessionToken() const;
    // A blank token signs the account out on this computer.
    void setManagedSessionToken(const QString& token);

    // Whether the mode (the current one when none is given) has everything it
    // needs: all four R2 values, or a session token.
    bool isStorageConfigured(std::optional<StorageMode> mode = std::nullopt) const;
    // The managed cloud is the mode and a session token is stored.
    bool hasManagedSession() const;
    // A signer when all four R2 values are stored, none when one is missing.
    // Every signer built from the settings, for a recording, the library's
    // listing, the recovery of interrupted uploads or the connection test,
    // comes from here, so a value that could break the requests it goes into
    // (the access key ID goes into every request's Authorization header) is
    // never sent: throws MurlaneError invalidConfiguration naming the first
    // stored value that holds a line break (U+2028, U+2029 and NEL
    // included) or another control character.
    std::optional<R2RequestSigner> r2SignerFromSettings() const;
    // The storage target of one operation in the given mode (the current one
    // when none is given). Throws MurlaneError invalidConfiguration.
    CloudStorageContext recordingContext(std::optional<StorageMode> mode = std::nullopt) const;

Q_SIGNALS:
    void modeChanged();
    // The mode or a stored secret of the storage choice changed.
    void configurationChanged();

private:
    QString setting(const QString& key) const;
    void checkR2Values() const;

    UserDefaults* m_defaults;
    SecretStore* m_secrets;
    std::optional<R2Endpoint> m_r2Endpoint;
    StorageMode m_mode = StorageMode::managed;
};

} // namespace murlane
