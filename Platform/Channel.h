#pragma once

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora {

/// A thread-safe channel with one receiver: senders on any thread, a receiver that drains in order,
/// either as a coroutine (`co_await receiver.next()`, resumed on the awaiting thread's event loop) or
/// from a plain thread (`receive(timeout)`, `tryReceive()`).
///
/// A bounded channel keeps the newest `capacity` waiting values: a value sent to a full channel drops
/// the oldest waiting one. The stream ends when every sender is gone or finish() is called (the receiver
/// still takes what is buffered), or when the receiver is gone or cancels (what is buffered is dropped and
/// later sends are discarded); either way the termination handler runs once.
template<typename T> class Channel
{
    struct State;

public:
    enum class SendResult { enqueued, droppedOldest, terminated };

    class Sender
    {
    public:
        /// Never blocks.
        SendResult send(T value) const { return m_life->state->send(std::move(value)); }
        /// Ends the stream; the receiver takes the values still buffered, then sees the end.
        void finish() const { m_life->state->finish(); }
        /// Runs handler once when the stream ends (at once when it has already ended), on the thread that
        /// ends it, with no lock of the channel held.
        void onTermination(std::function<void()> handler) const
        {
            m_life->state->setTerminationHandler(std::move(handler));
        }

    private:
        friend class Channel;
        // The last copy of a sender to go ends the stream.
        struct Life
        {
            explicit Life(std::shared_ptr<State> state)
                : state(std::move(state))
            {
            }
            ~Life() { state->finish(); }
            Life(const Life &) = delete;
            Life &operator=(const Life &) = delete;
            const std::shared_ptr<State> state;
        };
        explicit Sender(std::shared_ptr<State> state)
            : m_life(std::make_shared<Life>(std::move(state)))
        {
        }
        std::shared_ptr<Life> m_life;
    };

    class Receiver
    {
    public:
        class Awaiter
        {
        public:
            bool await_ready() const { return m_state->hasValueOrEnded(); }
            bool await_suspend(std::coroutine_handle<> handle) { return m_state->suspend(handle); }
            std::optional<T> await_resume() { return m_state->tryReceive(); }

        private:
            friend class Receiver;
            explicit Awaiter(std::shared_ptr<State> state)
                : m_state(std::move(state))
            {
            }
            std::shared_ptr<State> m_state;
        };

        Receiver(Receiver &&other) noexcept = default;
        Receiver &operator=(Receiver &&other) noexcept
        {
            if (this != &other) {
                cancel();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        Receiver(const Receiver &) = delete;
        Receiver &operator=(const Receiver &) = delete;
        ~Receiver() { cancel(); }

        /// The next value, or nothing once the stream has ended. Await it on a thread with an event loop:
        /// the coroutine resumes there. One awaiter at a time.
        Awaiter next() const { return Awaiter(m_state); }
        /// The next value if one waits; nothing otherwise.
        std::optional<T> tryReceive() const { return m_state->tryReceive(); }
        /// Blocks up to timeout for the next value; nothing on time-out or at the end of the stream.
        std::optional<T> receive(std::chrono::milliseconds timeout) const { return m_state->receive(timeout); }
        /// Whether the stream has ended and nothing is left to take.
        bool isEnded() const { return !m_state || m_state->isEndedAndEmpty(); }
        /// Stops receiving: buffered values are dropped, a pending next() answers nothing.
        void cancel()
        {
            if (m_state)
                m_state->terminate();
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        std::shared_ptr<State> m_state;
    };

    /// capacity 0 means unbounded.
    static std::pair<Sender, Receiver> make(std::size_t capacity)
    {
        auto state = std::make_shared<State>(capacity);
        return { Sender(state), Receiver(state) };
    }

private:
    struct State
    {
        explicit State(std::size_t capacity)
            : capacity(capacity)
        {
        }

        SendResult send(T value)
        {
            SendResult result = SendResult::enqueued;
            std::optional<T> dropped;
            Waiter waiter;
            {
                std::lock_guard guard(lock);
                if (finished || terminated)
                    return SendResult::terminated;
                if (capacity > 0 && buffer.size() >= capacity) {
                    dropped.emplace(std::move(buffer.front()));
                    buffer.pop_front();
                    result = SendResult::droppedOldest;
                }
                buffer.push_back(std::move(value));
                waiter = std::exchange(this->waiter, {});
            }
            ready.notify_one();
            waiter.resume();
            return result;
        }

        void finish()
        {
            Waiter waiter;
            {
                std::lock_guard guard(lock);
                if (finished || terminated)
                    return;
                finished = true;
                waiter = std::exchange(this->waiter, {});
            }
            ready.notify_all();
            waiter.resume();
            runTerminationHandler();
        }

        void terminate()
        {
            std::deque<T> discarded;
            Waiter waiter;
            {
                std::lock_guard guard(lock);
                if (terminated)
                    return;
                const bool wasFinished = finished;
                terminated = true;
                discarded.swap(buffer);
                waiter = std::exchange(this->waiter, {});
                if (wasFinished)
                    return;
            }
            ready.notify_all();
            waiter.resume();
            runTerminationHandler();
        }

        void setTerminationHandler(std::function<void()> handler)
        {
            {
                std::lock_guard guard(lock);
                if (!terminationRan) {
                    terminationHandler = std::move(handler);
                    return;
                }
            }
            if (handler)
                handler();
        }

        void runTerminationHandler()
        {
            std::function<void()> handler;
            {
                std::lock_guard guard(lock);
                if (terminationRan)
                    return;
                terminationRan = true;
                handler = std::move(terminationHandler);
            }
            if (handler)
                handler();
        }

        bool hasValueOrEnded()
        {
            std::lock_guard guard(lock);
            return !buffer.empty() || finished || terminated;
        }

        bool isEndedAndEmpty()
        {
            std::lock_guard guard(lock);
            return buffer.empty() && (finished || terminated);
        }

        bool suspend(std::coroutine_handle<> handle)
        {
            std::lock_guard guard(lock);
            if (!buffer.empty() || finished || terminated)
                return false;
            waiter = Waiter { handle, QAbstractEventDispatcher::instance() };
            Q_ASSERT_X(waiter.context, "Channel", "next() awaited on a thread without an event loop");
            return true;
        }

        std::optional<T> tryReceive()
        {
            std::lock_guard guard(lock);
            return popLocked();
        }

        std::optional<T> receive(std::chrono::milliseconds timeout)
        {
            std::unique_lock guard(lock);
            ready.wait_for(guard, timeout, [this] { return !buffer.empty() || finished || terminated; });
            return popLocked();
        }

        std::optional<T> popLocked()
        {
            if (buffer.empty() || terminated)
                return std::nullopt;
            std::optional<T> value(std::move(buffer.front()));
            buffer.pop_front();
            return value;
        }

        // A coroutine suspended in next(), resumed on its own thread's event loop, never inside a send.
        struct Waiter
        {
            std::coroutine_handle<> handle;
            QPointer<QAbstractEventDispatcher> context;

            void resume()
            {
                if (handle && context)
                    QMetaObject::invokeMethod(
                        context.data(), [h = handle] { h.resume(); }, Qt::QueuedConnection);
            }
        };

        const std::size_t capacity;
        std::mutex lock;
        std::condition_variable ready;
        std::deque<T> buffer;
        bool finished = false;
        bool terminated = false;
        bool terminationRan = false;
        std::function<void()> terminationHandler;
        Waiter waiter;
    };
};

} // namespace velmora
