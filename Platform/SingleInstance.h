#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLockFile;

namespace velmora {

/// Keeps one running instance per user session. The instance holds a lock file in $XDG_RUNTIME_DIR
/// (taken over when the process that left it is gone) and owns the session-bus name
/// "co.velmora.VelmoraCapture", whose Activate method asks it to show itself.
///
/// main():
///     SingleInstance instance;
///     if (!instance.tryBecomePrimary())
///         return SingleInstance::activateRunning() ? 0 : 1;
///     connect(&instance, &SingleInstance::activated, …show the popover…);
/// Nothing may touch the mixing folder or the index before tryBecomePrimary() answered true.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "co.velmora.VelmoraCapture")

public:
    static inline const QString serviceName = QStringLiteral("co.velmora.VelmoraCapture");
    static inline const QString objectPath = QStringLiteral("/co/velmora/VelmoraCapture");
    static inline const QString interfaceName = QStringLiteral("co.velmora.VelmoraCapture");
    static inline const QString lockFileName = QStringLiteral("co.velmora.VelmoraCapture.lock");

    /// Cheap: touches neither the lock nor the bus. lockFolder empty = the runtime folder
    /// ($XDG_RUNTIME_DIR, or Qt's private fallback when it is unset).
    explicit SingleInstance(
        QDBusConnection bus = QDBusConnection::sessionBus(), QString lockFolder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Takes the lock (false when a live process holds it) and then claims the bus name, queueing for
    /// it while a dead instance's connection still holds it. Holding the lock is what makes this the
    /// running instance: a missing bus is logged and leaves this process without Activate calls.
    bool tryBecomePrimary();
    /// True from a successful tryBecomePrimary() to destruction, unless the lock file could not be
    /// written (then the application runs, guarded by the bus name only).
    bool holdsLock() const;
    /// True while this instance owns the bus name and answers Activate (asks the bus).
    bool ownsBusName() const;

    /// Asks the running instance to show itself: waits up to timeout for the name to have an owner
    /// (the running instance claims it right after its lock) and calls Activate. Blocks the calling
    /// thread, so it is meant for main() before the event loop runs. True when the call was answered.
    static bool activateRunning(QDBusConnection bus = QDBusConnection::sessionBus(),
        std::chrono::milliseconds timeout = std::chrono::seconds(5));

public slots:
    /// Called over the bus by a second start; emits activated().
    Q_SCRIPTABLE void Activate();

signals:
    void activated();

private:
    QDBusConnection m_bus;
    QString m_lockFolder;
    std::unique_ptr<QLockFile> m_lock;
    bool m_started = false;
    bool m_claimedName = false;
};

} // namespace velmora
