#pragma once

#include "core/Sleeper.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace murlane {

// Checks an API key while the user types it. Each key field owns one verifier
// for as long as its window lives and hands it every edit; the verifier waits
// until the text has been still for the debounce time, makes sure the field
// still shows the same key, runs the service's key check once and reports the
// outcome, unless the key changed again in the meantime. A text that cannot be
// a key is never sent.
//
// Only the newest schedule can report: every schedule() and cancel() raises
// revision(), and a running check whose revision is no longer current ends
// without a callback, even when its verify call has already been sent (that
// call runs to its end; only its outcome is dropped).
//
// GUI thread only. The pending check holds the verifier weakly: destroying the
// verifier cancels it, and nothing is called back afterwards.
class APIKeyAutoVerifier : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint64_t defaultDebounceNanoseconds = 450'000'000;

    using CurrentKey = std::function<QString()>;
    using OnStart = std::function<void()>;
    // The service's key check: completes when the key is accepted, throws when
    // it is rejected or the check fails.
    using Verify = std::function<QCoro::Task<void>(QString key)>;
    // Called with the checked key and the outcome: null on success, else what
    // verify threw.
    using Completion = std::function<void(const QString& key, std::exception_ptr error)>;

    explicit APIKeyAutoVerifier(QObject* parent = nullptr);
    // With the waiting done by sleeper (tests pass a manual clock's).
    explicit APIKeyAutoVerifier(Sleeper sleeper,
                                std::uint64_t debounceNanoseconds = defaultDebounceNanoseconds,
                                QObject* parent = nullptr);
    ~APIKeyAutoVerifier() override;

    // Trimmed of white space and line breaks, at least 20 characters and no
    // white space inside.
    static bool isPlausibleKey(const QString& text);

    // Arranges one check of key, as a key field does on every edit. An
    // implausible key only cancels, like cancel(). Otherwise the key is
    // trimmed, any pending check is dropped, and a new one waits the debounce
    // time, then checks that currentKey(), trimmed, still equals the key,
    // calls onStart, awaits verify(key), checks again and calls completion.
    // Nothing is thrown to the caller; completion runs at most once per
    // schedule and never for one that was superseded or cancelled.
    void schedule(const QString& key, CurrentKey currentKey, OnStart onStart, Verify verify,
                  Completion completion);

    // The same with the wait chosen by the caller, who has already decided
    // that the key is worth checking, so the plausibility rule is not applied:
    // a field passes the debounce time after an edit that left a plausible
    // key, and an explicit "Test" action passes 0 to check the stored key
    // whatever it looks like. With 0 the check starts on the next turn of the
    // event loop.
    void schedule(const QString& key, CurrentKey currentKey, OnStart onStart, Verify verify,
                  Completion completion, std::uint64_t delayNanoseconds);

    // Drops any pending or running check without a callback.
    void cancel();

    std::uint64_t debounceNanoseconds() const { return m_debounceNanoseconds; }
    qint64 revision() const { return m_revision; }
    // Whether a check is waiting or running.
    bool hasPendingCheck() const { return m_pending.has_value(); }

private:
    struct Check;
    static QCoro::Task<void> run(QPointer<APIKeyAutoVerifier> self, Check check);
    bool isCurrent(const Check& check) const;

    const std::uint64_t m_debounceNanoseconds;
    Sleeper m_sleeper;
    // The pending check's cancellation; cancelling it ends its wait at once.
    std::optional<CancellationToken> m_pending;
    qint64 m_revision = 0;
};

} // namespace murlane
