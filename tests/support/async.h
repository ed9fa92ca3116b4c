#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// QCoro::waitFor hangs when the awaited coroutine throws, so tests await through
// these wrappers, which catch the error and hand it back.
namespace testsupport {

template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};
struct VoidOutcome {
    std::exception_ptr error;
};

template <typename T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
    Outcome<T> out;
    try {
        out.value.emplace(co_await std::move(task));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

inline QCoro::Task<VoidOutcome> captureVoid(QCoro::Task<void> task) {
    VoidOutcome out;
    try {
        co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// Runs the task to completion and returns its value; its error is raised here.
template <typename T> T await(QCoro::Task<T> task) {
    auto result = QCoro::waitFor(capture(std::move(task)));
    if (result.error)
        std::rethrow_exception(result.error);
    return std::move(*result.value);
}

inline void await(QCoro::Task<void> task) {
    auto result = QCoro::waitFor(captureVoid(std::move(task)));
    if (result.error)
        std::rethrow_exception(result.error);
}

// Runs the task and returns the text of its error, or nullopt when it succeeded.
QString errorTextOf(std::exception_ptr e);
template <typename T> std::optional<QString> awaitError(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        auto result = QCoro::waitFor(captureVoid(std::move(task)));
        if (result.error)
            return errorTextOf(result.error);
        return std::nullopt;
    } else {
        auto result = QCoro::waitFor(capture(std::move(task)));
        if (result.error)
            return errorTextOf(result.error);
        return std::nullopt;
    }
}

// Processes events until `predicate` holds or `timeoutMs` passes; returns the predicate.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);

} // namespace testsupport
