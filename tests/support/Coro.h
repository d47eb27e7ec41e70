#pragma once

#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>

namespace velmora::test {

/// Runs a coroutine to completion on the GUI thread's event loop and returns its result.
template<typename T>
T runSync(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

/// Spins the event loop until condition holds or the timeout passes; answers whether it held.
inline bool waitUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5))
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
