#pragma once

#include "VelmoraCaptureCore/diagnostics/SetupStatus.h"

#include "Platform/PulseConnection.h"

#include <chrono>
#include <memory>

namespace velmora {

class IssueReporter;

/// Whether system audio can be recorded here: a throw-away capture of the default output's monitor.
class SystemAudioPermission
{
public:
    SystemAudioPermission() = delete;

    /// The probe file's name starts with this.
    static inline const QString probeFilePrefix = QStringLiteral("velmora-system-audio-probe-");

    /// Records the default output's monitor for hold into a new file in the mixing folder, then stops
    /// and deletes the file whatever happened: satisfied when the capture started, waiting when it did
    /// not. Blocks: never on the GUI thread.
    static SetupStatus probe(std::shared_ptr<IssueReporter> issues,
        std::shared_ptr<PulseConnection> connection = PulseConnection::shared(),
        std::chrono::milliseconds hold = std::chrono::milliseconds(100));
};

} // namespace velmora
