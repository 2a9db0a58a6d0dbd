/*
 * Opens a sign-in page in a browser and suspends the caller of authenticate until an answer, a
 * cancellation or a time-out settles the flow. A shared Pending holds the outcome, and m_pending
 * points to the one current flow. A flow is settled in two steps: end() clears what the
 * authenticator shows of it and emits the signals, then finish() stores the outcome and posts the
 * resume. Two timer coroutines run beside it and hold only weak references, so they never keep a
 * flow or the authenticator alive.
 */
#include "cloud/managed/WebAuthenticator.h"

#include "cloud/managed/BrowserLauncher.h"
#include "model/MurlaneError.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <coroutine>
#include <exception>

namespace murlane {

// One waiting flow. The coroutine that waits holds it, so it outlives the
// authenticator if need be.
struct WebAuthenticator::Pending {
    Flow flow;
    // Once ended is true, either url or error is set; await_resume relies on this when it
    // dereferences url.
    std::optional<QUrl> url;
    std::exception_ptr error;
    bool ended = false;
    // Empty until the coroutine suspends. A flow that finishes earlier has nothing to resume, and
    // await_ready then skips the suspension.
    std::coroutine_handle<> waiting;
    // Handed to the reminder as well as to the time-out, so one cancel stops both sleeps.
    CancellationToken timeoutCancellation;
    // Resumes are posted through this object, never run inside the caller
    // that ended the flow.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();

