#pragma once

#include "core/UserReadableError.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace murlane {

// Runs a coroutine to its end in a nested event loop and returns its result,
// or rethrows what it threw.
//
// Use this instead of QCoro::waitFor in tests: QCoro 0.8's waitFor keeps the
// exception of a failing task to itself and its event loop then never quits,
// so a test that expects an error would hang until the watchdog kills it.
template <typename T> T waitForTask(QCoro::Task<T> task) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        auto guarded = [](QCoro::Task<T> inner, std::exception_ptr& caught) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (...) {
                caught = std::current_exception();
            }
        };
        QCoro::waitFor(guarded(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        auto guarded = [](QCoro::Task<T> inner, std::exception_ptr& caught) -> QCoro::Task<std::optional<T>> {
            try {
                co_return co_await std::move(inner);
            } catch (...) {
                caught = std::current_exception();
            }
            co_return std::nullopt;
        };
        std::optional<T> result = QCoro::waitFor(guarded(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// What a coroutine threw, or null when it finished.
template <typename T> std::exception_ptr taskFailure(QCoro::Task<T> task) {
    try {
        waitForTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The text the user reads for what a coroutine threw; "" when it finished.
template <typename T> QString taskFailureText(QCoro::Task<T> task) {
    const std::exception_ptr failure = taskFailure(std::move(task));
    return failure ? userReadableText(failure) : QString();
}

} // namespace murlane
