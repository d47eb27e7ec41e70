/*
 * Tests SystemAudioPermission::probe and SystemPermissions against the running audio server when
 * the test services are up, and against an unreachable one otherwise. NoAudioServer points
 * PULSE_SERVER at a socket path that doesn't exist for as long as it lives. TemporaryDataHome
 * redirects the data folder so leftover probe files can be listed. The last test hands
 * SystemPermissions lambdas for the login item and notifications and checks how their answers map
 * to statuses and the order of the calls.
 */
#include "VelmoraCaptureCore/app/SystemPermissions.h"
#include "VelmoraCaptureCore/app/SystemAudioPermission.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "support/Coro.h"
#include "support/Services.h"
#include "support/TemporaryDataHome.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

/// Points the audio code at a server that does not exist, for as long as it lives.
class NoAudioServer
{
public:
    // Saves both the value and whether it was set, since an unset variable and an empty one differ
    // and the destructor must restore the right one.
    NoAudioServer()
        : m_previous(qgetenv("PULSE_SERVER"))
        , m_had(qEnvironmentVariableIsSet("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/native");
    }
    ~NoAudioServer()
    {
        if (m_had)
            qputenv("PULSE_SERVER", m_previous);
        else
            qunsetenv("PULSE_SERVER");
    }

private:
    QByteArray m_previous;
    bool m_had;
};

} // namespace

TEST(SystemAudioProbeTest, TheAudioServersOutputMonitorRecordsAndNoProbeFileIsLeft)
{
    VELMORA_REQUIRE_SERVICES();
    TemporaryDataHome home;
    auto issues = std::make_shared<IssueReporter>();
    EXPECT_EQ(SystemAudioPermission::probe(issues, std::make_shared<PulseConnection>()), SetupStatus::satisfied);
    EXPECT_EQ(home.mixingFiles(), QStringList {});
    // 0077 masks the group and other permission bits; none may be set on the mixing folder.
    EXPECT_EQ(QFileInfo(StorageLocations::mixingFolderURL()).permissions() & 0077, 0) << "a private folder";
}

// Needs no services: a failed connection must still give waiting and leave no file behind.
TEST(SystemAudioProbeTest, WithoutAnAudioServerItIsWaitingAndNoProbeFileIsLeft)
{
    TemporaryDataHome home;
    NoAudioServer noServer;
    auto issues = std::make_shared<IssueReporter>();
    EXPECT_EQ(SystemAudioPermission::probe(issues, std::make_shared<PulseConnection>()), SetupStatus::waiting);
    EXPECT_EQ(home.mixingFiles(), QStringList {});
}

// microphoneStatus stays pending until refresh reads it; empty notification and login-item models
// are passed because only the audio side is checked here.
TEST(SystemPermissionsTest, MicrophoneAndSystemAudioAreReadOffTheGUIThreadFromTheAudioServer)
{
    VELMORA_REQUIRE_SERVICES();
    TemporaryDataHome home;
    SystemPermissions permissions({}, {}, std::make_shared<IssueReporter>(), std::make_shared<PulseConnection>());
    EXPECT_EQ(permissions.microphoneStatus(), SetupStatus::pending) << "nothing read yet";
    runSync(permissions.refresh());
    EXPECT_EQ(permissions.microphoneStatus(), SetupStatus::satisfied);
    EXPECT_EQ(runSync(permissions.checkSystemAudio()), SetupStatus::satisfied);
    EXPECT_EQ(home.mixingFiles(), QStringList {});
}

TEST(SystemPermissionsTest, WithoutAnAudioServerTheMicrophoneIsPendingAndSystemAudioWaiting)
{
    TemporaryDataHome home;
    NoAudioServer noServer;
    SystemPermissions permissions({}, {}, std::make_shared<IssueReporter>(), std::make_shared<PulseConnection>());
    // With no server to answer, the request leaves the microphone pending, the outcome
    // FirstRunModel treats as unanswered.
    runSync(permissions.requestMicrophone());
    EXPECT_EQ(permissions.microphoneStatus(), SetupStatus::pending);
    EXPECT_EQ(runSync(permissions.checkSystemAudio()), SetupStatus::waiting);
}

// launchAtLoginStatus maps the two flags: needing approval gives waiting whether or not it
// launches, launching alone gives satisfied, neither gives pending.
TEST(SystemPermissionsTest, LoginItemAndNotificationsComeFromTheirModels)
{
    bool launches = false;
    bool needsApproval = false;
    QStringList calls;
    SystemPermissions::LoginItem loginItem {
        [&] { calls << QStringLiteral("clearError"); },
        [&] { calls << QStringLiteral("refreshLoginItem"); },
        [&] { return launches; },
        [&] { return needsApproval; },
        [&](bool enabled) { calls << QStringLiteral("setEnabled %1").arg(enabled); },
    };
    SetupStatus notification = SetupStatus::denied;
    SystemPermissions::Notifications notifications {
        [&] { return notification; },
        [&]() -> QCoro::Task<> {
            calls << QStringLiteral("refreshNotifications");
            co_return;
        },
        [&]() -> QCoro::Task<bool> {
            calls << QStringLiteral("requestNotifications");
            notification = SetupStatus::satisfied;
            co_return true;
        },
    };
    // No audio server, so the audio part of refresh doesn't depend on the machine.
    NoAudioServer noServer;
    SystemPermissions permissions(
        notifications, loginItem, std::make_shared<IssueReporter>(), std::make_shared<PulseConnection>());

    const struct
    {
        bool launches, needsApproval;
        SetupStatus expected;
    } cases[] = {
        { false, false, SetupStatus::pending },
        { true, false, SetupStatus::satisfied },
        { false, true, SetupStatus::waiting },
        { true, true, SetupStatus::waiting },
    };
    for (const auto &c : cases) {
        launches = c.launches;
        needsApproval = c.needsApproval;
        EXPECT_EQ(permissions.launchAtLoginStatus(), c.expected) << c.launches << c.needsApproval;
    }

    runSync(permissions.refresh());
    EXPECT_EQ(permissions.notificationStatus(), SetupStatus::denied);
    runSync(permissions.requestNotifications());
    runSync(permissions.setLaunchAtLogin(true));
    EXPECT_EQ(permissions.notificationStatus(), SetupStatus::satisfied);
    // refresh calls the login item's clearError and refresh before the notifications' refresh; the
    // request and setEnabled follow in the order they were made.
    EXPECT_EQ(calls,
        QStringList(
            { QStringLiteral("clearError"), QStringLiteral("refreshLoginItem"), QStringLiteral("refreshNotifications"),
                QStringLiteral("requestNotifications"), QStringLiteral("setEnabled 1") }));
}
