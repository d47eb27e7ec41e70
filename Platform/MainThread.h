#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

namespace velmora {

inline bool isMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

/// Runs fn on the GUI thread, later, in posting order.
template<typename Fn> void postToMainThread(Fn &&fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn), Qt::QueuedConnection);
}

/// Runs fn on the GUI thread once receiver is still alive then; dropped when it is gone.
template<typename Fn> void postToMainThread(QObject *receiver, Fn &&fn)
{
    QMetaObject::invokeMethod(receiver, std::forward<Fn>(fn), Qt::QueuedConnection);
}

} // namespace velmora
