/*
 * Keeps the login-item properties in step with the XDG autostart entry. refresh() reads
 * launchesAtLogin from m_autostart and pins needsApproval to false. setEnabled() writes through
 * m_autostart, turns an XdgAutostartError into the error property and one reported issue, then
 * refreshes, and clearError() empties the error.
 */
#include "VelmoraCaptureCore/app/LoginItemModel.h"

#include "Platform/Observable.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

namespace velmora {

LoginItemModel::LoginItemModel(IssueReporter &issues, XdgAutostart autostart, QObject *parent)
    : QObject(parent)
    , m_issues(issues)
    , m_autostart(std::move(autostart))
{
}

void LoginItemModel::refresh()
{
    assignIfChanged(m_launchesAtLogin, m_autostart.isEnabled(), [this] { emit launchesAtLoginChanged(); });
    assignIfChanged(m_needsApproval, false, [this] { emit needsApprovalChanged(); });
}

void LoginItemModel::setEnabled(bool enabled)
{
    // The error is cleared and set in one step, so that a repeated failure with the same words
    // notifies nobody.
    std::optional<QString> error;
    try {
        m_autostart.setEnabled(enabled);
    } catch (const XdgAutostartError &failure) {
        error = failure.description();
        m_issues.report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::loginItemFailed,
            enabled ? QStringLiteral("Velmora couldn't set itself to start at login.")
                    : QStringLiteral("Velmora couldn't stop starting at login."),
            { { QStringLiteral("enabled"), enabled ? QStringLiteral("true") : QStringLiteral("false") },
                { QStringLiteral("error"), failure.description() } }));
    }
    // Also reached on success, when error is nullopt, so a successful change clears an earlier
    // failure.
    setError(std::move(error));
    // Refreshing after a failure as well shows the entry's real state rather than the state that
    // was asked for.
    refresh();
}

void LoginItemModel::clearError()
{
    setError(std::nullopt);
}

void LoginItemModel::setError(std::optional<QString> error)
{
    assignIfChanged(m_error, std::move(error), [this] { emit errorChanged(); });
}

} // namespace velmora
