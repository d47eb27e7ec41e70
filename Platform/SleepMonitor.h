#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace velmora {

/// Notices the computer going to sleep and waking up, through logind's PrepareForSleep signal on the
/// system bus, and reports on each wake how many seconds it slept. A signal counts only when it comes
/// from the current owner of org.freedesktop.login1: any other client on the bus can send one.
/// Started and stopped on the GUI thread; the callback runs there too.
class SleepMonitor : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using OnWake = std::function<void(double secondsAsleep)>;

    static inline const QString loginService = QStringLiteral("org.freedesktop.login1");
    static inline const QString loginPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");

    explicit SleepMonitor(QDBusConnection bus = QDBusConnection::systemBus(),
        Clock clock = &std::chrono::system_clock::now, QObject *parent = nullptr);
    ~SleepMonitor() override;

    /// Stops first, then watches for sleep and wake; onWake receives the seconds from going to sleep to
    /// waking, never less than zero.
    void start(OnWake onWake);
    /// Forgets the callback and a sleep in progress. Harmless when not started.
    void stop();

    /// The unique bus name whose signals count: the owner of org.freedesktop.login1 as last learnt; empty
    /// while not started, while unknown and while nobody owns the name.
    QString trustedSender() const;

private slots:
    void onPrepareForSleep(const QDBusMessage &message);
    void onOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

private:
    void willSleep(std::chrono::system_clock::time_point now);
    void didWake(std::chrono::system_clock::time_point now);
    void resolveOwner();

    QDBusConnection m_bus;
    Clock m_clock;
    mutable std::mutex m_lock;
    bool m_subscribed = false;
    QDBusServiceWatcher *m_ownerWatcher = nullptr;
    // Answers to owner look-ups sent before the latest owner change are stale.
    quint64 m_ownerGeneration = 0;
    QString m_owner;
    std::optional<std::chrono::system_clock::time_point> m_sleptAt;
    OnWake m_onWake;
};

} // namespace velmora
