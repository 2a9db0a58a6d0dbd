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

    struct Flow {
        QString scheme;               // "murlane" or "murlane-dev"
        QString host;                 // "auth" or "calendar"
        std::optional<QString> state; // the per-attempt value the service may echo
        QString cannotStartMessage;
        QString cancelledMessage;
        QString timedOutMessage;
    };

    static constexpr std::chrono::minutes defaultTimeout{10};

    // opener: empty means the desktop's browser (QDesktopServices); sleeper:
    // empty means real time.
    explicit WebAuthenticator(Opener opener = {}, Sleeper sleeper = {},
                              std::chrono::nanoseconds timeout = defaultTimeout, QObject* parent = nullptr);
    ~WebAuthenticator() override;

    // Opens url and waits for its callback, which it returns. Only https pages
    // are opened. A flow that was still waiting is cancelled first: one flow
    // at a time. Throws MurlaneError: invalidResponse with cannotStartMessage
    // (an address that is no https page) or cancelledMessage, timedOut with
    // timedOutMessage. When no browser opens the page, the flow still waits:
    // the page becomes manualAddress() for the user to open themselves.
    QCoro::Task<QUrl> authenticate(QUrl url, Flow flow);

    // Offers a URL that reached the program; true when it completed the
    // waiting flow, false when it was ignored.
    bool handleCallback(const QUrl& url);

    // Ends the waiting flow with its cancelled message; nothing when none waits.
    void cancel();
    bool isPending() const;

    // The page of the waiting flow when no web browser could be opened for
    // it, else empty. The desktop leaves a user without a default browser
    // with nothing but a line on a terminal; this address, copied into any
    // browser, still finishes the flow.
    QUrl manualAddress() const { return m_manualAddress; }
    // Why the page did not open and what to do, for the waiting flow with a
    // manualAddress(): its cannot-start message with the reason. Else empty.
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
    static QCoro::Task<> expire(std::weak_ptr<Pending> pending, Sleeper sleeper,
                                std::chrono::nanoseconds timeout, CancellationToken cancellation,
                                QPointer<WebAuthenticator> owner);

    Opener m_opener;
    Sleeper m_sleeper;
    std::chrono::nanoseconds m_timeout;
    std::shared_ptr<Pending> m_pending;
    QUrl m_manualAddress;
    QString m_manualAddressText;
};

} // namespace murlane
