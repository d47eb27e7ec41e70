#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

/// Cooperative cancellation for coroutines: work checks isCancelled() after each co_await, and
/// cancellable waits end early. Copies share one state.
class CancellationToken
{
public:
    CancellationToken();

    /// Thread-safe. Callbacks run on the GUI thread.
    void cancel();
    bool isCancelled() const;

    /// Registers fn to run on the GUI thread at cancellation (at once, posted, when already cancelled).
    /// Returns an id for removeCallback().
    uint64_t onCancel(std::function<void()> fn) const;
    void removeCallback(uint64_t id) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// Waits on the GUI thread's event loop; answers false when the token was cancelled first.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token = {});

namespace detail {

template<typename T> struct BlockingOutcome
{
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};

template<> struct BlockingOutcome<void>
{
    bool done = false;
    std::exception_ptr error;
};

template<typename T> QCoro::Task<> settleBlocking(QCoro::Task<T> task, BlockingOutcome<T> *outcome, QEventLoop *loop)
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
    loop->quit();
}

} // namespace detail

/// Runs task to its end in an event loop of its own, for a tool's main function, and answers what it
/// answered or throws what it threw: the loop ends either way (a wait that ended only on a value would
/// never return from a task that throws).
template<typename T> T blockingWait(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    detail::BlockingOutcome<T> outcome;
    QCoro::Task<> settling = detail::settleBlocking(std::move(task), &outcome, &loop);
    // A task that finished without suspending has already called quit, which would not stop exec.
    if (!outcome.done)
        loop.exec();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

} // namespace velmora
