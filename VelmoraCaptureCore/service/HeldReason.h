#pragma once

#include "VelmoraCaptureCore/service/API.h"

#include <optional>

namespace velmora {

/// Why the service holds a recording untranscribed, judged from the account's effective subscription.
enum class HeldReason { noSubscription, atLimit, unknown };

/// No subscription; the plan's hours used up (a use that is negative or not a number counts as 0); or
/// unknown: no summary, no usage figures, a limit not above 0, or hours left.
HeldReason heldReason(const std::optional<API::SubscriptionSummary> &effectiveSummary);

} // namespace velmora
