#pragma once

#include "Platform/PulseConnection.h"
#include "Platform/SerialQueue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class IssueReporter;

/// Watches the audio server's default output (sink) and default input (source) while a visit records.
/// The sources follow the default devices, so when either changes to another device, that side is
/// recorded from the new one from then on: the monitor reports one failed issue naming the old and the
/// new device, which asks the user to check the levels, and then tells its handler which side changed.
/// Binding, unbinding and change handling all run in order on the monitor's own queue.
class AudioDeviceMonitor final
{
public:
    enum class Change { output, input };
    using Handler = std::function<void(Change)>;

    static inline const QString outputChangedMessage = QStringLiteral(
        "The audio output device changed — the patient side is now recorded from the new one. Check the levels "
        "before continuing.");
    static inline const QString inputChangedMessage = QStringLiteral(
        "The microphone device changed — your own audio is now recorded from the new one. Check the levels before "
        "continuing.");

    explicit AudioDeviceMonitor(
        std::shared_ptr<IssueReporter> issues, std::shared_ptr<PulseConnection> connection = PulseConnection::shared());
    ~AudioDeviceMonitor();
    AudioDeviceMonitor(const AudioDeviceMonitor &) = delete;
    AudioDeviceMonitor &operator=(const AudioDeviceMonitor &) = delete;

    /// Returns at once. Replaces any earlier handler and watch, records the current defaults, and from
    /// then on calls onChange on the monitor's queue after each change's issue has been reported. account:
    /// the visit's (Recording::accountHash; none: of no account), which each change's issue names, as it
    /// is about what that visit records.
    void start(Handler onChange, std::optional<QString> account = std::nullopt);
    /// Returns at once; a change noticed after this is not reported. Harmless when not started.
    void stop();

private:
    struct Side
    {
        std::optional<uint64_t> subscription;
        /// The device's name as last seen; empty when unbound or when it could not be read.
        QString bound;
    };

    void bind(Handler onChange, std::optional<QString> account);
    void unbind();
    void watch(Change change);
    void handleChange(Change change);
    Side &side(Change change) { return change == Change::output ? m_output : m_input; }
    bool isWanted() const;
    /// The current default device of each side; empty names when the server cannot be read.
    std::pair<QString, QString> readDefaults();

    const std::shared_ptr<IssueReporter> m_issues;
    const std::shared_ptr<PulseConnection> m_connection;

    // The queue only.
    Side m_output;
    Side m_input;
    Handler m_onChange;
    std::optional<QString> m_account;

    mutable std::mutex m_wantedLock;
    bool m_wanted = false;

    // Last, so that it finishes its queued work before anything above is destroyed.
    SerialQueue m_queue;
};

} // namespace velmora
