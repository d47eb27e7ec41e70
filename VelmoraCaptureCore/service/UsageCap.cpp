#include "VelmoraCaptureCore/service/UsageCap.h"

#include <cmath>
#include <cstdint>

namespace velmora {

std::optional<UsageCap> UsageCap::from(const std::optional<API::SubscriptionSummary> &summary)
{
    if (!summary || !summary->usage)
        return std::nullopt;
    const API::UsageSummary &usage = *summary->usage;
    // Written as a negated comparison so that a limit that is not a number gives no cap.
    if (!(usage.hours_limit > 0))
        return std::nullopt;
    return UsageCap { usage.hours_used >= 0 ? usage.hours_used : 0.0, usage.hours_limit };
}

QString UsageCap::hoursText(double hours)
{
    const double rounded = std::round(hours * 10) / 10;
    // 2^63: larger whole values, and infinities, have no integer form and take the decimal one.
    constexpr double integerLimit = 9223372036854775808.0;
    if (rounded == std::round(rounded) && std::fabs(rounded) < integerLimit)
        return QString::number(static_cast<int64_t>(rounded));
    return QString::number(rounded, 'f', 1);
}

QString UsageCap::transcriptionHoursText(double hours)
{
    const QString count = hoursText(hours);
    return count + QStringLiteral(" transcription ")
        + (count == QLatin1String("1") ? QStringLiteral("hour") : QStringLiteral("hours"));
}

} // namespace velmora
