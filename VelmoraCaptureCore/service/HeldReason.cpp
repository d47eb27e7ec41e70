/*
 * Decides why a recording is held from the effective subscription summary. It checks the cases in
 * order and answers unknown whenever the figures cannot show a used-up plan.
 */
#include "VelmoraCaptureCore/service/HeldReason.h"

#include <algorithm>
#include <cmath>

namespace velmora {

HeldReason heldReason(const std::optional<API::SubscriptionSummary> &effectiveSummary)
{
    if (!effectiveSummary)
        return HeldReason::unknown;
    if (!effectiveSummary->has_subscription)
        return HeldReason::noSubscription;
    if (!effectiveSummary->usage)
        return HeldReason::unknown;
    const API::UsageSummary &usage = *effectiveSummary->usage;
    // The negated comparison also rejects a limit that is NaN.
    if (!(usage.hours_limit > 0))
        return HeldReason::unknown;
    const double used = std::isnan(usage.hours_used) ? 0.0 : std::max(usage.hours_used, 0.0);
    return used >= usage.hours_limit ? HeldReason::atLimit : HeldReason::unknown;
}

} // namespace velmora
