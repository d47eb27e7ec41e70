#pragma once

#include "VelmoraCaptureCore/diagnostics/SystemSettingsPane.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

/// What the settings screen reads and calls: launch at login, the call-prompt notifications, the
/// updater, whether a visit is in progress, the stored global shortcut, the superuser flag, and the
/// desktop's settings pages and browser.
class SettingsModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool launchesAtLogin() const = 0;
    virtual bool loginItemNeedsApproval() const = 0;
    virtual std::optional<QString> loginItemError() const = 0;
    virtual void clearLoginItemError() = 0;
    virtual void refreshLoginItem() = 0;
    virtual void setLaunchesAtLogin(bool enabled) = 0;

    virtual bool notificationsDenied() const = 0;
    virtual bool notificationsAreTransient() const = 0;
    /// Starts a new read of the notification settings; the flags follow through changed().
    virtual void refreshNotificationStatus() = 0;

    /// False in a build that gets its updates from the system's packages.
    virtual bool hasUpdateController() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;

    /// A visit is capturing or mixing.
    virtual bool isVisitInProgress() const = 0;

    /// The stored combination of the visit shortcut as the user reads it; none when none is stored.
    virtual std::optional<QString> shortcutText() const = 0;
    /// The stored combination is registered with the system now.
    virtual bool isShortcutRegistered() const = 0;

    virtual bool isSuperuser() const = 0;

    virtual void openSettingsPane(SystemSettingsPane pane) = 0;
    /// Whether the desktop has a settings program to open pane with; without one the screen says where to go.
    virtual bool canOpenSettingsPane(SystemSettingsPane pane) const = 0;
    /// Opens the recordings folder in the file manager, creating it when it is missing.
    virtual void revealRecordingsFolder() = 0;
    virtual void openURL(const QUrl &url) = 0;

signals:
    /// Any value above may have changed.
    void changed();
};

} // namespace velmora
