#pragma once

#include "core/SecretStore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>

namespace murlane {

// The secure store of the running program: one item per account in the
// desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) under the
// service "app.murlane.credentials". It keeps the contract of SecretStore;
// an item that is not UTF-8 text reads as "".
//
// Because an unreachable or locked keyring would otherwise look exactly like
// "no key entered", the store also keeps an availability flag and a message the
// windows show. Secrets are never written anywhere else when the service is
// unavailable.
//
// Reads are served from an in-memory cache so windows can read on every
// redraw without a D-Bus round trip. The cache is filled by the first read of
// an account and replaced by every write through this store. The trade-off:
// an item changed behind our back by another program (a keyring manager) is
// seen only after clearCache() or the next write of that account. Failed reads
// are not cached, but while the service is unavailable it is asked again at
// most once per retryInterval, so a dead keyring does not stall every redraw.
//
// The program makes one and hands it to whatever needs a secret. All functions
// may be called from any thread; the signals are delivered on the thread the
// store was made on (the GUI thread once the application runs).
class KeychainStore : public SecretStore {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "app.murlane.credentials";
    static constexpr int retryIntervalMs = 5000;

    explicit KeychainStore(QObject* parent = nullptr);

    // The attributes that name the item of account: "service" (always
    // serviceName) and "account".
    static QMap<QString, QString> query(const QString& account);

    QString read(const QString& account) override;
    void write(const QString& value, const QString& account) override;
    // Whether the Secret Service answered the last request. The first call asks
    // the service if nothing has been asked yet.
    bool isAvailable() override;
    QString availabilityMessage() override;
    // Asks the service again now, whatever the last answer was.
    bool refreshAvailability();
    // Forgets every cached value; the next read of each account asks the service.
    void clearCache();

private:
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
