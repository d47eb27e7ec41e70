#pragma once

#include "Platform/CrashReport.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class CrashReportingClient;
class EventThrottle;
class IssueReporter;

/// Forwards reported issues to the crash reporter: each issue the throttle lets through becomes a
/// breadcrumb in the category "capture" and a structured log entry, and a failed one also becomes an
/// event grouped by its code and by whether the failure was expected.
class IssueTelemetry
{
public:
    static inline const QString category = QStringLiteral("capture");

    /// The running forwarding; it ends when the handle is dropped or the reporter is gone.
    class Task;
    using Handle = std::shared_ptr<Task>;

    /// Subscribes to the reporter before it returns, then forwards each issue, in arrival order, on a
    /// thread of its own, to the process-wide client through the shared throttle.
    static Handle start(IssueReporter &reporter);
    /// As above, with the client, the throttle and the clock given.
    static Handle start(IssueReporter &reporter, std::function<std::shared_ptr<CrashReportingClient>()> client,
        EventThrottle &throttle, std::function<QDateTime()> clock);

    /// Does nothing while client is absent or disabled (the throttle is not asked either).
    static void forward(
        const CaptureIssue &issue, CrashReportingClient *client, EventThrottle &throttle, const QDateTime &now);

    /// Degraded: info; failed and expected: warning; failed otherwise: error.
    static CrashReport::Level level(const CaptureIssue &issue);
    /// The metadata, "code" unless the metadata has one, and "suppressedRepeats" when heldBack > 0.
    static QMap<QString, QString> dataMap(const CaptureIssue &issue, int heldBack);
    static CrashReport::Breadcrumb makeBreadcrumb(const CaptureIssue &issue, int heldBack);
    /// Only for failed issues.
    static std::optional<CrashReport::Event> makeEvent(const CaptureIssue &issue, int heldBack);
};

} // namespace velmora
