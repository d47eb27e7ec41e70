#pragma once

#include "Platform/XdgAutostart.h"

#include <QObject>
#include <QString>

#include <optional>

namespace velmora {

class IssueReporter;

/// Whether the application starts at login, for the settings screen and the first-run setup. The
/// choice lives in the XDG autostart folder; this model mirrors it and reports a failed change.
class LoginItemModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool launchesAtLogin READ launchesAtLogin NOTIFY launchesAtLoginChanged)
    Q_PROPERTY(bool needsApproval READ needsApproval NOTIFY needsApprovalChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    /// Cheap: reads nothing until refresh().
    explicit LoginItemModel(IssueReporter &issues, XdgAutostart autostart = XdgAutostart(), QObject *parent = nullptr);

    bool launchesAtLogin() const { return m_launchesAtLogin; }
    /// Always false: nothing on Linux waits for an approval.
    bool needsApproval() const { return m_needsApproval; }
    /// The system's description of the last failed change; none after a success or before any change.
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    void clearError();

    /// Reads the autostart entry (a small local file).
    void refresh();
    /// Writes or removes the entry; a failure sets error() and reports one loginItemFailed issue. Always
    /// refreshes afterwards.
    void setEnabled(bool enabled);

signals:
    void launchesAtLoginChanged();
    void needsApprovalChanged();
    void errorChanged();

private:
    void setError(std::optional<QString> error);

    IssueReporter &m_issues;
    XdgAutostart m_autostart;
    bool m_launchesAtLogin = false;
    bool m_needsApproval = false;
    std::optional<QString> m_error;
};

} // namespace velmora
