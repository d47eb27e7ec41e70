#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>

namespace velmora {

/// Lets at most one token refresh run at a time: a caller who asks while one runs waits for that same
/// refresh and gets its outcome, and its own operation is never run. Nothing is kept once a refresh
/// has ended, so a later call starts a new one. A GUI-thread object.
class RefreshGate
{
public:
    using Refresh = std::function<QCoro::Task<void>()>;

    RefreshGate();
    ~RefreshGate();
    RefreshGate(const RefreshGate &) = delete;
    RefreshGate &operator=(const RefreshGate &) = delete;

    /// Returns when the refresh it started or joined has succeeded; throws that refresh's error.
    QCoro::Task<void> run(Refresh refresh);

    /// Whether a refresh is in flight.
    bool isRefreshing() const;

    struct Flight;

private:
    // Shared with the coroutines, so a caller that resumes after the gate is gone touches nothing freed.
    std::shared_ptr<std::shared_ptr<Flight>> m_inFlight;
};

} // namespace velmora
