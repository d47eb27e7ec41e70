/*
 * Watches the audio server for call-related changes and hands the subscriber a debounced snapshot
 * of process audio. Server events reach the monitor only through the shared Gate, which posts each
 * one onto the serial queue. There handle() decides whether to ignore the event, rebind the
 * default devices, start a reconnect, or restart the snapshot timer. install() must run first,
 * since it clears any earlier subscription. Then it subscribes, connects and binds. Every member
 * except the gate is read and written only on the queue, and the public getters block on it.
 */
#include "VelmoraCaptureCore/calls/ProcessAudioMonitor.h"

#include "Platform/Log.h"
#include "Platform/ProcessAudioSnapshot.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include <mutex>

namespace velmora {

namespace {

// Reconnection attempts while the audio server is away back off to this.
constexpr std::chrono::milliseconds longestReconnectDelay { 5000 };
// Each failed retry doubles the delay up to the cap: 250, 500, 1000, 2000, 4000, then 5000 ms for
// every later attempt.
constexpr std::chrono::milliseconds firstReconnectDelay { 250 };

} // namespace

// Lets server callbacks reach the monitor only while it exists: they may still be running on the
// server's thread after the monitor unsubscribed.
struct ProcessAudioMonitor::Gate
{
    std::mutex lock;
    ProcessAudioMonitor *monitor = nullptr;
};

ProcessAudioMonitor::ProcessAudioMonitor(IssueReporter &issues, std::shared_ptr<PulseConnection> connection)
    : m_issues(issues)
    , m_connection(connection ? std::move(connection) : std::make_shared<PulseConnection>())
    , m_gate(std::make_shared<Gate>())
    , m_queue(std::make_unique<SerialQueue>(queueLabel))
{
    // The gate now points at this monitor; the destructor clears it before anything else is torn
    // down.
    m_gate->monitor = this;
}

ProcessAudioMonitor::~ProcessAudioMonitor()
{
    {
        // Under the lock a callback that is already posting finishes first, and later callbacks
        // see null and post nothing.
        std::lock_guard guard(m_gate->lock);
        m_gate->monitor = nullptr;
    }
    // Cleanup runs on the queue because the subscription and timers are touched only there; sync
    // waits for it to finish.
    m_queue->sync([this] {
        if (m_subscription)
            m_connection->unsubscribe(*std::exchange(m_subscription, std::nullopt));
        if (m_pending)
            m_pending->cancel();
        if (m_reconnect)
            m_reconnect->cancel();
    });
    // Work still queued finishes while every member is alive.
    m_queue.reset();
}

void ProcessAudioMonitor::start(OnChange onChange)
{
    // Returns at once; the subscription, connection and first snapshot all happen later on the
    // queue.
    m_queue->async([this, onChange = std::move(onChange)]() mutable { install(std::move(onChange)); });
}

void ProcessAudioMonitor::stop()
{
    m_queue->async([this] { removeListeners(); });
}

std::set<std::pair<PulseConnection::Facility, uint32_t>> ProcessAudioMonitor::boundDevices() const
{
    std::set<std::pair<PulseConnection::Facility, uint32_t>> result;
    // Copying on the queue keeps the read ordered with queued binds; the caller blocks until it is
    // done.
    m_queue->sync([&] { result = m_devices; });
    return result;
}

int ProcessAudioMonitor::bindCount() const
{
    int result = 0;
    m_queue->sync([&] { result = m_bindCount; });
    return result;
}

void ProcessAudioMonitor::install(OnChange onChange)
{
    // A second start() replaces the earlier subscription, timers and callback instead of adding to
    // them.
    removeListeners();
    m_onChange = std::move(onChange);

    QStringList failed;
    std::weak_ptr<Gate> gate = m_gate;
    // The callback holds only a weak reference to the gate, so it does nothing once the monitor
    // and its gate are gone.
    m_subscription = m_connection->subscribe([gate](const PulseConnection::Event &event) {
        const auto g = gate.lock();
        if (!g)
            return;
        std::lock_guard guard(g->lock);
        if (ProcessAudioMonitor *monitor = g->monitor)
            monitor->m_queue->async([monitor, event] { monitor->handle(event); });
    });
    try {
        m_connection->connect(ProcessAudioSnapshot::readLimit);
    } catch (const PulseError &error) {
        qCWarning(lcCalls, "Cannot reach the audio server to watch for calls: %s", error.what());
        failed << QStringLiteral("connect");
    }
    // Devices are bound only after a successful connect; a failed connect goes straight to the
    // reconnect backoff.
    if (failed.isEmpty())
        failed << bindDefaultDevices();
    else
        connectionLost();

    // The issue is reported either when a step failed or when no default device could be bound.
    // For example, a failed connect reports systemPropertiesFailed "connect" and deviceListeners
    // "0".
    if (!failed.isEmpty() || m_devices.empty()) {
        m_issues.report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::deviceListenerFailed,
            listenerFailedMessage,
            { { QStringLiteral("systemPropertiesFailed"), failed.join(QLatin1Char(',')) },
                { QStringLiteral("deviceListeners"), QString::number(m_devices.size()) } }));
    }
    // The first snapshot is delivered at once, even when the connect failed.
    if (m_onChange)
        m_onChange(ProcessAudioSnapshot::snapshot(*m_connection));
}

