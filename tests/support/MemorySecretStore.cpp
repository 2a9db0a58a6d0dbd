/*
 * Keeps secrets in a hash and signals changes, with a non-empty message standing for a store out
 * of reach.
 */
#include "MemorySecretStore.h"

namespace murlane {

QString MemorySecretStore::read(const QString& account) {
    return isAvailable() ? m_items.value(account) : QString();
}

void MemorySecretStore::write(const QString& value, const QString& account) {
    if (!isAvailable())
        return;
    // Compared after the change, so rewriting the same value or blanking an absent one emits
    // nothing.
    const QString before = m_items.value(account);
    if (isBlank(value))
        m_items.remove(account);
    else
        m_items.insert(account, value);
    if (m_items.value(account) != before)
        Q_EMIT itemChanged(account);
}

void MemorySecretStore::setUnavailable(const QString& message) {
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT availabilityChanged(m_message.isEmpty());
}

} // namespace murlane
