#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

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

} // namespace velmora
