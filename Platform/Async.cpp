/*
 * Provides a cancellation flag shared by copies of a token, whose registered callbacks run on the
 * main thread, and a coroutine sleep that ends on whichever comes first: a single-shot timer or
 * the token's cancellation. The token keeps all its state behind one mutex. The sleep's awaiter
 * hands both the timer slot and a cancel callback a weak pointer to one Shared block, and the
 * resumed flag lets only the first of them resume the coroutine. await_resume then removes the
 * cancel callback.
 */
#include "Platform/Async.h"

#include "Platform/MainThread.h"

#include <QTimer>

#include <coroutine>
#include <map>
#include <mutex>

namespace velmora {

// The mutex guards all three fields; ids start at 1, so an onCancel result of 0 matches no
// registration and removeCallback(0) erases nothing.
struct CancellationToken::State
{
    std::mutex lock;
    bool cancelled = false;
    uint64_t nextId = 1;
    std::map<uint64_t, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{
}

void CancellationToken::cancel()
{
    // Callbacks are moved out under the lock and run after it is released, so a callback can call
    // onCancel or removeCallback on this token without locking the mutex twice.
    std::map<uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard guard(m_state->lock);
        // A second cancel finds the map empty and the flag set, so each callback runs at most
        // once.
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        callbacks.swap(m_state->callbacks);
    }
    for (auto &[id, fn] : callbacks) {
        if (isMainThread())
            fn();
        else
            postToMainThread(std::move(fn));
    }
}

bool CancellationToken::isCancelled() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->cancelled;
}

uint64_t CancellationToken::onCancel(std::function<void()> fn) const
{
    {
        std::lock_guard guard(m_state->lock);
        // Once cancelled, fn is not stored: it goes to postToMainThread and the returned id is 0.
        if (!m_state->cancelled) {
            const uint64_t id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    postToMainThread(std::move(fn));
    return 0;
}

void CancellationToken::removeCallback(uint64_t id) const
{
    std::lock_guard guard(m_state->lock);
    m_state->callbacks.erase(id);
}

namespace {

// Resumes the awaiting coroutine once: by the timer, or by the token, whichever comes first.
struct SleepAwaiter
{
    struct Shared
    {
        std::coroutine_handle<> handle;
        bool resumed = false;
        bool cancelled = false;
        // Deleted later: the coroutine may finish inside the timer's own signal.
        QTimer *timer = new QTimer;
        ~Shared() { timer->deleteLater(); }
    };

    std::chrono::milliseconds duration;
    CancellationToken token;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    uint64_t callbackId = 0;

    // When already cancelled, the coroutine never suspends; await_resume then removes id 0, which
    // is a no-op, and answers false.
    bool await_ready() const { return token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        shared->handle = handle;
        shared->timer->setSingleShot(true);
        // Weak pointers let a timer signal or token callback that outlives the awaiter do nothing.
        std::weak_ptr<Shared> weak = shared;
        QObject::connect(shared->timer, &QTimer::timeout, [weak] {
            if (auto s = weak.lock(); s && !s->resumed) {
                s->resumed = true;
                s->handle.resume();
            }
        });
        callbackId = token.onCancel([weak] {
            if (auto s = weak.lock(); s && !s->resumed) {
                s->resumed = true;
                s->cancelled = true;
                // Stopping the timer keeps its timeout from reaching a Shared block whose
                // coroutine has already moved on.
                s->timer->stop();
                s->handle.resume();
            }
        });
        shared->timer->start(duration);
    }

    bool await_resume()
    {
        token.removeCallback(callbackId);
        // The answer is false if the token was cancelled at any point before this check, even
        // after the timer won.
        return !token.isCancelled() && !shared->cancelled;
    }
};

} // namespace

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    // A named awaiter: g++ 12 destroys a braced temporary in a co_await operand twice.
    SleepAwaiter awaiter { duration, token };
    co_return co_await awaiter;
}

} // namespace velmora
