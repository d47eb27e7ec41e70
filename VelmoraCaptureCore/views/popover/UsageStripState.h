#pragma once

#include "VelmoraCaptureCore/service/UsageCap.h"
#include "VelmoraCaptureCore/views/popover/ContentTone.h"

#include <QString>

namespace velmora {

/// What the root screen's usage strip shows for a usage with a limit above 0: how many hours are left,
/// warning from 90 % and plain when the limit is reached.
struct UsageStripState
{
    enum class Level { normal, near, reached };

    Level level = Level::normal;
    ContentTone tone = ContentTone::accent;
    QString title;
    QString detail;
    /// used ÷ limit capped at 1; not a number counts 1.
    double meterFraction = 0;
    /// Only at the limit: what that means for new visits.
    QString limitNote;
    bool showsManagePlan = false;
    QString accessibleName;
    QString accessibleValue;

    static inline const QString manageTitle = QStringLiteral("Manage plan");
    static inline const QString manageToolTip
        = QStringLiteral("Change your plan or see billing, in the Velmora web app");

    static UsageStripState make(const UsageCap &usage, bool isSimulated);
    /// reached at used ≥ limit; near when used < limit and the fraction is 0.9 or more, or not below 1;
    /// normal otherwise.
    static Level levelOf(double used, double limit);
    static const char *levelName(Level level);
};

} // namespace velmora
