#pragma once

#include "VelmoraCaptureCore/diagnostics/SetupStatus.h"

#include <QCoroTask>

namespace velmora {

/// What the first-run setup asks of the system about permissions: each answer a SetupStatus. GUI thread.
class SetupPermissions
{
public:
    virtual ~SetupPermissions() = default;

    /// Re-reads what can change behind the application's back (login item, notifications, microphone).
    virtual QCoro::Task<> refresh() = 0;
    virtual SetupStatus microphoneStatus() const = 0;
    /// Asks for microphone access; read microphoneStatus() afterwards.
    virtual QCoro::Task<> requestMicrophone() = 0;
    /// Runs the system-audio probe off the GUI thread: satisfied or waiting.
    virtual QCoro::Task<SetupStatus> checkSystemAudio() = 0;
    virtual SetupStatus notificationStatus() const = 0;
    /// Asks for notification permission; read notificationStatus() afterwards.
    virtual QCoro::Task<> requestNotifications() = 0;
    /// waiting while the login item needs approval, satisfied when it is on, else pending; never denied.
    virtual SetupStatus launchAtLoginStatus() const = 0;
    virtual QCoro::Task<> setLaunchAtLogin(bool enabled) = 0;
};

} // namespace velmora
