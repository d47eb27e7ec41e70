#pragma once

#include "VelmoraCaptureCore/app/LaunchPreflight.h"
#include "VelmoraCaptureCore/views/popover/ContentTone.h"
#include "VelmoraCaptureCore/views/setup/SetupSymbol.h"

namespace velmora {

/// How one launch-preflight problem is drawn: a problem the user can fix in amber with a warning sign,
/// any other in red with the wrench.
struct PreflightProblemRowState
{
    SetupSymbol::Name symbol = SetupSymbol::Name::wrenchFilled;
    ContentTone tone = ContentTone::red;
    QString summary;
    QString remedy;

    static PreflightProblemRowState make(const LaunchPreflight::Problem &problem);
};

} // namespace velmora
