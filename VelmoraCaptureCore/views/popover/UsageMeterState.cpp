/*
 * Turns used and limit hours into the usage meter's text, fraction and tones. The fraction is
 * clamped to 1, and being at or past the limit switches the tint and detail to red and the limit
 * message. The accessible value repeats the caption's numbers followed by the detail.
 */
#include "VelmoraCaptureCore/views/popover/UsageMeterState.h"

#include <algorithm>
#include <cmath>

namespace velmora {

UsageMeterState UsageMeterState::make(const UsageCap &usage)
{
    const double used = usage.hoursUsed;
    const double limit = usage.hoursLimit;
    // With a limit of 0, a use of 0 gives NaN and a positive use gives infinity; both become a
    // full meter below.
    const double ratio = used / limit;

    UsageMeterState meter;
    // Example: 9.5 of 10 hours gives 0.95 and an amber tint; 12 of 10 gives 1.2, clamped to 1.0,
    // with atLimit set.
    meter.fraction = std::isnan(ratio) ? 1.0 : std::min(ratio, 1.0);
    meter.atLimit = used >= limit;
    // At the limit, red wins over amber, even though the fraction is then also ≥ 0.9.
    meter.tint = meter.atLimit ? ContentTone::red : meter.fraction >= 0.9 ? ContentTone::amber : ContentTone::accent;
    // The unit stays plural whatever the numbers.
    meter.caption = UsageCap::hoursText(used) + QStringLiteral(" of ") + UsageCap::hoursText(limit)
        + QStringLiteral(" transcription hours used this period");
    if (meter.atLimit) {
        meter.detail = QStringLiteral("Limit reached. Visits are still recorded and saved, but not transcribed. Your "
                                      "hours reset next billing period, and you can transcribe the saved visits from "
                                      "your list in Velmora.");
        meter.detailTone = ContentTone::red;
    } else {
        const double left = limit - used;
        // A NaN use fails both comparisons and reaches this branch; left is then NaN, and the
        // guard shows 0 hours left.
        meter.detail = UsageCap::transcriptionHoursText(left > 0 ? left : 0) + QStringLiteral(" left.");
        meter.detailTone = ContentTone::secondary;
    }
    meter.accessibleName = QStringLiteral("Transcription hours used this period");
    meter.accessibleValue = UsageCap::hoursText(used) + QStringLiteral(" of ") + UsageCap::hoursText(limit)
        + QStringLiteral(". ") + meter.detail;
    return meter;
}

} // namespace velmora
