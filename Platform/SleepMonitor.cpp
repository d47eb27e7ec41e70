#include "Platform/SleepMonitor.h"

#include "Platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace velmora {

SleepMonitor::SleepMonitor(QDBusConnection bus, Clock clock, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_clock(std::move(clock))
{
}

SleepMonitor::~SleepMonitor()
{
    stop();
}

void SleepMonitor::start(OnWake onWake)
{
    stop();
    {
        std::lock_guard guard(m_lock);
        m_onWake = std::move(onWake);
    }
    // The owner watch comes first, so that no change of owner falls between the look-up and the watch.
    m_ownerWatcher = new QDBusServiceWatcher(loginService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_ownerWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &SleepMonitor::onOwnerChanged);
    // The sender in the match rule keeps the bus from routing other clients' signals to us; the owner
    // test in onPrepareForSleep holds even when another match on this connection lets them through.
    m_subscribed = m_bus.connect(loginService, loginPath, loginInterface, QStringLiteral("PrepareForSleep"),
        QStringLiteral("b"), this, SLOT(onPrepareForSleep(QDBusMessage)));
    if (!m_subscribed)
        qCWarning(lcMonitors, "Cannot watch for system sleep: %s", qUtf8Printable(m_bus.lastError().message()));
    resolveOwner();
}

void SleepMonitor::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_sleptAt.reset();
        m_onWake = nullptr;
        m_owner.clear();
        ++m_ownerGeneration;
    }
    if (m_subscribed) {
        m_bus.disconnect(loginService, loginPath, loginInterface, QStringLiteral("PrepareForSleep"),
            QStringLiteral("b"), this, SLOT(onPrepareForSleep(QDBusMessage)));
        m_subscribed = false;
    }
    delete m_ownerWatcher;
    m_ownerWatcher = nullptr;
}

QString SleepMonitor::trustedSender() const
{
    std::lock_guard guard(m_lock);
    return m_owner;
}

void SleepMonitor::resolveOwner()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetNameOwner"));
    call << loginService;
    quint64 generation;
    {
        std::lock_guard guard(m_lock);
        generation = m_ownerGeneration;
    }
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const QDBusPendingReply<QString> reply = *watcher;
        std::lock_guard guard(m_lock);
        if (generation != m_ownerGeneration)
            return;
        // No owner (NameHasNoOwner) leaves nobody trusted until one appears.
        m_owner = reply.isValid() ? reply.value() : QString();
    });
}

void SleepMonitor::onOwnerChanged(const QString &service, const QString &, const QString &newOwner)
{
    if (service != loginService)
        return;
    std::lock_guard guard(m_lock);
    ++m_ownerGeneration;
    m_owner = newOwner;
}

void SleepMonitor::onPrepareForSleep(const QDBusMessage &message)
{
    {
        std::lock_guard guard(m_lock);
        if (m_owner.isEmpty() || message.service() != m_owner) {
            qCWarning(lcMonitors, "Ignored a sleep signal from %s, which does not own %s",
                qUtf8Printable(message.service()), qUtf8Printable(loginService));
            return;
        }
    }
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<bool>())
        return;
    if (arguments.front().toBool())
        willSleep(m_clock());
    else
        didWake(m_clock());
}

void SleepMonitor::willSleep(std::chrono::system_clock::time_point now)
{
    std::lock_guard guard(m_lock);
    // A second notice without a wake between them does not move the start of the sleep.
    if (!m_sleptAt)
        m_sleptAt = now;
}

void SleepMonitor::didWake(std::chrono::system_clock::time_point now)
{
    std::chrono::system_clock::time_point sleptAt;
    OnWake onWake;
    {
        std::lock_guard guard(m_lock);
        if (!m_sleptAt || !m_onWake)
            return;
        sleptAt = *std::exchange(m_sleptAt, std::nullopt);
        onWake = m_onWake;
    }
    const double seconds = std::chrono::duration<double>(now - sleptAt).count();
    // The wall clock may have been set back during the sleep.
    onWake(seconds > 0.0 ? seconds : 0.0);
}

} // namespace velmora
