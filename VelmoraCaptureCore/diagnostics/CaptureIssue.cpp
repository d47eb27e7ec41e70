/*
 * Defines issues raised during capture, their text forms, and how the interface treats them. One
 * table maps each code to its stored name, and it serves both directions of the conversion as well
 * as the list of all codes. The rules decide whether an issue is expected, what remedy it offers,
 * which account sees it, and which recent failures are picked out.
 */
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"

#include <array>
#include <utility>

namespace velmora {

namespace {

using Code = CaptureIssue::Code;

// Every Code needs an entry here: rawValue reaches Q_UNREACHABLE for a code that is missing, and
// the order here is the order allCodes() returns.
const std::array<std::pair<Code, const char16_t *>, 18> codeNames { {
    { Code::ringOverrun, u"ringOverrun" },
    { Code::bufferWriteFailed, u"bufferWriteFailed" },
    { Code::outputDeviceChanged, u"outputDeviceChanged" },
    { Code::inputConfigChanged, u"inputConfigChanged" },
    { Code::sourceProducedNothing, u"sourceProducedNothing" },
    { Code::mixSkippedSource, u"mixSkippedSource" },
    { Code::mixFailed, u"mixFailed" },
    { Code::permissionDenied, u"permissionDenied" },
    { Code::captureStartFailed, u"captureStartFailed" },
    { Code::deviceListenerFailed, u"deviceListenerFailed" },
    { Code::uploadFailed, u"uploadFailed" },
    { Code::deleteFailed, u"deleteFailed" },
    { Code::preflightFailed, u"preflightFailed" },
    { Code::visitStoreFailed, u"visitStoreFailed" },
    { Code::localCleanupFailed, u"localCleanupFailed" },
    { Code::loginItemFailed, u"loginItemFailed" },
    { Code::keychainWriteFailed, u"keychainWriteFailed" },
    { Code::sleptDuringCapture, u"sleptDuringCapture" },
} };

} // namespace

// Each issue gets a new UUID and the current UTC time when it is constructed, so two issues with
// equal content still differ.
CaptureIssue::CaptureIssue(
    Severity severity, Code code, QString message, Metadata metadata, std::optional<QString> account)
    : id(QUuid::createUuid())
    , severity(severity)
    , code(code)
    , message(std::move(message))
    , metadata(std::move(metadata))
    , occurredAt(QDateTime::currentDateTimeUtc())
    , account(std::move(account))
{
}

bool CaptureIssue::isShownTo(const std::optional<QString> &signedInAccount) const
{
    // An issue without an account is shown to everyone, and with no one signed in every issue is
    // shown; otherwise the accounts must match.
    return !account || !signedInAccount || *account == *signedInAccount;
}

QString CaptureIssue::rawValue(Severity severity)
{
    return severity == Severity::degraded ? QStringLiteral("degraded") : QStringLiteral("failed");
}

QString CaptureIssue::rawValue(Code code)
{
    for (const auto &[candidate, name] : codeNames) {
        if (candidate == code)
            return QString::fromUtf16(name);
    }
    Q_UNREACHABLE();
}

std::optional<CaptureIssue::Severity> CaptureIssue::severityFromRawValue(const QString &raw)
{
    if (raw == u"degraded")
        return Severity::degraded;
    if (raw == u"failed")
        return Severity::failed;
    return std::nullopt;
}

std::optional<CaptureIssue::Code> CaptureIssue::codeFromRawValue(const QString &raw)
{
    for (const auto &[code, name] : codeNames) {
        // The match is exact and case-sensitive: "RingOverrun" yields nullopt.
        if (raw == QStringView(name))
            return code;
    }
    return std::nullopt;
}

const QList<CaptureIssue::Code> &CaptureIssue::allCodes()
{
    static const QList<Code> codes = [] {
        QList<Code> list;
        for (const auto &entry : codeNames)
            list.append(entry.first);
        return list;
    }();
    return codes;
}

bool CaptureIssue::isExpected() const
{
    switch (code) {
    case Code::sourceProducedNothing:
        // An empty string under "silent" or "skipped" counts the same as a missing key, so the
        // issue stays expected.
        return metadata.value(QStringLiteral("silent")).isEmpty()
            && metadata.value(QStringLiteral("skipped")).isEmpty();
    case Code::outputDeviceChanged:
    case Code::inputConfigChanged:
    case Code::sleptDuringCapture:
    case Code::permissionDenied:
        return true;
    default:
        return false;
    }
}

std::optional<IssueRemedy> CaptureIssue::remedy() const
{
    switch (code) {
    case Code::permissionDenied:
        // Any device value other than "microphone", including none, leads to the system audio
        // recording pane.
        if (metadata.value(QStringLiteral("device")) == u"microphone")
            return IssueRemedy::settings(SystemSettingsPane::microphone);
        return IssueRemedy::settings(SystemSettingsPane::systemAudioRecording);
    case Code::captureStartFailed:
        // "availableBytes" marks a start refused for want of disk space.
        if (metadata.contains(QStringLiteral("availableBytes")))
            return IssueRemedy::recordingsFolder();
        return IssueRemedy::settings(SystemSettingsPane::systemAudioRecording);
    case Code::loginItemFailed:
        return IssueRemedy::settings(SystemSettingsPane::loginItems);
    case Code::uploadFailed:
        return IssueRemedy::retryUpload();
    case Code::visitStoreFailed:
    case Code::localCleanupFailed:
        return IssueRemedy::recordingsFolder();
    default:
        return std::nullopt;
    }
}

// Returns at most the first two issues in list order that failed at or after since, leaving out
// upload and delete failures. For example, if since is 10:00 and the list holds a failed upload at
// 10:05, a degraded issue at 10:06, and failed issues at 10:07, 10:08 and 10:09, the result is the
// ones at 10:07 and 10:08.
QList<CaptureIssue> CaptureIssue::failedSince(const QList<CaptureIssue> &issues, const std::optional<QDateTime> &since)
{
    QList<CaptureIssue> result;
    // Without a starting time nothing is picked, and the result is empty.
    if (!since)
        return result;
    for (const CaptureIssue &issue : issues) {
        if (issue.severity != Severity::failed || issue.code == Code::uploadFailed || issue.code == Code::deleteFailed
            || issue.occurredAt < *since)
            continue;
        result.append(issue);
        if (result.size() == 2)
            break;
    }
    return result;
}

} // namespace velmora
