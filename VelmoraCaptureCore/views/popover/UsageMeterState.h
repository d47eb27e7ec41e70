#pragma once

#include "VelmoraCaptureCore/service/UsageCap.h"
#include "VelmoraCaptureCore/views/popover/ContentTone.h"

#include <QString>

namespace velmora {

/// What the account screen's usage meter shows: hours used of the limit, a meter, and what is left.
struct UsageMeterState
{
    QString caption;
    double fraction = 0;
    bool atLimit = false;
    ContentTone tint = ContentTone::accent;
    QString detail;
    ContentTone detailTone = ContentTone::secondary;
    QString accessibleName;
    QString accessibleValue;

    static UsageMeterState make(const UsageCap &usage);
};

} // namespace velmora
