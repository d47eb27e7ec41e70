#include "VelmoraCaptureCore/service/RefreshGate.h"

#include <coroutine>
#include <exception>
#include <vector>

namespace velmora {

/// One refresh: its outcome once it has ended, and the callers waiting for it.
struct RefreshGate::Flight
{
    bool finished = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(std::exception_ptr outcome)
    {
        finished = true;
        error = std::move(outcome);
        // In the order they came: the creator first, so the slot is free before the others go on.
        const auto resuming = std::move(waiters);
        for (std::coroutine_handle<> waiter : resuming)
            waiter.resume();
    }
};

namespace {

struct FlightAwaiter
{
    std::shared_ptr<RefreshGate::Flight> flight;

    bool await_ready() const noexcept { return flight->finished; }
    void await_suspend(std::coroutine_handle<> waiter) { flight->waiters.push_back(waiter); }
    void await_resume() const
    {
        if (flight->error)
            std::rethrow_exception(flight->error);
    }
};

// Its own task, not the creator's: the refresh runs on when the caller that started it is gone.
QCoro::Task<void> fly(std::shared_ptr<RefreshGate::Flight> flight, RefreshGate::Refresh refresh)
{
    std::exception_ptr error;
    try {
        co_await refresh();
    } catch (...) {
        error = std::current_exception();
    }
    flight->finish(error);
}

QCoro::Task<void> join(std::shared_ptr<RefreshGate::Flight> flight)
{
    FlightAwaiter awaiter { std::move(flight) };
    co_await awaiter;
}

QCoro::Task<void> create(std::shared_ptr<std::shared_ptr<RefreshGate::Flight>> slot, RefreshGate::Refresh refresh)
{
    auto flight = std::make_shared<RefreshGate::Flight>();
    *slot = flight;
    fly(flight, std::move(refresh));
    FlightAwaiter awaiter { flight };
    try {
        co_await awaiter;
    } catch (...) {
        if (*slot == flight)
            slot->reset();
        throw;
    }
    if (*slot == flight)
        slot->reset();
}

} // namespace

RefreshGate::RefreshGate()
    : m_inFlight(std::make_shared<std::shared_ptr<Flight>>())
{
}

RefreshGate::~RefreshGate() = default;

bool RefreshGate::isRefreshing() const
{
    return *m_inFlight != nullptr;
}

QCoro::Task<void> RefreshGate::run(Refresh refresh)
{
    if (std::shared_ptr<Flight> flight = *m_inFlight)
        return join(std::move(flight));
    return create(m_inFlight, std::move(refresh));
}

} // namespace velmora
