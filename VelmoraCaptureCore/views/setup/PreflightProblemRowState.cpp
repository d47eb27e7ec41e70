/*
 * Maps a problem to its drawing: isProviderFixable alone picks both the symbol and the tone, and
 * the two texts are copied unchanged.
 */
#include "VelmoraCaptureCore/views/setup/PreflightProblemRowState.h"

namespace velmora {

PreflightProblemRowState PreflightProblemRowState::make(const LaunchPreflight::Problem &problem)
{
    PreflightProblemRowState state;
    state.symbol = problem.isProviderFixable ? SetupSymbol::Name::warning : SetupSymbol::Name::wrenchFilled;
    state.tone = problem.isProviderFixable ? ContentTone::amber : ContentTone::red;
    state.summary = problem.summary;
    state.remedy = problem.remedy;
    return state;
}

} // namespace velmora