void ProcessAudioMonitor::removeListeners()
{
    if (m_pending)
        m_pending->cancel();
    m_pending.reset();
    if (m_reconnect)
        m_reconnect->cancel();
    m_reconnect.reset();
    if (m_subscription)
        m_connection->unsubscribe(*std::exchange(m_subscription, std::nullopt));
    m_devices.clear();
    m_onChange = nullptr;
}

QStringList ProcessAudioMonitor::bindDefaultDevices()
{
    std::set<std::pair<PulseConnection::Facility, uint32_t>> wanted;
    QStringList failed;
    try {
        const PulseServerInfo server = m_connection->serverInfo();
        if (const auto sink = m_connection->sinkByName(server.defaultSinkName))
            wanted.insert({ PulseConnection::Facility::sink, sink->index });
        if (const auto source = m_connection->sourceByName(server.defaultSourceName))
            wanted.insert({ PulseConnection::Facility::source, source->index });
    } catch (const PulseError &) {
        failed << QStringLiteral("serverInfo");
    }
    // The count rises only when the bound set actually differs, so rebinding to the same devices
    // does not count. A failed server read leaves the wanted set empty, which counts as a change
    // when devices were bound before.
    if (wanted != m_devices) {
        m_devices = std::move(wanted);
        ++m_bindCount;
    }
    return failed;
}

void ProcessAudioMonitor::handle(const PulseConnection::Event &event)
{
    // Events can still be queued after removeListeners(); without a subscription the monitor is
    // stopped and ignores them.
    if (!m_subscription)
        return;
    using Facility = PulseConnection::Facility;
    switch (event.facility) {
    // An event about the connection itself is treated as losing the server. No snapshot is
    // scheduled; the reconnect schedules one.
    case Facility::connection:
        connectionLost();
        return;
    // A server change may replace the default devices, so they are rebound before the snapshot.
    case Facility::server:
        bindDefaultDevices();
        break;
    case Facility::client:
    case Facility::sinkInput:
    case Facility::sourceOutput:
        break;
    case Facility::sink:
    case Facility::source:
        // Only sink and source events for a bound default device lead to a snapshot; events for
        // other devices are dropped.
        if (!m_devices.count({ event.facility, event.index }))
            return;
        break;
    // Any other facility is ignored.
    default:
        return;
    }
    scheduleSnapshot();
}

void ProcessAudioMonitor::scheduleSnapshot()
{
    // Each new event cancels the pending snapshot and restarts the interval. A burst of events
    // therefore yields one snapshot, 250 ms after its last event.
    if (m_pending)
        m_pending->cancel();
    m_pending = m_queue->asyncAfter(int(debounceInterval.count()), [this] {
        // Cleared before the callback runs, so an event handled afterwards schedules a fresh timer
        // rather than cancelling a finished one.
        m_pending.reset();
        if (m_onChange)
            m_onChange(ProcessAudioSnapshot::snapshot(*m_connection));
    });
}

void ProcessAudioMonitor::connectionLost()
{
    m_devices.clear();
    // A retry that is already waiting keeps its current backoff instead of being restarted.
    if (m_reconnect && !m_reconnect->isCancelled())
        return;
    // Only a fresh loss starts the backoff again from the first delay.
    m_reconnectDelay = firstReconnectDelay;
    m_reconnect = m_queue->asyncAfter(int(m_reconnectDelay.count()), [this] { tryReconnect(); });
}

void ProcessAudioMonitor::tryReconnect()
{
    m_reconnect.reset();
    // Stopped in the meantime, so no retry is made.
    if (!m_subscription)
        return;
    try {
        m_connection->connect(ProcessAudioSnapshot::readLimit);
    } catch (const PulseError &) {
        // For example, after a 1000 ms wait fails, the next try comes 2000 ms later.
        m_reconnectDelay = std::min(m_reconnectDelay * 2, longestReconnectDelay);
        m_reconnect = m_queue->asyncAfter(int(m_reconnectDelay.count()), [this] { tryReconnect(); });
        return;
    }
    qCInfo(lcCalls, "Reconnected to the audio server; watching for calls again");
    // Defaults may have changed while the server was away, so they are rebound before the
    // debounced snapshot.
    bindDefaultDevices();
    scheduleSnapshot();
}

} // namespace velmora
