#pragma once

#include "Platform/PulseConnection.h"
#include "Platform/SerialQueue.h"
#include "VelmoraCaptureCore/calls/ProcessAudioMonitoring.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace velmora {

class IssueReporter;

/// Watches the audio server for changes that can start or end a call: clients coming and going, their
/// streams starting, stopping, corking or uncorking, the default devices being replaced, and the default
/// devices changing state. After each burst of changes it waits until the burst has been quiet for the
/// debounce interval, then takes one snapshot and hands it to the subscriber. It never polls: without a
/// change it does no work at all. When the server goes away it reconnects and takes a fresh snapshot.
/// start() and stop() may be called from any thread; everything else runs on the monitor's own queue.
class ProcessAudioMonitor final : public ProcessAudioMonitoring
{
public:
    static constexpr std::chrono::milliseconds debounceInterval { 250 };
    static inline const QString queueLabel = QStringLiteral("co.velmora.VelmoraCapture.processMonitor");
    static inline const QString listenerFailedMessage
        = QStringLiteral("Velmora can't watch for video calls starting, so it won't offer to record when one does.");

    /// connection: the audio-server connection to watch through; a connection of the monitor's own when
    /// null (its subscription events and queries then wait on nobody else's).
    explicit ProcessAudioMonitor(IssueReporter &issues, std::shared_ptr<PulseConnection> connection = nullptr);
    ~ProcessAudioMonitor() override;
    ProcessAudioMonitor(const ProcessAudioMonitor &) = delete;
    ProcessAudioMonitor &operator=(const ProcessAudioMonitor &) = delete;

    void start(OnChange onChange) override;
    void stop() override;

    /// The default devices watched now (sinks and sources by index); for tests. Blocks on the queue.
    std::set<std::pair<PulseConnection::Facility, uint32_t>> boundDevices() const;
    /// How many times the default devices were bound afresh; for tests. Blocks on the queue.
    int bindCount() const;

private:
    struct Gate;
    void install(OnChange onChange);
    void removeListeners();
    QStringList bindDefaultDevices();
    void handle(const PulseConnection::Event &event);
    void scheduleSnapshot();
    void connectionLost();
    void tryReconnect();

    IssueReporter &m_issues;
    std::shared_ptr<PulseConnection> m_connection;
    std::shared_ptr<Gate> m_gate;
    std::unique_ptr<SerialQueue> m_queue;

    // Touched only on the queue.
    std::optional<uint64_t> m_subscription;
    std::set<std::pair<PulseConnection::Facility, uint32_t>> m_devices;
    int m_bindCount = 0;
    std::optional<SerialQueue::Delayed> m_pending;
    std::optional<SerialQueue::Delayed> m_reconnect;
    std::chrono::milliseconds m_reconnectDelay { 0 };
    OnChange m_onChange;
};

} // namespace velmora
