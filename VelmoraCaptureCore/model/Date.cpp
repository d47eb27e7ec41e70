/*
 * Converts between Date, Qt's date-time and the system clock, always through Unix seconds.
 */
#include "VelmoraCaptureCore/model/Date.h"

#include <chrono>
#include <cmath>

namespace velmora {

Date Date::fromQDateTime(const QDateTime &dateTime)
{
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

Date Date::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    return fromUnixSeconds(double(micros) / 1'000'000.0);
}

QDateTime Date::toQDateTime() const
{
    const double millis = std::round(unixSeconds() * 1000.0);
    // A non-finite or overly large millisecond count gives an invalid QDateTime instead of
    // reaching the qint64 cast.
    if (!std::isfinite(millis) || std::fabs(millis) > 9.0e15)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(millis), Qt::UTC);
}

} // namespace velmora
