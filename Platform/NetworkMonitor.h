#pragma once

#include "Platform/SerialQueue.h"

#include <QMetaObject>
#include <QNetworkInformation>

#include <functional>
#include <mutex>

namespace velmora {

/// Tells whether the network is reachable and calls back when it becomes reachable again, from the
/// platform's network information backend. Without a backend the network counts as reachable: the
/// monitor must never hold uploads back because nothing can tell.
class NetworkMonitor
{
public:
    using Reachability = QNetworkInformation::Reachability;
    /// The backend's reachability object, or none; called once by the first start, on the GUI thread.
    using Backend = std::function<QNetworkInformation *()>;

    static inline const QString queueLabel = QStringLiteral("co.velmora.VelmoraCapture.network");

    /// Starts nothing.
    explicit NetworkMonitor(Backend backend = &NetworkMonitor::defaultBackend);
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor &) = delete;
    NetworkMonitor &operator=(const NetworkMonitor &) = delete;

    /// The platform's default backend, loaded once per process; none when no plugin serves.
    static QNetworkInformation *defaultBackend();
    /// Whether reachability means the service may be reached.
    static bool isReachable(Reachability reachability);

    /// Watches from now on; onReachable runs on the monitor's queue each time the network turns from
    /// unreachable to reachable. A second start replaces the first and its callback. Call on the GUI
    /// thread.
    void start(std::function<void()> onReachable);
    /// The last verdict; true until an update says otherwise. Any thread.
    bool isReachable() const;

    /// Takes one update of the network path, as the backend sends them; handled on the monitor's queue.
    /// Any thread.
    void pathUpdated(Reachability reachability);

private:
    void handle(quint64 generation, Reachability reachability);

    Backend m_backend;
    SerialQueue m_queue;
    mutable std::mutex m_lock;
    bool m_backendLoaded = false;
    QNetworkInformation *m_information = nullptr;
    QMetaObject::Connection m_connection;
    // Updates of a replaced watch still queued are dropped.
    quint64 m_generation = 0;
    bool m_reachable = true;
    std::function<void()> m_onReachable;
};

} // namespace velmora
