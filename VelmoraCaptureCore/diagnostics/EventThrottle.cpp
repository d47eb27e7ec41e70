/*
 * Rate-limits issues per code and telemetry level: it remembers when each key last passed and how
 * many issues were held back since then.
 */
#include "VelmoraCaptureCore/diagnostics/EventThrottle.h"

#include "VelmoraCaptureCore/diagnostics/IssueTelemetry.h"

namespace velmora {

EventThrottle &EventThrottle::shared()
{
    static EventThrottle throttle;
    return throttle;
}

std::optional<int> EventThrottle::admit(const CaptureIssue &issue, const QDateTime &now)
{
    // Example: issues of one key at 0 s, 10 s, 30 s and 61 s give 0, nothing, nothing, then 2,
    // because the window counts from the last issue let through.
    const Key key { issue.code, IssueTelemetry::level(issue) };
    std::lock_guard guard(m_lock);
    const auto last = m_lastAdmitted.find(key);
    if (last != m_lastAdmitted.end()) {
        const qint64 elapsed = last->second.msecsTo(now);
        if (elapsed >= 0 && elapsed < windowMilliseconds) {
            ++m_suppressed[key];
            return std::nullopt;
        }
    }
    m_lastAdmitted[key] = now;
    const auto held = m_suppressed.find(key);
    if (held == m_suppressed.end())
        return 0;
    const int count = held->second;
    m_suppressed.erase(held);
    return count;
}

} // namespace velmora
