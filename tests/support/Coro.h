#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace velmora::test {

namespace detail {

template<typename T> struct Outcome
{
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};

template<> struct Outcome<void>
{
    bool done = false;
    std::exception_ptr error;
};

template<typename T> QCoro::Task<void> settle(QCoro::Task<T> task, Outcome<T> *outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome->value.emplace(co_await task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

} // namespace detail

/// Runs a coroutine to completion on the GUI thread's event loop and returns its result, or rethrows what
/// it threw.
template<typename T> T runSync(QCoro::Task<T> &&task)
{
    detail::Outcome<T> outcome;
    auto settling = detail::settle(std::move(task), &outcome);
    while (!outcome.done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

/// Spins the event loop until condition holds or the timeout passes; answers whether it held. The default
/// limit is for a machine busy with other work under the sanitizers: a held condition ends the wait at once.
inline bool waitUntil(
    const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace velmora::test
