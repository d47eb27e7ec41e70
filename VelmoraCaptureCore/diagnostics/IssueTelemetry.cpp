/*
 * Forwards reported issues to the crash reporting client on a thread of its own. start()
 * subscribes to the reporter and returns a Task whose thread drains the stream. forward() asks the
 * throttle about each issue and, when it is let through, adds a breadcrumb, an event for failures
 * only, and a log entry. The throttle is held by reference and must outlive the Task; destroying
 * the Task cancels the stream and joins the thread.
 */
#include "VelmoraCaptureCore/diagnostics/IssueTelemetry.h"

#include "Platform/CrashReportingClient.h"
#include "VelmoraCaptureCore/diagnostics/EventThrottle.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include <thread>

namespace velmora {

namespace {

const QString suppressedRepeatsKey = QStringLiteral("suppressedRepeats");

QVariantMap variantMap(const QMap<QString, QString> &map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace

class IssueTelemetry::Task
{
public:
    Task(IssueReporter::Stream stream, std::function<std::shared_ptr<CrashReportingClient>()> client,
        EventThrottle &throttle, std::function<QDateTime()> clock)
        : m_stream(std::move(stream))
    {
        // The thread starts only after m_stream is set, since it reads the stream at once. The
        // client and the clock are asked for each issue, so a client started later is picked up.
        m_thread = std::thread([this, client = std::move(client), &throttle, clock = std::move(clock)] {
            while (!m_stream.isEnded()) {
                // The wait ends when an issue arrives or the stream ends; its limit only bounds a lost
                // wake-up, and an idle application should not wake for it.
                if (const std::optional<CaptureIssue> issue = m_stream.receive(std::chrono::minutes(10))) {
                    const std::shared_ptr<CrashReportingClient> current = client();
                    forward(*issue, current.get(), throttle, clock());
                }
            }
        });
    }

    ~Task()
    {
        // Cancelling first wakes the pending receive and ends the loop; without it, join would
        // wait for the next issue or the ten-minute limit.
        m_stream.cancel();
        m_thread.join();
    }

private:
    IssueReporter::Stream m_stream;
    std::thread m_thread;
};

IssueTelemetry::Handle IssueTelemetry::start(IssueReporter &reporter)
{
    return start(
        reporter, [] { return CrashReportingClient::current(); }, EventThrottle::shared(),
        [] { return QDateTime::currentDateTimeUtc(); });
}

IssueTelemetry::Handle IssueTelemetry::start(IssueReporter &reporter,
    std::function<std::shared_ptr<CrashReportingClient>()> client, EventThrottle &throttle,
    std::function<QDateTime()> clock)
{
    return std::make_shared<Task>(reporter.subscribe(), std::move(client), throttle, std::move(clock));
}

void IssueTelemetry::forward(
    const CaptureIssue &issue, CrashReportingClient *client, EventThrottle &throttle, const QDateTime &now)
{
    // A missing or disabled client returns before the throttle, so such issues are neither counted
    // as held back nor open a window.
    if (!client || !client->isEnabled())
        return;
    const std::optional<int> heldBack = throttle.admit(issue, now);
    if (!heldBack)
        return;
    client->addBreadcrumb(makeBreadcrumb(issue, *heldBack));
    if (std::optional<CrashReport::Event> event = makeEvent(issue, *heldBack))
        client->captureEvent(std::move(*event));
    client->log(level(issue), issue.message, variantMap(dataMap(issue, *heldBack)));
}

CrashReport::Level IssueTelemetry::level(const CaptureIssue &issue)
{
    // Degraded gives info, an expected failure gives warning, and any other failure gives error.
    // The level is also part of the throttle's key.
    if (issue.severity == CaptureIssue::Severity::degraded)
        return CrashReport::Level::info;
    return issue.isExpected() ? CrashReport::Level::warning : CrashReport::Level::error;
}

QMap<QString, QString> IssueTelemetry::dataMap(const CaptureIssue &issue, int heldBack)
{
    QMap<QString, QString> data = issue.metadata;
    // A code that the metadata already carries wins over the issue's own. Three held-back repeats
    // add suppressedRepeats "3".
    if (!data.contains(QStringLiteral("code")))
        data.insert(QStringLiteral("code"), CaptureIssue::rawValue(issue.code));
    if (heldBack > 0)
        data.insert(suppressedRepeatsKey, QString::number(heldBack));
    return data;
}

CrashReport::Breadcrumb IssueTelemetry::makeBreadcrumb(const CaptureIssue &issue, int heldBack)
{
    CrashReport::Breadcrumb crumb;
    crumb.level = level(issue);
    crumb.category = category;
    crumb.message = issue.message;
    crumb.timestamp = issue.occurredAt;
    crumb.data = variantMap(dataMap(issue, heldBack));
    return crumb;
}

std::optional<CrashReport::Event> IssueTelemetry::makeEvent(const CaptureIssue &issue, int heldBack)
{
    if (issue.severity != CaptureIssue::Severity::failed)
        return std::nullopt;
    const bool expected = issue.isExpected();
    const QString code = CaptureIssue::rawValue(issue.code);
    CrashReport::Event event;
    event.level = expected ? CrashReport::Level::warning : CrashReport::Level::error;
    event.message = CrashReport::Message { issue.message, {}, {} };
    event.timestamp = issue.occurredAt;
    // Events are grouped by category, by code and by whether the failure is expected, so expected
    // failures and defects of one code stay apart.
    event.fingerprint = { category, code, expected ? QStringLiteral("expected") : QStringLiteral("defect") };
    event.tags = QMap<QString, QString> { { QStringLiteral("capture.code"), code } };
    // Unlike the breadcrumb data, the extras gain no code entry; the code travels as the
    // capture.code tag.
    QMap<QString, QString> extra = issue.metadata;
    if (heldBack > 0)
        extra.insert(suppressedRepeatsKey, QString::number(heldBack));
    event.extra = variantMap(extra);
    return event;
}

} // namespace velmora
