/*
 * Tracks reachability on a serial queue. start connects the backend's reachabilityChanged signal
 * with the queue as context and enqueues the current state, pathUpdated enqueues outside updates,
 * and handle applies each one under m_lock. A generation number, raised by start and by the
 * destructor, tags each queued update, so updates from a replaced or ended watch are dropped. The
 * callback fires only on a turn from unreachable to reachable, and it runs outside the lock.
 */
#include "Platform/NetworkMonitor.h"

#include "Platform/Log.h"

namespace velmora {

NetworkMonitor::NetworkMonitor(Backend backend)
    : m_backend(std::move(backend))
    , m_queue(queueLabel)
{
}

NetworkMonitor::~NetworkMonitor()
{
    {
        // Disconnecting and raising the generation under the lock makes any update still queued a
        // no-op.
        std::lock_guard guard(m_lock);
        QObject::disconnect(m_connection);
        ++m_generation;
    }
    // Updates already queued refer to this object: let them finish before it goes.
    m_queue.sync([] {});
}

QNetworkInformation *NetworkMonitor::defaultBackend()
{
    // Loaded once by a static initializer. An instance someone else already loaded is reused, and
    // a backend without reachability support counts as none.
    static QNetworkInformation *const information = []() -> QNetworkInformation * {
        if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) {
            qCInfo(lcMonitors, "No network information backend; the network counts as reachable");
            return nullptr;
        }
        QNetworkInformation *instance = QNetworkInformation::instance();
        if (instance && !instance->supports(QNetworkInformation::Feature::Reachability)) {
            qCInfo(lcMonitors, "The network information backend cannot tell reachability");
            return nullptr;
        }
        return instance;
    }();
    return information;
}

// For example, Online, Site and Unknown give true; Disconnected and Local give false.
bool NetworkMonitor::isReachable(Reachability reachability)
{
    // Only a verdict of no route counts against the network. Site-level connectivity may still reach
    // the service (a captive portal check can fail behind a working proxy), and Unknown is no verdict.
    return reachability != Reachability::Disconnected && reachability != Reachability::Local;
}

void NetworkMonitor::start(std::function<void()> onReachable)
{
    // Only the first start asks the backend; later starts reuse its answer, even a null one.
    if (!m_backendLoaded) {
        m_backendLoaded = true;
        m_information = m_backend ? m_backend() : nullptr;
    }
    quint64 generation;
    {
        std::lock_guard guard(m_lock);
        QObject::disconnect(m_connection);
        generation = ++m_generation;
        m_onReachable = std::move(onReachable);
    }
    // With no backend nothing is ever queued, so m_reachable keeps its initial true.
    if (!m_information)
        return;
    const QMetaObject::Connection connection
        = QObject::connect(m_information, &QNetworkInformation::reachabilityChanged, m_queue.context(),
            [this, generation](Reachability reachability) { handle(generation, reachability); });
    {
        // Stored under the lock so that the destructor or a later start can disconnect it.
        std::lock_guard guard(m_lock);
        m_connection = connection;
    }
    // The backend's state at the start counts as the first update.
    const Reachability current = m_information->reachability();
    // The state is read after connecting, so a change made in between still arrives through the
    // signal.
    m_queue.async([this, generation, current] { handle(generation, current); });
}

bool NetworkMonitor::isReachable() const
{
    std::lock_guard guard(m_lock);
    return m_reachable;
}

void NetworkMonitor::pathUpdated(Reachability reachability)
{
    quint64 generation;
    {
        std::lock_guard guard(m_lock);
        generation = m_generation;
    }
    // Tagged with the current generation, so an update taken before a new start is dropped by
    // handle.
    m_queue.async([this, generation, reachability] { handle(generation, reachability); });
}

void NetworkMonitor::handle(quint64 generation, Reachability reachability)
{
    std::function<void()> callback;
    {
        std::lock_guard guard(m_lock);
        if (generation != m_generation)
            return;
        // For example, a false verdict followed by Online turns m_reachable from false to true and
        // picks the callback; a second Online picks nothing.
        const bool wasReachable = std::exchange(m_reachable, isReachable(reachability));
        if (m_reachable && !wasReachable)
            callback = m_onReachable;
    }
    // A copy of the callback runs after the lock is released, so it may call isReachable without
    // deadlocking.
    if (callback)
        callback();
}

} // namespace velmora
