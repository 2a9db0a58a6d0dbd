#include "core/CancellationToken.h"

#include <QThread>

namespace murlane {

CancellationToken::CancellationToken()
    : m_state(std::make_shared<detail::CancellationState>()) {}

void CancellationToken::cancel() {
    if (!m_state->cancelled.exchange(true))
        Q_EMIT m_state->cancellationRequested();
}

bool CancellationToken::isCancelled() const {
    return m_state->cancelled.load();
}

QMetaObject::Connection CancellationToken::onCancelled(QObject* ctx, std::function<void()> fn) const {
    // The flag keeps fn to one call when cancel() races this registration:
    // the signal may already be on its way while we find the state cancelled.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    auto once = [fired, fn = std::move(fn)] {
        if (!fired->exchange(true))
            fn();
    };
    auto connection =
        QObject::connect(m_state.get(), &detail::CancellationState::cancellationRequested, ctx, once);
    if (m_state->cancelled.load()) {
        QObject::disconnect(connection);
        if (QThread::currentThread() == ctx->thread())
            once();
        else
            QMetaObject::invokeMethod(ctx, once, Qt::QueuedConnection);
        return {};
    }
    return connection;
}

} // namespace murlane
