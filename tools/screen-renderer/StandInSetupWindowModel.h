#pragma once

#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"
#include "VelmoraCaptureCore/app/SetupPermissions.h"
#include "VelmoraCaptureCore/views/setup/SetupWindowModel.h"
#include "tools/screen-renderer/StandInSignInSession.h"

#include <QPromise>
#include <QStringList>

#include <memory>

namespace velmora {

/// Permissions over values a test or the screen renderer sets: requests answer as scripted, a gate
/// holds the next request until open(), and start at login can fail with an error that the next
/// refresh clears, as the login item model's does.
class StandInSetupPermissions final : public SetupPermissions
{
public:
    SetupStatus microphone = SetupStatus::pending;
    SetupStatus notifications = SetupStatus::pending;
    SetupStatus launchAtLogin = SetupStatus::pending;
    SetupStatus microphoneAnswer = SetupStatus::satisfied;
    SetupStatus notificationsAnswer = SetupStatus::satisfied;
    SetupStatus probeAnswer = SetupStatus::satisfied;
    /// Set: turning start at login on fails with this error.
    std::optional<QString> launchAtLoginFailure;
    std::optional<QString> loginItemError;
    QStringList calls;

    void close();
    void open();
    int count(const QString &call) const { return int(calls.count(call)); }

    QCoro::Task<> refresh() override;
    SetupStatus microphoneStatus() const override { return microphone; }
    QCoro::Task<> requestMicrophone() override;
    QCoro::Task<SetupStatus> checkSystemAudio() override;
    SetupStatus notificationStatus() const override { return notifications; }
    QCoro::Task<> requestNotifications() override;
    SetupStatus launchAtLoginStatus() const override { return launchAtLogin; }
    QCoro::Task<> setLaunchAtLogin(bool enabled) override;

private:
    QCoro::Task<> pass();

    std::shared_ptr<QPromise<void>> m_gate;
};

/// The setup window's face over values a test or the screen renderer sets. The shortcut component and
/// the "firstRunShown" flag live in the given settings file.
class StandInSetupWindowModel final : public SetupWindowModel
{
    Q_OBJECT

public:
    explicit StandInSetupWindowModel(const QString &settingsFile, QObject *parent = nullptr);
    /// A shortcut component of the caller's (one that listens for key releases).
    StandInSetupWindowModel(const QString &settingsFile, KeyboardShortcuts &shortcuts, QObject *parent = nullptr);

    std::unique_ptr<FirstRunModel> makeSetupModel() override;
    QList<LaunchPreflight::Problem> preflightProblems() const override { return problems; }
    SignInSession &signInSession() override { return session; }
    KeyboardShortcuts &shortcuts() override { return *m_shortcuts; }
    bool isCapturing() const override { return m_capturing; }
    std::optional<QString> loginItemError() const override { return permissions->loginItemError; }
    void openSettings(SystemSettingsPane pane) override { opened << pane; }
    bool canOpenSettings(SystemSettingsPane) const override { return settingsProgram; }

    void setSignedIn(bool signedIn);
    void setCapturing(bool capturing);
    bool isSignedIn() const { return m_signedIn; }

    std::shared_ptr<StandInSetupPermissions> permissions = std::make_shared<StandInSetupPermissions>();
    QList<LaunchPreflight::Problem> problems;
    StandInSignInSession session;
    QList<SystemSettingsPane> opened;
    /// Whether the desktop has a settings program for every pane.
    bool settingsProgram = true;
    int setupModelsMade = 0;

private:
    QString m_settingsFile;
    std::unique_ptr<KeyboardShortcuts> m_ownShortcuts;
    KeyboardShortcuts *m_shortcuts;
    bool m_signedIn = false;
    bool m_capturing = false;
};

} // namespace velmora
