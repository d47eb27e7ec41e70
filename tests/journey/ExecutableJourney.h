#pragma once

#include "JourneySupport.h"

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "support/Coro.h"
#include "support/TemporaryDataHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace velmora::test {

constexpr auto clinician = "clinician@example.test";
constexpr auto password = "pw-for-tests";
// The visit shortcut the user recorded: Ctrl+Alt+J.
constexpr auto shortcutText = "Ctrl+Alt+J";
inline const QStringList shortcutKeys { QStringLiteral("ctrl+alt+j") };

inline bool xdotool(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool ok = tool.waitForFinished(5000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (output)
        *output = tool.readAllStandardOutput();
    return ok;
}

inline QRect geometry(const QByteArray &window)
{
    QByteArray shell;
    if (!xdotool(
            { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(window) }, &shell))
        return {};
    QMap<QByteArray, int> values;
    for (const QByteArray &line : shell.split('\n')) {
        const auto pair = line.split('=');
        if (pair.size() == 2)
            values.insert(pair[0], pair[1].toInt());
    }
    return { values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT") };
}

/// The visible windows of a class, or of an instance name.
inline QList<QByteArray> windows(const QString &name, const QString &which = QStringLiteral("--classname"))
{
    QByteArray found;
    xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), which, name }, &found);
    QList<QByteArray> ids;
    for (const QByteArray &id : found.split('\n'))
        if (!id.trimmed().isEmpty())
            ids << id.trimmed();
    return ids;
}

/// The keychain daemon of the test services: the owner of the Secret Service's name on the session bus.
inline pid_t keychainDaemon()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus ? pid_t(bus->servicePid(QStringLiteral("org.freedesktop.secrets")).value()) : 0;
}

/// A child process ended by its pid when the test ends.
class Child
{
public:
    Child(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
        QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(channels);
        m_process.start(program, arguments);
    }
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() { return m_process.waitForStarted(10000); }
    QProcess &process() { return m_process; }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

/// The application's executable under the test services' X server with a tray host, its service the
/// emulator on the port compiled into it, its data and settings in folders of the test's own.
class ExecutableJourneyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the display of scripts/test-services";
        for (const char *tool : { "trayer", "xdotool" })
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(emulator.isListening()) << "port " << VELMORA_JOURNEY_PORT << " is taken";
        ASSERT_TRUE(settingsHome.isValid());
        emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
        KeychainTokenStore().clear();

        // The user set the visit shortcut up before, and saw the setup window.
        QDir().mkpath(settingsHome.filePath(QStringLiteral("Velmora")));
        QFile settings(settingsHome.filePath(QStringLiteral("Velmora/VelmoraCapture.conf")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            QByteArray("[General]\nfirstRunShown=true\n\n[KeyboardShortcuts]\ntoggleVisit=") + shortcutText + "\n");
        settings.close();

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsHome.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    }

    void TearDown() override
    {
        app.reset();
        host.reset();
        KeychainTokenStore().clear();
    }

    /// Signs in as the application does, so that the executable finds the session in the keychain.
    void signInBefore()
    {
        AppModel::Configuration configuration;
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        configuration.preflightProblems.emplace();
        configuration.recordingsFolder = scratch.path();
        std::unique_ptr<AppModel> model = AppModel::make(configuration);
        ASSERT_TRUE(waitUntil([&] { return model->session().isRestored(); }));
        runSync(model->session().signIn(QString::fromLatin1(clinician), QString::fromLatin1(password)));
        ASSERT_TRUE(model->session().isSignedIn());
    }

    void startTrayHost()
    {
        host = std::make_unique<Child>(QStringLiteral("trayer"),
            QStringList { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("24") },
            environment);
        ASSERT_TRUE(host->started());
        ASSERT_TRUE(waitUntil([] { return !windows(QStringLiteral("panel")).isEmpty(); }, 60s));
    }

    std::unique_ptr<Child> start()
    {
        auto child = std::make_unique<Child>(QStringLiteral(VELMORA_JOURNEY_APP), QStringList {}, environment);
        EXPECT_TRUE(child->started());
        return child;
    }

    /// The visits in the executable's store, read as its next launch reads them.
    std::vector<Recording> stored() const
    {
        IssueReporter issues;
        return RecordingStore(StorageLocations::recordingsFolderURL(), issues).all();
    }
    std::optional<Recording> capturing() const
    {
        for (const Recording &recording : stored())
            if (recording.state == Recording::State::capturing())
                return recording;
        return std::nullopt;
    }

    /// Waits for the running executable's icon in the tray host's panel. The executable grabs its
    /// shortcut before it runs its event loop, and so before its icon can be embedded: no other client
    /// may probe the grab, which would take it from the executable.
    bool waitForTrayIcon()
    {
        const QRect panel = geometry(windows(QStringLiteral("panel")).value(0));
        return panel.isValid()
            && waitUntil(
                [&] {
                    for (const QByteArray &window :
                        windows(QStringLiteral("VelmoraCapture"), QStringLiteral("--class")))
                        if (panel.contains(geometry(window).center()))
                            return true;
                    return false;
                },
                20s);
    }
    static bool pressShortcut() { return xdotool(QStringList { QStringLiteral("key") } + shortcutKeys); }

    TemporaryDataHome home;
    QTemporaryDir settingsHome;
    QTemporaryDir scratch;
    emulator::ServiceEmulator emulator { emulator::ServiceEmulator::Options { VELMORA_JOURNEY_PORT, {} } };
    QProcessEnvironment environment;
    std::unique_ptr<Child> host;
    std::unique_ptr<Child> app;
};

} // namespace velmora::test
