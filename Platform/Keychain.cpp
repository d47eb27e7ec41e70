/*
 * Synchronous keychain calls built on QtKeychain's asynchronous jobs. Each of read, write and
 * remove gives run a factory that builds one job. run posts that factory to a single process-wide
 * helper queue, then blocks on a shared Pending until the job's finished signal fills it or
 * timeout() passes. The queue is created on first use once a QCoreApplication exists, and a post
 * routine deletes it when the application ends, after which every call answers notAvailable.
 * statusOf maps QtKeychain errors to the Keychain numbers, probing the session bus to tell a
 * missing Secret Service from other failures.
 */
#include "Platform/Keychain.h"

#include "Platform/Log.h"
#include "Platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

namespace {

struct Outcome
{
    // Starts as failure, so an Outcome nobody filled in never reads as success.
    KeychainStatus status = Keychain::failure;
    QByteArray data;
};

/// One call's answer, shared by the waiting caller and the job, which may outlive a caller that gave up.
class Pending
{
public:
    // Runs on the helper thread from the job's handler. notify_all wakes a caller that is still
    // waiting; a caller that already timed out is gone, and the result is simply kept.
    void finish(Outcome outcome)
    {
        std::lock_guard lock(m_mutex);
        m_outcome = std::move(outcome);
        m_done.notify_all();
    }

    // The predicate covers a finish that lands before the wait begins and spurious wakeups.
    // Answers nullopt only when limit passes with nothing set.
    std::optional<Outcome> wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait_for(lock, limit, [this] { return m_outcome.has_value(); });
        return m_outcome;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<Outcome> m_outcome;
};

// QtKeychain's jobs need an event loop, and its job executor is bound to the thread that first starts
// a job; one helper thread runs them all, whichever thread asks.
std::mutex helperMutex;
// Created by helper() and deleted by stopHelper(), both under helperMutex.
SerialQueue *helperQueue = nullptr;
// Set once the post routine has run, so helper() never builds a second queue during shutdown.
bool helperStopped = false;

void stopHelper()
{
    std::lock_guard lock(helperMutex);
    delete helperQueue;
    helperQueue = nullptr;
    helperStopped = true;
}

// Answers null before a QCoreApplication exists or after stopHelper. The post routine is
// registered only together with the first queue.
SerialQueue *helper()
{
    std::lock_guard lock(helperMutex);
    if (!helperQueue && !helperStopped && QCoreApplication::instance()) {
        helperQueue = new SerialQueue(QStringLiteral("co.velmora.VelmoraCapture.keychain"));
        qAddPostRoutine(stopHelper);
    }
    return helperQueue;
}

// Whether some keychain service answers on the session bus, or would be started by it.
bool keychainServiceReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus or no bus interface, no service can answer.
    if (!bus.isConnected() || !bus.interface())
        return false;
    static const QStringList names {
        QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("org.kde.kwalletd6"),
        QStringLiteral("org.kde.kwalletd5"),
    };
    // A name counts when it is registered now or when the bus can start it on demand.
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    for (const QString &name : names) {
        if (bus.interface()->isServiceRegistered(name).value() || activatable.contains(name))
            return true;
    }
    return false;
}

KeychainStatus statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Keychain::success;
    case QKeychain::EntryNotFound:
        return Keychain::itemNotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Keychain::accessDenied;
    case QKeychain::NoBackendAvailable:
        return Keychain::notAvailable;
    default:
        // QtKeychain reports a missing Secret Service as an unnamed D-Bus failure.
        return keychainServiceReachable() ? Keychain::failure : Keychain::notAvailable;
    }
}

// makeJob is called on the helper thread, so each job is created and started there and lives on
// that thread's event loop.
Outcome run(std::function<QKeychain::Job *()> makeJob)
{
    SerialQueue *queue = helper();
    if (!queue)
        return { Keychain::notAvailable, {} };
    // Waiting here would block the very queue that must run the job, so the call could only time
    // out.
    if (queue->isCurrent()) {
        // The job could only start after this call returned.
        qCWarning(lcKeychain, "The keychain was called from its own thread");
        return { Keychain::failure, {} };
    }
    // Shared ownership lets the finished handler outlive this frame when the caller stops waiting;
    // its copy keeps Pending alive.
    auto pending = std::make_shared<Pending>();
    queue->async([pending, makeJob = std::move(makeJob)] {
        QKeychain::Job *job = makeJob();
        // Nothing here keeps the job, so it is left to free itself after it finishes.
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        // The job is the connection's context, so the connection ends with the job and the handler
        // runs on the helper thread.
        QObject::connect(job, &QKeychain::Job::finished, job, [pending](QKeychain::Job *finished) {
            Outcome outcome { statusOf(finished->error()), {} };
            // Only read jobs carry data; write and delete outcomes keep it empty.
            if (const auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                outcome.data = read->binaryData();
            pending->finish(std::move(outcome));
        });
        job->start();
    });
    // On timeout the job runs on, and its later result goes only into the abandoned Pending.
    if (auto outcome = pending->wait(Keychain::timeout()))
        return *outcome;
    qCWarning(lcKeychain, "The keychain did not answer within %lld ms", qlonglong(Keychain::timeout().count()));
    return { Keychain::failure, {} };
}

} // namespace

std::chrono::milliseconds Keychain::timeout()
{
    return std::chrono::seconds(20);
}

Keychain::Reading Keychain::read(const QString &service, const QString &account)
{
    Outcome outcome = run([service, account] {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
    });
    // A failed read answers empty data, whatever the job returned.
    if (outcome.status != success)
        outcome.data.clear();
    return { outcome.status, outcome.data };
}

KeychainStatus Keychain::write(const QString &service, const QString &account, const QString &text)
{
    return run([service, account, text] {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setTextData(text);
        return job;
    }).status;
}

// Answers statusOf's mapping, e.g. itemNotFound when QtKeychain reports no such entry.
KeychainStatus Keychain::remove(const QString &service, const QString &account)
{
    return run([service, account] {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        return job;
    }).status;
}

} // namespace velmora
