#pragma once

#include "Platform/ProcessAudioState.h"

#include <functional>
#include <vector>

namespace velmora {

/// The process-audio watch as the call coordinator sees it.
class ProcessAudioMonitoring
{
public:
    /// Called with a complete snapshot on the monitor's own thread; must hand it on quickly.
    using OnChange = std::function<void(std::vector<ProcessAudioState>)>;

    virtual ~ProcessAudioMonitoring() = default;
    /// Replaces any earlier subscriber; the first snapshot follows at once, later ones follow changes.
    virtual void start(OnChange onChange) = 0;
    /// No snapshot reaches the subscriber after this, not even one already scheduled.
    virtual void stop() = 0;
};

} // namespace velmora
