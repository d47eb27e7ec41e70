#pragma once

#include "VelmoraCaptureCore/views/screens/SettingsModel.h"

#include <functional>

namespace velmora {

class AccountStatus;
class Recorder;

/// The settings screen's face of the application. The recorder and the account status are read
/// directly; launch at login, the notification settings, the updater, the shortcut store and the
/// desktop's settings pages come through seams that the builder fills from the services that provide
/// them. An empty seam reads as off, absent or not allowed, and does nothing when called.
class AppSettingsModel final : public SettingsModel
{
    Q_OBJECT

public:
    struct LoginItem
    {
        std::function<bool()> launchesAtLogin;
        std::function<bool()> needsApproval;
        std::function<std::optional<QString>()> error;
        std::function<void()> clearError;
        std::function<void()> refresh;
        std::function<void(bool)> setEnabled;
    };
    struct Notifications
    {
        std::function<bool()> denied;
        std::function<bool()> areTransient;
        std::function<void()> refresh;
    };
    struct Updates
    {
        /// Empty: no update controller.
        std::function<void()> checkNow;
        std::function<bool()> canCheck;
    };
    struct Shortcut
    {
        std::function<std::optional<QString>()> text;
        std::function<bool()> isRegistered;
    };
    struct Seams
    {
        LoginItem loginItem;
        Notifications notifications;
        Updates updates;
        Shortcut shortcut;
        std::function<void(SystemSettingsPane)> openSettingsPane;
        /// Empty: no pane can be opened.
        std::function<bool(SystemSettingsPane)> canOpenSettingsPane;
        std::function<void()> openRecordingsFolder;
    };

    AppSettingsModel(Recorder &recorder, AccountStatus &account, QString recordingsDirectory, Seams seams,
        QObject *parent = nullptr);

    /// Lets the screen know that a value behind a seam changed.
    void notifyChanged() { emit changed(); }

    bool launchesAtLogin() const override;
    bool loginItemNeedsApproval() const override;
    std::optional<QString> loginItemError() const override;
    void clearLoginItemError() override;
    void refreshLoginItem() override;
    void setLaunchesAtLogin(bool enabled) override;
    bool notificationsDenied() const override;
    bool notificationsAreTransient() const override;
    void refreshNotificationStatus() override;
    bool hasUpdateController() const override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    bool isVisitInProgress() const override;
    std::optional<QString> shortcutText() const override;
    bool isShortcutRegistered() const override;
    bool isSuperuser() const override;
    void openSettingsPane(SystemSettingsPane pane) override;
    bool canOpenSettingsPane(SystemSettingsPane pane) const override;
    void openURL(const QUrl &url) override;
    void revealRecordingsFolder() override;

private:
    Recorder &m_recorder;
    AccountStatus &m_account;
    QString m_recordingsDirectory;
    Seams m_seams;
};

} // namespace velmora
