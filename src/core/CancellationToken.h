#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace murlane {

namespace detail {
// The state that copies of one CancellationToken share. Its signal fires once,
// from whichever thread called cancel().
class CancellationState : public QObject {
    Q_OBJECT
public:
    std::atomic<bool> cancelled{false};
Q_SIGNALS:
    void cancellationRequested();
};

} // namespace detail

// Cooperative cancellation: copies share one state. cancel() aborts any
// request sent with it; a request sent with a token that is already cancelled
// fails at once without touching the network. cancel() may be called from any
// thread, any number of times; only the first call counts.
class CancellationToken {
public:
    CancellationToken(); // a fresh, not-cancelled token
    void cancel();
    bool isCancelled() const;
    // Calls fn (on ctx's thread) when cancelled; at once if already cancelled.
    // fn runs at most once per registration. The connection ends with ctx or
    // when the caller disconnects it.
    QMetaObject::Connection onCancelled(QObject* ctx, std::function<void()> fn) const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace murlane
