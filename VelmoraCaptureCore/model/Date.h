#pragma once

#include <QDateTime>

namespace velmora {

/// An absolute wall-clock instant, held as double-precision seconds since 2001-01-01 00:00:00 UTC, the
/// form the recordings index stores. Kept as a double rather than a QDateTime so that a stored fraction
/// of a second (finer than QDateTime's milliseconds) reads and writes back unchanged.
class Date
{
public:
    /// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
    static constexpr double referenceDateUnixSeconds = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromSecondsSinceReferenceDate(double seconds)
    {
        Date date;
        date.m_seconds = seconds;
        return date;
    }
    static Date fromUnixSeconds(double seconds)
    {
        return fromSecondsSinceReferenceDate(seconds - referenceDateUnixSeconds);
    }
    static Date fromQDateTime(const QDateTime &dateTime);
    /// The system clock now, to the microsecond.
    static Date now();

    constexpr double secondsSinceReferenceDate() const { return m_seconds; }
    double unixSeconds() const { return m_seconds + referenceDateUnixSeconds; }
    /// In UTC, to the millisecond.
    QDateTime toQDateTime() const;

    /// This instant minus the other, in seconds.
    constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }
    constexpr Date addingSeconds(double seconds) const { return fromSecondsSinceReferenceDate(m_seconds + seconds); }

    // Numeric comparison: a not-a-number instant equals nothing, itself included.
    friend constexpr bool operator==(Date a, Date b) { return a.m_seconds == b.m_seconds; }
    friend constexpr bool operator<(Date a, Date b) { return a.m_seconds < b.m_seconds; }

private:
    double m_seconds = 0.0;
};

} // namespace velmora
