#pragma once

#include "core/Sleeper.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace murlane {

// Sign-in through the user's own browser: a page is opened there, and the
// service's answer comes back as a callback URL of the program's scheme
// ("murlane://auth?...") that the desktop hands to a second launch, which
// passes it on to the running copy (InstanceHandover), which offers it here.
//
// Because any local program or web page can open a URL of our scheme, a
// callback is accepted only while a flow waits for it, only once, only with
// the scheme and host that flow expects, and, when it carries a "state" item,
// only with the value made for that attempt. Everything else is ignored and
// the flow keeps waiting. The browser never says that the user gave up, so a
// flow can be cancelled and ends by itself after a time-out.
class WebAuthenticator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPending READ isPending NOTIFY isPendingChanged)
    Q_PROPERTY(QUrl manualAddress READ manualAddress NOTIFY manualAddressChanged)
public:
    // Opens a page in the browser; false when it could not.
    using Opener = std::function<bool(const QUrl&)>;
    // The same, and told later, with the reason, when the browser opener it
    // started could not open the page after all.
    using WatchedOpener = std::function<bool(const QUrl&, std::function<void(const QString& reason)> failed)>;

    struct Flow {
        QString scheme;               // "murlane" or "murlane-dev"
        QString host;                 // "auth" or "calendar"
        std::optional<QString> state; // the per-attempt value the service may echo
        QString cannotStartMessage;
        QString cancelledMessage;
        QString timedOutMessage;
    };

    static constexpr std::chrono::minutes defaultTimeout{10};
    // How long a page handed to a browser may go unanswered before the user
    // is offered its address: a desktop whose opener finds no browser, or one
    // that starts nothing, says so nowhere.
    static constexpr std::chrono::seconds defaultUnansweredAfter{5};

    // opener: empty means the desktop's browser (BrowserLauncher); sleeper:
    // empty means real time.
    explicit WebAuthenticator(Opener opener = {}, Sleeper sleeper = {},
                              std::chrono::nanoseconds timeout = defaultTimeout, QObject* parent = nullptr);
    WebAuthenticator(WatchedOpener opener, Sleeper sleeper, std::chrono::nanoseconds timeout,
                     std::chrono::nanoseconds unansweredAfter, QObject* parent = nullptr);
    ~WebAuthenticator() override;

    // Opens url and waits for its callback, which it returns. Only https pages
    // are opened. A flow that was still waiting is cancelled first: one flow
    // at a time. Throws MurlaneError: invalidResponse with cannotStartMessage
    // (an address that is no https page) or cancelledMessage, timedOut with
    // timedOutMessage. When no browser opens the page, the flow still waits:
    // the page becomes manualAddress() for the user to open themselves, at
    // once when no opener could start or the opener reports that it found no
    // browser, and after unansweredAfter when nothing has answered by then.
    QCoro::Task<QUrl> authenticate(QUrl url, Flow flow);

    // Offers a URL that reached the program; true when it completed the
    // waiting flow, false when it was ignored.
    bool handleCallback(const QUrl& url);

    // Ends the waiting flow with its cancelled message; nothing when none waits.
    void cancel();
    bool isPending() const;

    // The page of the waiting flow when no web browser could be opened for
    // it, or none has answered yet, else empty. The desktop leaves a user without a default browser
    // with nothing but a line on a terminal; this address, copied into any
    // browser, still finishes the flow.
    QUrl manualAddress() const { return m_manualAddress; }
    // Why the page did not open and what to do, for the waiting flow with a
    // manualAddress(): its cannot-start message with the reason, or that no
    // browser has answered yet. Else empty.
    QString manualAddressText() const { return m_manualAddressText; }

    // A fresh random value for Flow::state.
    static QString makeState();

Q_SIGNALS:
    void isPendingChanged();
    void manualAddressChanged();

private:
    struct Pending;
    class Awaiter;

    void end(const std::shared_ptr<Pending>& pending);
    // Offers the waiting flow's page for copying, with its text; nothing when
    // the flow is no longer the waiting one or its page is offered already.
    void offerAddress(const std::shared_ptr<Pending>& pending, const QUrl& url, const QString& text);
    static QCoro::Task<> remindUnanswered(std::weak_ptr<Pending> pending, QUrl url, Sleeper sleeper,
                                          std::chrono::nanoseconds after, CancellationToken cancellation,
                                          QPointer<WebAuthenticator> owner);
    static QCoro::Task<> expire(std::weak_ptr<Pending> pending, Sleeper sleeper,
                                std::chrono::nanoseconds timeout, CancellationToken cancellation,
                                QPointer<WebAuthenticator> owner);

    WatchedOpener m_opener;
    Sleeper m_sleeper;
    std::chrono::nanoseconds m_timeout;
    std::chrono::nanoseconds m_unansweredAfter;
    std::shared_ptr<Pending> m_pending;
    QUrl m_manualAddress;
    QString m_manualAddressText;
};

} // namespace murlane
