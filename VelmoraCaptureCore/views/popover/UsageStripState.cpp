/*
 * Turns a usage cap's hours used and limit into what the root screen's usage strip shows. levelOf
 * sorts the usage into normal, near or reached. make derives from that level the tone, the meter
 * fill, the detail text, the manage-plan link and the accessible text. levelName gives each level
 * a fixed string.
 */
#include "VelmoraCaptureCore/views/popover/UsageStripState.h"

#include <cmath>

namespace velmora {

UsageStripState::Level UsageStripState::levelOf(double used, double limit)
{
    // This is checked before dividing, so a limit of 0 with 0 used counts as reached and never as
    // NaN; 12 used of a limit of 10 is reached too.
    if (used >= limit)
        return Level::reached;
    const double fraction = used / limit;
    // 9 of 10 gives 0.9, which is near; 8.9 of 10 is normal. The negated test also catches a NaN
    // fraction, such as one from a NaN used value, so that case reads near.
    if (fraction >= 0.9 || !(fraction < 1))
        return Level::near;
    return Level::normal;
}

UsageStripState UsageStripState::make(const UsageCap &usage, bool isSimulated)
{
    const double used = usage.hoursUsed;
    const double limit = usage.hoursLimit;
    const double fraction = used / limit;
    double left = limit - used;
    // A NaN difference falls to 0 here, so the detail never shows a negative or not-a-number count
    // of hours.
    if (!(left > 0))
        left = 0;

    UsageStripState strip;
    strip.level = levelOf(used, limit);
    strip.tone = strip.level == Level::reached ? ContentTone::red
        : strip.level == Level::near           ? ContentTone::amber
                                               : ContentTone::accent;
    strip.title = isSimulated ? QStringLiteral("Transcription · simulated") : QStringLiteral("Transcription");
    // 0 used of a 0 limit gives NaN and fills the meter; 12 of 10 gives 1.2, capped at 1.
    strip.meterFraction = std::isnan(fraction) ? 1.0 : std::min(fraction, 1.0);
    strip.showsManagePlan = strip.level != Level::normal;
    strip.accessibleName = isSimulated ? QStringLiteral("Simulated transcription hours this period")
                                       : QStringLiteral("Transcription hours this period");
    if (strip.level == Level::reached) {
        strip.detail = QStringLiteral("Limit reached");
        strip.limitNote = QStringLiteral("Visits are still recorded and saved, but not transcribed.");
        // The limit note is repeated here so that a screen reader also hears what reaching the
        // limit means.
        strip.accessibleValue = QStringLiteral("Limit reached. All ") + UsageCap::transcriptionHoursText(limit)
            + QStringLiteral(" used. ") + strip.limitNote;
    } else {
        strip.detail = UsageCap::hoursText(left) + QStringLiteral(" h left");
        strip.accessibleValue = UsageCap::transcriptionHoursText(left) + QStringLiteral(" left of ")
            + UsageCap::transcriptionHoursText(limit);
    }
    return strip;
}

const char *UsageStripState::levelName(Level level)
{
    switch (level) {
    case Level::normal:
        return "normal";
    case Level::near:
        return "near";
    case Level::reached:
        return "reached";
    }
    // Reached only for a value outside the three enumerators.
    return "normal";
}

} // namespace velmora
