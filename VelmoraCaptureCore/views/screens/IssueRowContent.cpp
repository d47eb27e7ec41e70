/*
 * Derives the plain values an issue row shows from an issue group: the message and severity
 * symbol, the latest time with a repeat count, and the title of the visit it names while the
 * recent entries still hold it. It also finds a preflight remedy text and at most one remedy link
 * with its path and button text. Every helper is static and touches no widget, so a row's content
 * can be worked out without a screen.
 */
#include "VelmoraCaptureCore/views/screens/IssueRowContent.h"

#include "VelmoraCaptureCore/views/screens/RecentRowContent.h"
#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"

namespace velmora {

QString IssueRowContent::timeAndCountText(const IssueGroup &group, const ScreenFormats &formats)
{
    QString text = formats.timeText(group.issue.occurredAt);
    // A group of 1 shows only the time; a group of 3 shows the time followed by " ×3".
    if (group.count >= 2)
        text += QStringLiteral(" ×") + QString::number(group.count);
    return text;
}

std::optional<QString> IssueRowContent::visitTitleFor(const CaptureIssue &issue, const QList<RecentEntry> &entries)
{
    // An issue with no "visit" metadata names no visit.
    const auto visit = issue.metadata.constFind(QStringLiteral("visit"));
    if (visit == issue.metadata.constEnd())
        return std::nullopt;
    // The first matching id wins. Once the recent list drops the visit, the title becomes nullopt
    // and the row hides it.
    for (const RecentEntry &entry : entries) {
        if (entry.id == *visit)
            return RecentRowContent::displayTitle(entry.title);
    }
    return std::nullopt;
}

QString IssueRowContent::settingsPathText(SystemSettingsPane pane)
{
    switch (pane) {
    case SystemSettingsPane::microphone:
    case SystemSettingsPane::systemAudioRecording:
        return QStringLiteral("Sound settings");
    case SystemSettingsPane::loginItems:
        return QStringLiteral("Startup Applications");
    case SystemSettingsPane::notifications:
        // notifications leaves the switch for the return below, which also covers a value outside
        // the enumerators.
        break;
    }
    return QStringLiteral("Notification settings");
}

QString IssueRowContent::settingsInstruction(SystemSettingsPane pane)
{
    return QStringLiteral("Open your desktop's ") + settingsPathText(pane) + QLatin1Char('.');
}

std::optional<IssueRowContent::Remedy> IssueRowContent::remedyFor(const CaptureIssue &issue)
{
    const std::optional<IssueRemedy> remedy = issue.remedy();
    if (!remedy)
        return std::nullopt;
    switch (remedy->kind()) {
    case IssueRemedy::Kind::settings:
        // Only the login-items page gets a button text that names it; every other pane reads "open
        // settings".
        return Remedy { *remedy, settingsPathText(remedy->pane()),
            remedy->pane() == SystemSettingsPane::loginItems ? QStringLiteral("open Startup Applications")
                                                             : QStringLiteral("open settings") };
    case IssueRemedy::Kind::recordingsFolder:
        return Remedy { *remedy, {}, QStringLiteral("open recordings folder") };
    case IssueRemedy::Kind::retryUpload:
        // retryUpload leaves the switch for the final return, which also covers an unknown kind.
        break;
    }
    return Remedy { *remedy, {}, QStringLiteral("try again now") };
}

IssueRowContent IssueRowContent::make(
    const IssueGroup &group, const QList<RecentEntry> &entries, const ScreenFormats &formats)
{
    const CaptureIssue &issue = group.issue;
    IssueRowContent row;
    row.message = issue.message;
    row.isFailure = issue.severity == CaptureIssue::Severity::failed;
    row.symbol = row.isFailure ? ScreenSymbol::failure : ScreenSymbol::warning;
    row.timeText = timeAndCountText(group, formats);
    row.visitTitle = visitTitleFor(issue, entries);
    // The preflight text is taken only for a preflightFailed issue that has a "remedy" value;
    // other codes ignore that key.
    if (issue.code == CaptureIssue::Code::preflightFailed) {
        const auto remedy = issue.metadata.constFind(QStringLiteral("remedy"));
        if (remedy != issue.metadata.constEnd())
            row.preflightRemedy = *remedy;
    }
    row.remedy = remedyFor(issue);
    return row;
}

} // namespace velmora
