/*
 * Implements SetupPermissions over injected callbacks. Notifications and the login item are
 * reached only through optional function members, each checked before use, so an unset one reads
 * as pending or does nothing. The microphone reading and the system-audio probe run on the global
 * thread pool and are awaited as futures. m_microphone changes only when readMicrophone()
 * completes.
 */
#include "VelmoraCaptureCore/app/SystemPermissions.h"

#include "VelmoraCaptureCore/app/SystemAudioPermission.h"
#include "VelmoraCaptureCore/capture/MicRecorder.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

namespace velmora {

namespace {

/// Runs work on a thread of the global pool; the future carries its result. Not a coroutine itself, so
/// that no capturing temporary lives inside a co_await expression (g++ 12 destroys those twice).
template<typename T, typename Work> QFuture<T> offGUIThread(Work work)
{
    // The promise is shared because the pooled lambda outlives this call and must still report its
    // result through it.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        // work() runs on a pool thread, so it must not touch GUI objects. Its result reaches the
        // awaiting coroutine through the future.
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

SetupStatus statusOf(MicRecorder::Authorization authorization)
{
    switch (authorization) {
    case MicRecorder::Authorization::authorized:
        return SetupStatus::satisfied;
    case MicRecorder::Authorization::denied:
        return SetupStatus::denied;
    case MicRecorder::Authorization::notDetermined:
        return SetupStatus::pending;
    }
    // Reached only for a value outside the enum's cases, which is treated as not yet asked.
    return SetupStatus::pending;
}

} // namespace

SystemPermissions::SystemPermissions(Notifications notifications, LoginItem loginItem,
    std::shared_ptr<IssueReporter> issues, std::shared_ptr<PulseConnection> connection)
    : m_notifications(std::move(notifications))
    , m_loginItem(std::move(loginItem))
    , m_issues(std::move(issues))
    , m_connection(std::move(connection))
{
}

QCoro::Task<> SystemPermissions::refresh()
{
    // The error is cleared before the re-read, so an old failure message does not outlast a
    // refresh.
    if (m_loginItem.clearError)
        m_loginItem.clearError();
    if (m_loginItem.refresh)
        m_loginItem.refresh();
    if (m_notifications.refresh)
        co_await m_notifications.refresh();
    co_await readMicrophone();
}

QCoro::Task<> SystemPermissions::readMicrophone()
{
    // The lambda copies the shared connection pointer, so the pool thread holds its own reference
    // while it reads.
    QFuture<SetupStatus> reading = offGUIThread<SetupStatus>(
        [connection = m_connection] { return statusOf(MicRecorder::authorizationStatus(connection)); });
    m_microphone = co_await reading;
}

QCoro::Task<> SystemPermissions::requestMicrophone()
{
    // Nobody can be asked on this system: the request is a fresh reading of the server's answer.
    co_await readMicrophone();
}

QCoro::Task<SetupStatus> SystemPermissions::checkSystemAudio()
{
    QFuture<SetupStatus> probe = offGUIThread<SetupStatus>(
        [issues = m_issues, connection = m_connection] { return SystemAudioPermission::probe(issues, connection); });
    co_return co_await probe;
}

SetupStatus SystemPermissions::notificationStatus() const
{
    return m_notifications.status ? m_notifications.status() : SetupStatus::pending;
}

QCoro::Task<> SystemPermissions::requestNotifications()
{
    if (m_notifications.request)
        co_await m_notifications.request();
}

SetupStatus SystemPermissions::launchAtLoginStatus() const
{
    if (m_loginItem.needsApproval && m_loginItem.needsApproval())
        return SetupStatus::waiting;
    if (m_loginItem.launchesAtLogin && m_loginItem.launchesAtLogin())
        return SetupStatus::satisfied;
    return SetupStatus::pending;
}

QCoro::Task<> SystemPermissions::setLaunchAtLogin(bool enabled)
{
    if (m_loginItem.setEnabled)
        m_loginItem.setEnabled(enabled);
    co_return;
}

} // namespace velmora
