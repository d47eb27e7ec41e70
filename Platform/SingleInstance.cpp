#include "Platform/SingleInstance.h"

#include "Platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace velmora {

SingleInstance::SingleInstance(QDBusConnection bus, QString lockFolder, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_lockFolder(std::move(lockFolder))
{
}

SingleInstance::~SingleInstance()
{
    if (m_claimedName) {
        m_bus.unregisterObject(objectPath);
        m_bus.unregisterService(serviceName);
    }
}

bool SingleInstance::tryBecomePrimary()
{
    if (m_started)
        return true;
    QString folder = m_lockFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    auto lock = folder.isEmpty() ? nullptr : std::make_unique<QLockFile>(QDir(folder).filePath(lockFileName));
    if (lock) {
        // Only a dead owner makes the lock stale: a running instance may hold it for weeks.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0))
            m_lock = std::move(lock);
        else if (lock->error() == QLockFile::LockFailedError)
            return false;
    }
    if (!m_lock) {
        // No runtime folder, or a lock that cannot be written there, must not keep the application from
        // starting; the bus name then tells a second start apart, and holdsLock() stays false so that
        // nothing shared is cleaned up.
        qCWarning(lcAppModel) << "No instance lock in the runtime folder" << folder;
        if (m_bus.isConnected() && m_bus.interface() && m_bus.interface()->isServiceRegistered(serviceName).value())
            return false;
    }
    m_started = true;

    if (!m_bus.isConnected() || !m_bus.interface()) {
        qCWarning(lcAppModel) << "No session bus: a second start cannot ask this instance to show itself";
        return true;
    }
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) {
        qCWarning(lcAppModel) << "Could not export the Activate method:" << m_bus.lastError().message();
        return true;
    }
    // Queued rather than refused: with the lock held, a name still owned is the dead instance's, which
    // the bus releases as soon as it notices the closed connection.
    const auto reply = m_bus.interface()->registerService(
        serviceName, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCWarning(lcAppModel) << "Could not claim the bus name" << serviceName << reply.error().message();
        m_bus.unregisterObject(objectPath);
        return true;
    }
    m_claimedName = true;
    return true;
}

bool SingleInstance::ownsBusName() const
{
    return m_claimedName && m_bus.interface()
        && m_bus.interface()->serviceOwner(serviceName).value() == m_bus.baseService();
}

bool SingleInstance::holdsLock() const
{
    return m_lock && m_lock->isLocked();
}

void SingleInstance::Activate()
{
    qCInfo(lcAppModel) << "Asked to show by a second start";
    emit activated();
}

bool SingleInstance::activateRunning(QDBusConnection bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    // The running instance claims the name just after taking the lock, and a name may still belong to
    // an instance that just died: retry until the bus hands it to the live one or the time is up.
    const auto call
        = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Activate"));
    QString lastError;
    do {
        if (bus.interface()->isServiceRegistered(serviceName).value()) {
            const int remaining = int(std::max<qint64>(timeout.count() - elapsed.elapsed(), 200));
            const QDBusMessage answer = bus.call(call, QDBus::Block, remaining);
            if (answer.type() == QDBusMessage::ReplyMessage)
                return true;
            lastError = answer.errorMessage();
        }
        QThread::msleep(20);
    } while (!elapsed.hasExpired(timeout.count()));
    qCWarning(lcAppModel) << "The running instance did not answer Activate:" << lastError;
    return false;
}

} // namespace velmora
