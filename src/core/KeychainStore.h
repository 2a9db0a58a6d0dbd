#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

namespace murlane {

// The program's secrets (API keys, the cloud session token, the R2 credentials,
// the webhook secret), one item per account in the desktop's Secret Service
// (GNOME Keyring, KWallet, KeePassXC) under the service "app.murlane.credentials".
//
// read() and write() keep the simple contract every caller codes against:
// - read(account) gives the stored string exactly as stored, or "" when there
//   is no item, the item is not UTF-8 text, or the service cannot be reached.
// - write(value, account) stores value untrimmed; a value that is blank after
//   trimming white space and line breaks deletes the item instead. One item
//   per account: a second write replaces the first.
//
// Because an unreachable or locked keyring would otherwise look exactly like
// "no key entered", the store also keeps an availability flag and a message the
// windows show (isAvailable(), availabilityMessage(), availabilityChanged()).
// Secrets are never written anywhere else when the service is unavailable.
//
// Reads are served from an in-memory cache so windows can read on every
// redraw without a D-Bus round trip. The cache is filled by the first read of
// an account and replaced by every write through this store. The trade-off:
// an item changed behind our back by another program (a keyring manager) is
// seen only after clearCache() or the next write of that account. Failed reads
// are not cached, but while the service is unavailable it is asked again at
// most once per retryInterval, so a dead keyring does not stall every redraw.
//
// All functions may be called from any thread; the signals are delivered on
// the thread of shared() (the GUI thread once the application runs).
class KeychainStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availabilityChanged)
    Q_PROPERTY(QString availabilityMessage READ message NOTIFY availabilityChanged)
public:
    static constexpr const char* serviceName = "app.murlane.credentials";
    static constexpr int retryIntervalMs = 5000;

    // The attributes that name the item of account: "service" (always
    // serviceName) and "account".
    static QMap<QString, QString> query(const QString& account);

    static QString read(const QString& account);
    static void write(const QString& value, const QString& account);

    // Whether the Secret Service answered the last request. The first call asks
    // the service if nothing has been asked yet.
    static bool isAvailable();
    // Empty while available; otherwise the sentence the windows show, saying
    // that secure storage is unavailable and why.
    static QString availabilityMessage();
    // Asks the service again now, whatever the last answer was.
    static bool refreshAvailability();
    // Forgets every cached value; the next read of each account asks the service.
    static void clearCache();

    // The object that carries the signals and the shared state.
    static KeychainStore& shared();

    bool available();
    QString message();

Q_SIGNALS:
    void availabilityChanged(bool available);
    // A write through this store changed the item of account.
    void itemChanged(const QString& account);

private:
    KeychainStore();

    QString readItem(const QString& account);
    void writeItem(const QString& value, const QString& account);
    bool probe();
    // Records the outcome of one request to the service; emits on a change.
    void noteSuccess();
    void noteFailure(const QString& reason);
    bool shouldSkipService();

    QMutex m_mutex;
    QHash<QString, QString> m_cache;
    enum class State { unknown, available, unavailable } m_state = State::unknown;
    QString m_message;
    QElapsedTimer m_sinceFailure;
};

} // namespace murlane
