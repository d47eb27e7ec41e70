#pragma once

#include "VelmoraCaptureCore/capture/AudioLevelMeter.h"
#include "VelmoraCaptureCore/model/SourceKind.h"
#include "VelmoraCaptureCore/model/SourceOutcome.h"
#include "VelmoraCaptureCore/model/SourceStart.h"

#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

/// One audio source of a visit, as the recorder drives it: started on a file, paused and resumed at
/// host-clock instants, polled for its level, and stopped to collect what it delivered. Sources live as
/// long as the application and run one capture per visit.
///
/// All operations are called from one controlling thread and never overlap; only the source's real-time
/// callback runs beside them. kind() and meter() may be read from any thread.
class CaptureSource
{
public:
    virtual ~CaptureSource() = default;

    virtual SourceKind kind() const = 0;
    /// The same meter for the source's whole life; 0 while the source pauses or refuses audio.
    virtual std::shared_ptr<AudioLevelMeter> meter() const = 0;

    /// Starts capturing into a new WAV file at url, for a visit of account (Recording::accountHash; none: of
    /// no account), which the issues about what the recording lacks name. Throws on failure and then leaves
    /// whatever it had set up for the next stop() to release; the recorder stops every source of a visit
    /// whose start failed.
    virtual SourceStart start(const QUrl &url, const std::optional<QString> &account = std::nullopt) = 0;
    /// While running: audio captured from hostTime (host-clock ticks) on stays out of the file, and the
    /// meter reads 0. Otherwise nothing.
    virtual void pause(uint64_t hostTime) = 0;
    /// While running and paused: audio captured from hostTime on goes into the file again.
    virtual void resume(uint64_t hostTime) = 0;
    /// Releases everything a start, complete or not, had set up, and closes the file; what was captured up to
    /// at (host-clock ticks; none: now) is the capture's. Never fails; the outcome only when the source was
    /// running.
    virtual std::optional<SourceOutcome> stop(std::optional<uint64_t> at = std::nullopt) = 0;
};

} // namespace velmora
