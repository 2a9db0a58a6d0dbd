#pragma once

#include "core/SecretStore.h"

#include <QHash>

namespace murlane {

// The secure store of suites that are not about the keyring: the same contract
// as the desktop's keyring, kept in memory, so such suites neither share the
// test environment's keyring nor wait for one another.
class MemorySecretStore : public SecretStore {
    Q_OBJECT
public:
    using SecretStore::SecretStore;

    QString read(const QString& account) override;
    void write(const QString& value, const QString& account) override;
    bool isAvailable() override { return m_message.isEmpty(); }
    QString availabilityMessage() override { return m_message; }

    // A store that cannot be reached: reads give "", writes keep nothing and
    // availabilityMessage() says why. An empty message makes it reachable again.
    void setUnavailable(const QString& message);

private:
    QHash<QString, QString> m_items;
    QString m_message;
};

} // namespace murlane
