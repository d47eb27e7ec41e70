#pragma once

#include "Platform/CrashReport.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"

#include <QDateTime>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora {

/// Lets at most one issue per code and level through to the crash reporter per minute, and tells the
/// next one let through how many were held back meanwhile. Thread-safe.
class EventThrottle
{
public:
    static constexpr qint64 windowMilliseconds = 60 * 1000;

    /// The process's throttle, built on first use.
    static EventThrottle &shared();

    EventThrottle() = default;
    EventThrottle(const EventThrottle &) = delete;
    EventThrottle &operator=(const EventThrottle &) = delete;

    /// The number of issues of the same code and level held back since the last one let through (0 when
    /// none), or nothing when this one is held back. A clock that went back lets the issue through.
    std::optional<int> admit(const CaptureIssue &issue, const QDateTime &now);

private:
    using Key = std::pair<CaptureIssue::Code, CrashReport::Level>;

    std::mutex m_lock;
    std::map<Key, QDateTime> m_lastAdmitted;
    std::map<Key, int> m_suppressed;
};

} // namespace velmora
