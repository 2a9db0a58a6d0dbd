#include "model/APIKeyAutoVerifier.h"

#include <QPointer>
#include <QTextBoundaryFinder>

namespace murlane {

struct APIKeyAutoVerifier::Check {
    qint64 revision;
    QString key;
    std::uint64_t delayNanoseconds;
    Sleeper sleeper;
    CancellationToken cancellation;
    CurrentKey currentKey;
    OnStart onStart;
    Verify verify;
    Completion completion;
};

APIKeyAutoVerifier::APIKeyAutoVerifier(QObject* parent)
    : APIKeyAutoVerifier(realSleeper(), defaultDebounceNanoseconds, parent) {}

APIKeyAutoVerifier::APIKeyAutoVerifier(Sleeper sleeper, std::uint64_t debounceNanoseconds, QObject* parent)
    : QObject(parent)
    , m_debounceNanoseconds(debounceNanoseconds)
    , m_sleeper(std::move(sleeper)) {}

APIKeyAutoVerifier::~APIKeyAutoVerifier() {
    if (m_pending)
        m_pending->cancel();
}

bool APIKeyAutoVerifier::isPlausibleKey(const QString& text) {
    const QString trimmed = text.trimmed();
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isSpace(); }))
        return false;
    // Characters as the user sees them: a letter with a combining accent is one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    while (graphemes.toNextBoundary() != -1)
        ++count;
    return count >= 20;
}

void APIKeyAutoVerifier::cancel() {
    ++m_revision;
    if (auto pending = std::exchange(m_pending, std::nullopt))
        pending->cancel();
}

void APIKeyAutoVerifier::schedule(const QString& key, CurrentKey currentKey, OnStart onStart, Verify verify,
                                  Completion completion) {
    if (!isPlausibleKey(key)) {
        cancel();
        return;
    }
    schedule(key, std::move(currentKey), std::move(onStart), std::move(verify), std::move(completion),
             m_debounceNanoseconds);
}

void APIKeyAutoVerifier::schedule(const QString& key, CurrentKey currentKey, OnStart onStart, Verify verify,
                                  Completion completion, std::uint64_t delayNanoseconds) {
    ++m_revision;
    if (auto pending = std::exchange(m_pending, std::nullopt))
        pending->cancel();
    CancellationToken cancellation;
    m_pending = cancellation;
    // The task starts at once and runs to its first wait; it owns its frame and
    // ends by itself, so no handle is kept, only its cancellation.
    run(QPointer<APIKeyAutoVerifier>(this),
        Check{m_revision, key.trimmed(), delayNanoseconds, m_sleeper, std::move(cancellation),
              std::move(currentKey), std::move(onStart), std::move(verify), std::move(completion)});
}

bool APIKeyAutoVerifier::isCurrent(const Check& check) const {
    return !check.cancellation.isCancelled() && m_revision == check.revision &&
           check.currentKey().trimmed() == check.key;
}

QCoro::Task<void> APIKeyAutoVerifier::run(QPointer<APIKeyAutoVerifier> self, Check check) {
    try {
        if (check.delayNanoseconds > 0)
            co_await check.sleeper(std::chrono::nanoseconds(check.delayNanoseconds), check.cancellation);
        else
            // Without a delay the check still starts on the next turn of the
            // event loop, not inside schedule(): callers finish their own
            // update first, and a cancel right after schedule() is honoured.
            co_await sleepFor(std::chrono::nanoseconds::zero(), check.cancellation);
    } catch (...) {
        co_return;
    }
    if (!self || !self->isCurrent(check))
        co_return;
    check.onStart();

    std::exception_ptr outcome;
    try {
        co_await check.verify(check.key);
    } catch (...) {
        outcome = std::current_exception();
    }
    if (!self || !self->isCurrent(check))
        co_return;
    self->m_pending.reset();
    check.completion(check.key, outcome);
}

} // namespace murlane
