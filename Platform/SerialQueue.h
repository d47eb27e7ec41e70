#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace velmora {

/// A labelled thread that runs submitted work one item at a time, in submission order.
class SerialQueue
{
public:
    /// Cancels a delayed item that has not started yet.
    class Delayed
    {
    public:
        Delayed() = default;
        void cancel();
        bool isCancelled() const;

    private:
        friend class SerialQueue;
        std::shared_ptr<std::atomic<bool>> m_cancelled;
    };

    explicit SerialQueue(const QString &label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    QString label() const { return m_label; }
    bool isCurrent() const;

    void async(std::function<void()> work);
    Delayed asyncAfter(int milliseconds, std::function<void()> work);
    /// Runs work on the queue and waits for it; runs it inline when called from the queue itself.
    void sync(const std::function<void()> &work);

    /// The queue's context object, for connections whose slots must run on the queue.
    QObject *context() const { return m_context; }

private:
    QString m_label;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
};

} // namespace velmora
