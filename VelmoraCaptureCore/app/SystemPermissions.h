#pragma once

#include "VelmoraCaptureCore/app/SetupPermissions.h"

#include "Platform/PulseConnection.h"

#include <functional>
#include <memory>

namespace velmora {

class IssueReporter;

/// The setup's permissions on this computer. The microphone is the audio server's answer to a short
/// record stream (read off the GUI thread, so the status is the last one read); system audio is the
/// probe's answer; notifications and the login item are their models' answers, reached through the
/// closures given. GUI thread.
class SystemPermissions final : public SetupPermissions
{
public:
    /// What the call coordinator offers about notification permission.
    struct Notifications
    {
        std::function<SetupStatus()> status;
        std::function<QCoro::Task<>()> refresh;
        /// Answers whether permission was granted.
        std::function<QCoro::Task<bool>()> request;
    };

    /// What the login item model offers.
    struct LoginItem
    {
        std::function<void()> clearError;
        std::function<void()> refresh;
        std::function<bool()> launchesAtLogin;
        std::function<bool()> needsApproval;
        std::function<void(bool)> setEnabled;
    };

    SystemPermissions(Notifications notifications, LoginItem loginItem, std::shared_ptr<IssueReporter> issues,
        std::shared_ptr<PulseConnection> connection = PulseConnection::shared());

    QCoro::Task<> refresh() override;
    SetupStatus microphoneStatus() const override { return m_microphone; }
    QCoro::Task<> requestMicrophone() override;
    QCoro::Task<SetupStatus> checkSystemAudio() override;
    SetupStatus notificationStatus() const override;
    QCoro::Task<> requestNotifications() override;
    SetupStatus launchAtLoginStatus() const override;
    QCoro::Task<> setLaunchAtLogin(bool enabled) override;

private:
    QCoro::Task<> readMicrophone();

    Notifications m_notifications;
    LoginItem m_loginItem;
    std::shared_ptr<IssueReporter> m_issues;
    std::shared_ptr<PulseConnection> m_connection;
    SetupStatus m_microphone = SetupStatus::pending;
};

} // namespace velmora