    // The first outcome wins: a time-out that arrives after a callback changes nothing.
    void finish(std::optional<QUrl> callback, std::exception_ptr failure) {
        if (ended)
            return;
        ended = true;
        url = std::move(callback);
        error = std::move(failure);
        timeoutCancellation.cancel();
        if (waiting) {
            // The timer is bound to context, so if the last holder of this Pending goes away
            // first, the posted resume is dropped instead of touching a destroyed coroutine.
            QTimer::singleShot(0, context.get(), [handle = waiting] { handle.resume(); });
            waiting = nullptr;
        }
    }
};

// Lives in the suspended coroutine's frame, and so keeps the Pending alive after m_pending has let
// go of it.
class WebAuthenticator::Awaiter {
public:
    explicit Awaiter(std::shared_ptr<Pending> pending)
        : m_pending(std::move(pending)) {}
    bool await_ready() const noexcept { return m_pending->ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_pending->waiting = handle; }
    QUrl await_resume() {
        if (m_pending->error)
            std::rethrow_exception(m_pending->error);
        return *m_pending->url;
    }

private:
    std::shared_ptr<Pending> m_pending;
};

// An empty opener must stay empty here: a lambda wrapped round it would count as set, and the
// other constructor would not choose the desktop's browser.
WebAuthenticator::WebAuthenticator(Opener opener, Sleeper sleeper, std::chrono::nanoseconds timeout,
                                   QObject* parent)
    : WebAuthenticator(opener ? WatchedOpener([opener = std::move(opener)](
                                                  const QUrl& url, std::function<void(const QString&)>) {
                           return opener(url);
                       })
                              : WatchedOpener(),
                       std::move(sleeper), timeout, defaultUnansweredAfter, parent) {}

WebAuthenticator::WebAuthenticator(WatchedOpener opener, Sleeper sleeper, std::chrono::nanoseconds timeout,
                                   std::chrono::nanoseconds unansweredAfter, QObject* parent)
    : QObject(parent)
    , m_sleeper(sleeper ? std::move(sleeper) : realSleeper())
    , m_timeout(timeout)
    , m_unansweredAfter(unansweredAfter) {
    m_opener = opener ? std::move(opener)
                      : WatchedOpener([this](const QUrl& url, std::function<void(const QString&)> failed) {
                            return BrowserLauncher::open(url, this, std::move(failed));
                        });
}

// Skips end(), so no signal is emitted during destruction. The waiting coroutine resumes after
// this object is gone, which works because authenticate uses no member after its wait.
WebAuthenticator::~WebAuthenticator() {
    if (auto pending = std::exchange(m_pending, nullptr))
        pending->finish(std::nullopt, std::make_exception_ptr(
                                          MurlaneError::invalidResponse(pending->flow.cancelledMessage)));
}

// 24 bytes are filled as six 32-bit words and give 32 Base64 characters. The URL alphabet needs no
// escaping in a query.
QString WebAuthenticator::makeState() {
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool WebAuthenticator::isPending() const {
    return m_pending != nullptr;
}

// The comparison keeps a late caller from clearing a newer flow. Callers pass a copy of their own,
// since they still call finish() on it after m_pending is reset.
void WebAuthenticator::end(const std::shared_ptr<Pending>& pending) {
    if (m_pending == pending) {
        m_pending.reset();
        Q_EMIT isPendingChanged();
        if (!m_manualAddress.isEmpty()) {
            m_manualAddress.clear();
            m_manualAddressText.clear();
            Q_EMIT manualAddressChanged();
        }
    }
}

namespace {

// What a user without an answering browser can do.
QString whatToDo() {
    return QStringLiteral("copy the address and open it in a web browser; Murlane waits for the answer.");
}

// "<why>. Copy the address ..."
QString failedText(const QString& why) {
    const QString rest = whatToDo();
    return why + QStringLiteral(". ") + rest.at(0).toUpper() + rest.mid(1);
}

} // namespace

void WebAuthenticator::offerAddress(const std::shared_ptr<Pending>& pending, const QUrl& url,
                                    const QString& text) {
    // The first text stays: a failure that was reported with its reason is not replaced by the
    // later reminder.
    if (m_pending != pending || pending->ended || !m_manualAddress.isEmpty())
        return;
    m_manualAddress = url;
    m_manualAddressText = text;
    Q_EMIT manualAddressChanged();
}

// Static, with its arguments taken by value, so the coroutine's frame owns all it needs even if
// the authenticator is destroyed during the sleep.
QCoro::Task<> WebAuthenticator::remindUnanswered(std::weak_ptr<Pending> weak, QUrl url, Sleeper sleeper,
                                                 std::chrono::nanoseconds after,
                                                 CancellationToken cancellation,
                                                 QPointer<WebAuthenticator> owner) {
    try {
        co_await sleeper(after, cancellation);
    } catch (const SleepCancelled&) {
        co_return;
    }
    const std::shared_ptr<Pending> pending = weak.lock();
    if (owner && pending)
        owner->offerAddress(pending, url,
                            QStringLiteral("No web browser has answered yet. If none opened the page, ") +
                                whatToDo());
}

QCoro::Task<> WebAuthenticator::expire(std::weak_ptr<Pending> weak, Sleeper sleeper,
                                       std::chrono::nanoseconds timeout, CancellationToken cancellation,
                                       QPointer<WebAuthenticator> owner) {
    try {
        co_await sleeper(timeout, cancellation);
    } catch (const SleepCancelled&) {
        co_return;
    }
    // The flow may have ended just as the sleep ran out, so its state is looked at again here.
    auto pending = weak.lock();
    if (!pending || pending->ended)
        co_return;
    if (owner)
        owner->end(pending);
    pending->finish(std::nullopt,
                    std::make_exception_ptr(MurlaneError::timedOut(pending->flow.timedOutMessage)));
}

QCoro::Task<QUrl> WebAuthenticator::authenticate(QUrl url, Flow flow) {
    // Runs before the address is checked, so a refused address also ends the earlier flow.
    if (m_pending) {
        auto previous = m_pending;
        end(previous);
        previous->finish(std::nullopt, std::make_exception_ptr(
                                           MurlaneError::invalidResponse(previous->flow.cancelledMessage)));
    }
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        throw MurlaneError::invalidResponse(flow.cannotStartMessage);

    auto pending = std::make_shared<Pending>();
    pending->flow = std::move(flow);
    // Waiting starts before the page opens, so a quick answer is not missed.
    m_pending = pending;
    Q_EMIT isPendingChanged();
    QString cannotStart = pending->flow.cannotStartMessage;
    // The reason is joined on with a colon: "Cannot sign in." becomes "Cannot sign in: no web
    // browser was found. Copy the address ...".
    while (cannotStart.endsWith(QLatin1Char('.')))
        cannotStart.chop(1);
    const QPointer<WebAuthenticator> self(this);
    const std::weak_ptr<Pending> weak = pending;
    const bool started = m_opener(url, [self, weak, url, cannotStart](const QString& reason) {
        if (const std::shared_ptr<Pending> failed = weak.lock(); self && failed)
            self->offerAddress(failed, url, failedText(cannotStart + QStringLiteral(": ") + reason));
    });
    if (!started)
        offerAddress(pending, url, failedText(cannotStart + QStringLiteral(": no web browser was found")));
    else
        remindUnanswered(pending, url, m_sleeper, m_unansweredAfter, pending->timeoutCancellation, self);
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    // The time-out also applies when no browser started.
    expire(pending, m_sleeper, m_timeout, pending->timeoutCancellation, self);
    co_return co_await Awaiter(pending);
}

bool WebAuthenticator::handleCallback(const QUrl& url) {
    if (!m_pending || !url.isValid())
        return false;
    const Flow& flow = m_pending->flow;
    if (url.scheme().compare(flow.scheme, Qt::CaseInsensitive) != 0 ||
        url.host().compare(flow.host, Qt::CaseInsensitive) != 0)
        return false;
    // Only the bare callback address: no user, password or port that some
    // other handler might read differently.
    if (!url.userInfo().isEmpty() || url.port() != -1)
        return false;
    const QUrlQuery query(url);
    // Decoded fully before comparing, so a state that comes back percent-encoded still matches.
    if (flow.state && query.hasQueryItem(QStringLiteral("state")) &&
        query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != *flow.state)
        return false;
    // This copy keeps the Pending, and the flow reference into it, alive once end() resets
    // m_pending.
    auto pending = m_pending;
    end(pending);
    pending->finish(url, nullptr);
    return true;
}

void WebAuthenticator::cancel() {
    auto pending = m_pending;
    if (!pending)
        return;
    end(pending);
    pending->finish(std::nullopt,
                    std::make_exception_ptr(MurlaneError::invalidResponse(pending->flow.cancelledMessage)));
}

} // namespace murlane
