#include "Platform/SerialQueue.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <future>

namespace velmora {

void SerialQueue::Delayed::cancel()
{
    if (m_cancelled)
        m_cancelled->store(true);
}

bool SerialQueue::Delayed::isCancelled() const
{
    return m_cancelled && m_cancelled->load();
}

SerialQueue::SerialQueue(const QString &label)
    : m_label(label)
    , m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(label);
    m_context->moveToThread(m_thread);
    m_thread->start();
}

SerialQueue::~SerialQueue()
{
    // Work queued so far runs first, and deleting the context on its own thread cancels pending delayed
    // timers. The loop ends through quit() only after that post has returned: when a posted item ended
    // the thread itself, the thread could delete its event dispatcher while the posting thread, having
    // queued the item, was still waking that dispatcher.
    sync([this] {
        delete m_context;
        m_context = nullptr;
    });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

void SerialQueue::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

SerialQueue::Delayed SerialQueue::asyncAfter(int milliseconds, std::function<void()> work)
{
    Delayed handle;
    handle.m_cancelled = std::make_shared<std::atomic<bool>>(false);
    auto cancelled = handle.m_cancelled;
    QMetaObject::invokeMethod(
        m_context,
        [context = m_context, milliseconds, cancelled, work = std::move(work)]() mutable {
            QTimer::singleShot(milliseconds, context, [cancelled, work = std::move(work)] {
                if (!cancelled->load())
                    work();
            });
        },
        Qt::QueuedConnection);
    return handle;
}

void SerialQueue::sync(const std::function<void()> &work)
{
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    async([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

} // namespace velmora
