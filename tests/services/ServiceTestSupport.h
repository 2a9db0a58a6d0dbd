#pragma once

#include "ManualClock.h"
#include "TestHttpServer.h"
#include "core/HttpClient.h"
#include "model/MurlaneError.h"

#include <QCoroTask>
#include <QDateTime>
#include <QTest>

#include <exception>
#include <optional>

namespace murlane::testing {

// The outcome of a coroutine run to its end: its value, or what it threw.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};
template <> struct Outcome<void> { std::exception_ptr error; };

// Runs `task` to completion on a nested event loop and catches what it throws
// (QCoro::waitFor alone would lose the exception and never return).
template <typename T> Outcome<T> run(QCoro::Task<T> task) {
    auto wrapper = [](QCoro::Task<T> inner) -> QCoro::Task<Outcome<T>> {
        Outcome<T> outcome;
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                outcome.value = co_await std::move(inner);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_return outcome;
    };
    return QCoro::waitFor(wrapper(std::move(task)));
}

// The MurlaneError held by `error`, or none when it holds something else.
inline std::optional<MurlaneError> murlaneError(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const MurlaneError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

inline std::optional<TransportError> transportError(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

inline QString errorText(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const MurlaneError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// An HTTP client that trusts the test certificate authority only.
inline HttpClient* trustingClient(QObject* parent) {
    auto* client = new HttpClient(parent);
    client->setSslConfiguration(TestHttpServer::clientSslConfiguration());
    return client;
}

// Runs `task` while moving `clock` on: whenever the code under test sleeps on
// the clock, time jumps to the sleep's deadline, so polls and waits pass at once
// while the clock still reads the time they would have taken.
template <typename T> Outcome<T> runWithClock(QCoro::Task<T> task, ManualClock& clock) {
    bool done = false;
    Outcome<T> outcome;
    auto wrapper = [&done, &outcome](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                outcome.value = co_await std::move(inner);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<void> running = wrapper(std::move(task));
    while (!done) {
        if (!QTest::qWaitFor([&] { return done || clock.pendingSleeps() > 0; }, 60000))
            qFatal("the code under test neither finished nor slept");
        if (!done)
            clock.advanceToNextDeadline();
    }
    return outcome;
}

} // namespace murlane::testing
