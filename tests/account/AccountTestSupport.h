/*
 * Test helpers: gtest printers that show texts and status values readably, a counter of signal
 * emissions, a scoped log capture, and a deferred answer that a fake's coroutine polls until the
 * test supplies a value or an error. Copies of a Deferred share one state through a shared
 * pointer. So a copy kept by the test can resolve a wait begun on another copy.
 */
#pragma once

#include "Platform/Async.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace velmora::test {

/// Counts the emissions of one signal.
class SignalCounter
{
public:
    template<typename Sender, typename Signal> SignalCounter(Sender *sender, Signal signal)
    {
        // Using m_context as the receiver ties the connection to this counter's lifetime.
        // Destroying the counter disconnects the lambda before it could touch a dead m_count.
        QObject::connect(sender, signal, &m_context, [this] { ++m_count; });
    }
    int count() const { return m_count; }
    // Returns the count so far and resets it to zero, so a test can check the emissions of each
    // step on their own.
    int take() { return std::exchange(m_count, 0); }

private:
    QObject m_context;
    int m_count = 0;
};

/// Keeps the messages logged in one category while it lives.
class LogCapture
{
public:
    explicit LogCapture(const char *category);
    ~LogCapture();
    QStringList messages() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QtMessageHandler m_previous;
};

/// An answer a test gives later: the fake's coroutine waits until the test resolves or fails it.
template<typename T> class Deferred
{
public:
    void resolve(T value)
    {
        m_state->value = std::move(value);
        m_state->done = true;
    }
    void fail(std::exception_ptr error)
    {
        m_state->error = std::move(error);
        m_state->done = true;
    }
    template<typename E> void fail(E error) { fail(std::make_exception_ptr(std::move(error))); }

    // Polls every millisecond rather than being woken. It keeps its own copy of the state pointer,
    // so the wait outlives the Deferred it came from. If both a value and an error were set, the
    // error is rethrown.
    QCoro::Task<T> wait() const
    {
        auto state = m_state;
        while (!state->done)
            co_await sleepFor(std::chrono::milliseconds(1));
        if (state->error)
            std::rethrow_exception(state->error);
        co_return *state->value;
    }

private:
    struct State
    {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace velmora::test

#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"

namespace velmora {

inline void PrintTo(const AccountStatus::State &state, std::ostream *out)
{
    *out << "AccountStatus::State(" << int(state.kind) << ", \"" << state.text.toStdString() << "\")";
}

inline void PrintTo(const RecentFeed::State &state, std::ostream *out)
{
    *out << "RecentFeed::State(" << int(state.kind) << ", \"" << state.text.toStdString() << "\")";
}

inline void PrintTo(const DeliveryCoordinator::Status &status, std::ostream *out)
{
    *out << "DeliveryCoordinator::Status(" << int(status.kind) << ", " << status.visitID.toString().toStdString()
         << ", \"" << status.text.toStdString() << "\", account \"" << status.account.left(8).toStdString() << "\")";
}

} // namespace velmora
