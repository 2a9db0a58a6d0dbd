#pragma once

#include "core/Clock.h"
#include "model/MeetingRecord.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace murlane {

class HttpClient;
class StorageSettings;
class WebAuthenticator;

// The Murlane Cloud account on this computer: Google sign-in through the
// browser and the exchange of its code for a session, sign-out with the
// private recovery records it leaves of the account's meetings, the
// revocation of the old session, and the account's status line (which the
// calendars share). It lives on the GUI thread like the manager that owns it.
class ManagedAccount : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        StorageSettings* settings = nullptr;          // required
        HttpClient* http = nullptr;                   // required
        WebAuthenticator* webAuthenticator = nullptr; // required
        // "murlane", or "murlane-dev" for the development variant.
        QString callbackScheme;
        // The meeting files that sign-out turns into recovery records.
        QString meetingsFolder;
        // The current time; empty: the system clock.
        WallClock clock;
        // After a sign-in stored its session, before it counts as finished.
        std::function<QCoro::Task<>()> signedIn;
        // After sign-out forgot the session and the address, before its
        // status is published.
        std::function<void()> signedOut;
    };

    explicit ManagedAccount(Configuration configuration, QObject* parent = nullptr);
    ~ManagedAccount() override;

    // Empty when no account is signed in.
    const std::optional<QString>& email() const { return m_email; }
    bool isSigningIn() const { return m_isSigningIn; }
    // Empty when there is none.
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const std::optional<QString>& message);

    // Never fails: the outcome is published in statusMessage, email, the
    // storage mode and isSigningIn.
    QCoro::Task<> signInWithGoogle();
    void signOut();

    // What sign-out keeps of a meeting on this computer: the record itself
    // outside the managed cloud; for the cloud's meetings a private
    // "Recovery recording" where a save, the webhook or retention is left to
    // do, a "Local recording" where only local files remain; none otherwise.
    std::optional<MeetingRecord> localRecoveryRecord(const MeetingRecord& record) const;

Q_SIGNALS:
    void emailChanged();
    void isSigningInChanged();
    void statusMessageChanged();

private:
    struct Session {
        QString token;
        QString email;
    };
    void setEmail(const std::optional<QString>& email);
    void setSigningIn(bool value);
    QCoro::Task<Session> exchangeSignInCode(QString code, QUrl baseURL);
    // Reports only through statusMessage.
    QCoro::Task<> revokeSession(QString token);
    // Whether every meeting file was handled without a failure.
    bool preserveLocalRecoveryRecords();

    Configuration m_configuration;
    std::optional<QString> m_email;
    bool m_isSigningIn = false;
    std::optional<QString> m_statusMessage;
};

} // namespace murlane
