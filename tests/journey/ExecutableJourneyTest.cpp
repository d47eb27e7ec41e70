#include "ExecutableJourney.h"

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/app/HotkeyController.h"
#include "VelmoraCaptureCore/app/InterruptedVisitRecovery.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/service/SignOutRecord.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "appmodelrules/InterruptedVisits.h"
#include "platform/StallingSoundServer.h"
#include "support/Coro.h"
#include "support/FakeNotifications.h"
#include "support/OtherFileSystem.h"
#include "support/PrivateAudioServer.h"
#include "support/QStringPrinter.h"
#include "support/TemporaryDataHome.h"
#include "support/TonePlayer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <iostream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace velmora::test {
namespace {

TEST_F(ExecutableJourneyTest, TraySecondStartShortcutVisitKilledRecoveredAndTheNextDelivered)
{
    signInBefore();
    startTrayHost();
    app = start();

    // The tray icon is embedded in the tray host's panel.
    const QRect panel = geometry(windows(QStringLiteral("panel")).value(0));
    ASSERT_TRUE(panel.isValid());
    ASSERT_TRUE(waitForTrayIcon()) << "the tray icon is in the panel";

    // A second start hands over to the running one, which shows its popover, and ends.
    const auto popoverShown = [&] {
        for (const QByteArray &window : windows(QStringLiteral("VelmoraCapture"), QStringLiteral("--class")))
            if (!panel.contains(geometry(window).center()) && geometry(window).width() > 100)
                return true;
        return false;
    };
    EXPECT_FALSE(popoverShown()) << "no window but the tray icon before";
    {
        auto second = start();
        ASSERT_TRUE(second->process().waitForFinished(20000));
        EXPECT_EQ(second->process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->process().exitCode(), 0);
        EXPECT_EQ(app->process().state(), QProcess::Running);
    }
    EXPECT_TRUE(waitUntil(popoverShown, 30s)) << "the running one shows its popover";

    // The shortcut starts a visit; the process is killed 3 s into it.
    ASSERT_TRUE(pressShortcut());
    std::optional<Recording> killed;
    ASSERT_TRUE(waitUntil([&] { return (killed = capturing()).has_value(); }, 20s)) << "the shortcut started a visit";
    QElapsedTimer since;
    since.start();
    waitUntil([] { return false; }, 3s);
    const double seconds = double(since.elapsed()) / 1000.0;
    app->process().kill();
    ASSERT_TRUE(app->process().waitForFinished(10000));

    // The next start finds it: kept with its audio, needing attention as unfinished.
    app = start();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Recording &recording : stored())
                if (recording.id == killed->id && recording.state != Recording::State::capturing())
                    return true;
            return false;
        },
        20s));
    const std::vector<Recording> after = stored();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].state, Recording::State::needsAttention(InterruptedVisitRecovery::unfinishedReason));
    ASSERT_FALSE(after[0].sources.empty());
    for (const SourceTrack &track : after[0].sources) {
        const std::optional<Sound> sound = Sound::read(track.url.toLocalFile());
        ASSERT_TRUE(sound) << track.url.toLocalFile().toStdString();
        EXPECT_GE(sound->seconds(), seconds - 1.0);
    }
    EXPECT_EQ(emulator.recordings().size(), 0u);

    // The next visit, started and ended with the shortcut, is delivered.
    ASSERT_TRUE(waitForTrayIcon());
    ASSERT_TRUE(pressShortcut());
    std::optional<Recording> next;
    ASSERT_TRUE(waitUntil([&] { return (next = capturing()).has_value(); }, 20s));
    waitUntil([] { return false; }, 2s);
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 30s));
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<Recording> left = stored();
            return left.size() == 1 && left[0].id == killed->id;
        },
        30s))
        << "the delivered visit leaves the store; the one needing attention stays";
}

/// Sets or clears the immutable flag, which refuses even root a replacement of the file: answers false
/// when the file system or the process cannot.
bool setImmutable(const QString &path, bool immutable)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

TEST_F(ExecutableJourneyTest, AVisitIntoARecordingsFolderLinkedToAnotherDiskIsDelivered)
{
    const OtherFileSystem disk(home.path());
    if (!disk.isValid())
        GTEST_SKIP() << OtherFileSystem::unavailable;
    ASSERT_TRUE(QDir().mkpath(home.path(QStringLiteral("VelmoraCapture"))));
    ASSERT_TRUE(QFile::link(disk.path(), StorageLocations::recordingsFolderURL()));
    signInBefore();
    startTrayHost();
    app = start();
    ASSERT_TRUE(waitForTrayIcon());

    ASSERT_TRUE(pressShortcut());
    std::optional<Recording> visit;
    ASSERT_TRUE(waitUntil([&] { return (visit = capturing()).has_value(); }, 20s));
    waitUntil([] { return false; }, 2s);
    ASSERT_TRUE(pressShortcut());

    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 30s)) << [&] {
        const std::vector<Recording> left = stored();
        return left.empty()
            ? std::string("nothing stored")
            : (Recording::State::caseName(left[0].state.kind()) + u' ' + left[0].state.reason()).toStdString();
    }();
    EXPECT_TRUE(waitUntil([&] { return stored().empty(); }, 30s));
    EXPECT_TRUE(QFileInfo(StorageLocations::recordingsFolderURL()).isSymLink());
}

TEST_F(ExecutableJourneyTest, AVisitRemixedAtLaunchIsKeptWhileTheIndexCannotBeSavedAndDeliveredOnceItCan)
{
    const QString folder = StorageLocations::recordingsFolder();
    const Recording interrupted = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    {
        IssueReporter issues;
        ASSERT_TRUE(RecordingStore(folder, issues).upsert(interrupted));
    }
    const QString index = folder + QStringLiteral("/recordings.json");
    if (!setImmutable(index, true))
        GTEST_SKIP() << "the data folder's file system cannot make a file immutable here";
    // Whatever happens below: an immutable file would outlive its temporary folder.
    const auto mutableAgain = qScopeGuard([&] { setImmutable(index, false); });
    signInBefore();

    auto first = std::make_unique<Child>(
        QStringLiteral(VELMORA_JOURNEY_APP), QStringList {}, environment, QProcess::MergedChannels);
    ASSERT_TRUE(first->started());
    QByteArray output;
    const bool reported = waitUntil(
        [&] {
            first->process().waitForReadyRead(50);
            output += first->process().readAll();
            return output.contains(InterruptedVisitRecovery::remixNotSavedMessage.toUtf8());
        },
        30s);
    first->stop();
    setImmutable(index, false);
    ASSERT_TRUE(reported) << output.toStdString();

    // Kept as it was, its audio with it, and nothing else left in the folder.
    const std::vector<Recording> kept = stored();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], interrupted);
    QStringList expected { QStringLiteral("recordings.json") };
    for (const SourceTrack &track : interrupted.sources)
        expected << track.url.fileName();
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), expected);
    EXPECT_EQ(emulator.recordings().size(), 0u);

    // The next launch, with an index it can save, re-mixes and delivers it.
    app = start();
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 30s));
    EXPECT_TRUE(waitUntil([&] { return stored().empty(); }, 30s));
}

TEST_F(ExecutableJourneyTest, AVisitLeftUndeliveredIsDeliveredAfterItsDataFolderMoved)
{
    signInBefore();
    startTrayHost();
    // The first run reaches its data through a link, spelled with a trailing slash; the service refuses
    // every upload, so the visit stays on this computer.
    QTemporaryDir data;
    const QString first = data.filePath(QStringLiteral("first"));
    const QString link = data.filePath(QStringLiteral("link"));
    const QString moved = data.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QFile::link(first, link));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), link + u'/');
    emulator.respond(QStringLiteral("upload/*"), 503, {}, -1);
    const auto visitsIn = [](const QString &dataHome) {
        IssueReporter issues;
        return RecordingStore(dataHome + QStringLiteral("/VelmoraCapture/Recordings"), issues).all();
    };

    app = start();
    ASSERT_TRUE(waitForTrayIcon());
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return visitsIn(link).size() == 1; }, 20s)) << "the shortcut started a visit";
    waitUntil([] { return false; }, 2s);
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<Recording> visits = visitsIn(link);
            return visits.size() == 1 && visits[0].state == Recording::State::awaitingUpload()
                && visits[0].deliveryAttempts > 0;
        },
        30s))
        << "the upload was tried and refused";
    app->stop();

    // The data folder moves; the next run finds it under its new name.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QDir().rename(first, moved));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), moved);
    emulator.clearRules();
    app = start();
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 30s)) << "the visit was delivered";
    EXPECT_TRUE(waitUntil([&] { return visitsIn(moved).empty(); }, 30s));
}

TEST_F(ExecutableJourneyTest, OnAWaylandDesktopWithAnXServerTheIconIsInTheTrayAndTheShortcutStartsAVisit)
{
    // A Wayland compositor of the test's own beside its X server, as on a Wayland desktop with XWayland:
    // with nothing chosen, Qt would take its Wayland platform, where no key can be grabbed.
    const QString waylandPlugin
        = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty() || !QFileInfo::exists(waylandPlugin))
        GTEST_SKIP() << "needs weston and Qt's Wayland platform";
    const QString socket = QStringLiteral("velmora-journey-wayland");
    Child compositor(QStringLiteral("weston"),
        { QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + socket,
            QStringLiteral("--idle-time=0"), QStringLiteral("--no-config") },
        environment, QProcess::SeparateChannels);
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + socket); }, 10s))
        << "the compositor is listening";
    // The executable ends before its compositor does.
    const auto stopFirst = qScopeGuard([&] { app.reset(); });
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));

    signInBefore();
    startTrayHost();
    app = start();
    EXPECT_TRUE(waitForTrayIcon()) << "the icon is in the X tray host's panel, so the popover is placed by it";
    ASSERT_TRUE(pressShortcut());
    EXPECT_TRUE(waitUntil([&] { return capturing().has_value(); }, 20s)) << "the shortcut started a visit";
}

TEST_F(ExecutableJourneyTest, AKeychainStoppedBeforeLaunchKeepsItSignedOutUntilItAnswersThenItRecordsForItsAccount)
{
    signInBefore();
    const pid_t daemon = keychainDaemon();
    ASSERT_GT(daemon, 0);
    FakeNotifications notifications;
    ASSERT_TRUE(notifications.isReady());
    const auto refusals = [&] {
        std::size_t count = 0;
        for (const FakeNotifications::Call &call : notifications.notifications())
            count += call.body() == HotkeyController::signedOutBody;
        return count;
    };
    startTrayHost();

    // The keychain stops answering after the sign-in, before the launch.
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    bool stopped = true;
    const auto continued = qScopeGuard([&] {
        if (stopped)
            ::kill(daemon, SIGCONT);
    });
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    app = start();
    ASSERT_TRUE(waitForTrayIcon()) << "the interface runs while the keychain gives no answer";
    {
        // The running one answers a second start at once: its GUI thread does not wait on the keychain.
        QElapsedTimer answering;
        answering.start();
        auto second = start();
        ASSERT_TRUE(second->process().waitForFinished(20000));
        EXPECT_EQ(second->process().exitCode(), 0);
        std::cout << "second start answered after " << answering.elapsed() << " ms" << std::endl;
    }

    // The shortcut is refused as signed out, once the launch has given up on the keychain; nothing is recorded.
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return refusals() >= 1; }, 60s)) << "the shortcut was refused as signed out";
    std::cout << "refused as signed out " << sinceLaunch.elapsed() << " ms after the launch" << std::endl;
    EXPECT_TRUE(stored().empty());

    // Once the keychain answers, the session is signed in with its account, without a restart: the shortcut
    // records, for that account.
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    stopped = false;
    QElapsedTimer sinceContinued;
    sinceContinued.start();
    std::optional<Recording> visit;
    while (!visit && sinceContinued.elapsed() < 60000) {
        const std::size_t before = refusals();
        ASSERT_TRUE(pressShortcut());
        waitUntil([&] { return (visit = capturing()).has_value() || refusals() > before; }, 30s);
    }
    ASSERT_TRUE(visit) << "the shortcut recorded once the keychain answered";
    std::cout << "recording " << sinceContinued.elapsed() << " ms after the keychain was continued" << std::endl;
    EXPECT_EQ(visit->account, Recording::accountHash(QString::fromLatin1(clinician)));
    waitUntil([] { return false; }, 2s);
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 30s));
    EXPECT_TRUE(waitUntil([&] { return stored().empty(); }, 10s));
}

/// The session child: the application's model without its widgets, in a process of its own, in the
/// executable's environment. Ended by its pid when the test ends.
class SessionChild
{
public:
    SessionChild(const QProcessEnvironment &environment, const QString &apiBase, const QString &recordings)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(VELMORA_SESSION_CHILD), { apiBase, recordings });
    }
    ~SessionChild()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    SessionChild(const SessionChild &) = delete;
    SessionChild &operator=(const SessionChild &) = delete;

    QProcess &process() { return m_process; }
    void send(const QByteArray &command) { m_process.write(command + '\n'); }
    /// Waits for the next line the child prints, and answers whether it is line.
    bool nextLineIs(const QByteArray &line)
    {
        waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 60s);
        const QByteArray said = m_process.readLine().trimmed();
        EXPECT_EQ(said.toStdString(), line.toStdString());
        return said == line;
    }

private:
    QProcess m_process;
};

TEST_F(ExecutableJourneyTest, ASignOutTheKeychainHadNotCarriedOutByTheEndHoldsAtTheNextLaunch)
{
    const pid_t daemon = keychainDaemon();
    ASSERT_GT(daemon, 0);
    FakeNotifications notifications;
    ASSERT_TRUE(notifications.isReady());
    const auto refusals = [&] {
        std::size_t count = 0;
        for (const FakeNotifications::Call &call : notifications.notifications())
            count += call.body() == HotkeyController::signedOutBody;
        return count;
    };
    const auto signInItems = [] {
        QStringList items = keychainUsers();
        items.removeAll(KeychainStore::rawValue(KeychainStore::Key::installID));
        return items;
    };
    const QString settingsFile = settingsHome.filePath(QStringLiteral("Velmora/VelmoraCapture.conf"));
    const auto removalOwed
        = [&] { return QSettings(settingsFile, QSettings::IniFormat).value(SignOutRecord::key).toBool(); };
    startTrayHost();

    enum class Ending { quit, terminated, killed };
    const std::pair<Ending, const char *> endings[]
        = { { Ending::quit, "quit" }, { Ending::terminated, "SIGTERM" }, { Ending::killed, "SIGKILL" } };
    for (const auto &[ending, name] : endings) {
        SCOPED_TRACE(name);
        signInBefore();
        SessionChild child(environment, emulator.apiBaseURL(), scratch.path());
        ASSERT_TRUE(child.nextLineIs("signed in"));

        // The sign-out is made while the keychain gives no answer, and the process ends before it answers.
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        bool stopped = true;
        const auto continued = qScopeGuard([&] {
            if (stopped)
                ::kill(daemon, SIGCONT);
        });
        child.send("sign out");
        ASSERT_TRUE(child.nextLineIs("signed out"));
        switch (ending) {
        case Ending::quit:
            child.send("quit");
            break;
        case Ending::terminated:
            child.process().terminate();
            break;
        case Ending::killed:
            child.process().kill();
            break;
        }
        ASSERT_TRUE(child.process().waitForFinished(30000));
        ASSERT_EQ(::kill(daemon, SIGCONT), 0);
        stopped = false;
        ASSERT_EQ(signInItems(),
            (QStringList {
                QStringLiteral("access-token"), QStringLiteral("account"), QStringLiteral("refresh-token") }))
            << "the keychain never carried the sign-out out";

        // The next launch is signed out whatever the keychain holds, and removes it.
        const std::size_t refusedBefore = refusals();
        app = start();
        ASSERT_TRUE(waitForTrayIcon());
        EXPECT_TRUE(waitUntil([&] { return signInItems().isEmpty(); }, 30s)) << signInItems().join(u' ').toStdString();
        EXPECT_TRUE(waitUntil([&] { return !removalOwed(); }, 30s)) << "nothing is owed once the keychain did it";
        ASSERT_TRUE(pressShortcut());
        EXPECT_TRUE(waitUntil([&] { return refusals() > refusedBefore; }, 60s)) << "the shortcut was refused";
        EXPECT_TRUE(stored().empty()) << "nothing was recorded";
        app.reset();
    }
}

TEST_F(ExecutableJourneyTest, OnADBusTrayHostTheIconCarriesItsToolTip)
{
    // Qt puts the icon on the session bus when a host is there: its tool tip can be read back. A default
    // build takes its updates from the system's packages, so running it from the build folder is no
    // problem: once launch preflight has answered, the icon still says it is idle.
    Child watcher(QStringLiteral("/usr/bin/python3"), { QStringLiteral(VELMORA_STATUS_NOTIFIER_WATCHER) }, environment,
        QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(watcher.started());
    QStringList lines;
    const auto lineStarting = [&](const QString &prefix) {
        QString found;
        waitUntil(
            [&] {
                while (watcher.process().canReadLine())
                    lines << QString::fromUtf8(watcher.process().readLine()).trimmed();
                for (const QString &line : lines)
                    if (line.startsWith(prefix))
                        found = line;
                watcher.process().waitForReadyRead(20);
                return !found.isEmpty();
            },
            20s);
        return found;
    };
    ASSERT_FALSE(lineStarting(QStringLiteral("ready")).isEmpty());
    app = start();
    const QStringList item = lineStarting(QStringLiteral("item ")).split(u' ');
    ASSERT_EQ(item.size(), 3) << lines.join(u'|').toStdString();
    const auto readToolTip = [&] {
        return run(QStringLiteral("dbus-send"),
            { QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + item[1],
                item[2], QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                QStringLiteral("string:org.kde.StatusNotifierItem"), QStringLiteral("string:ToolTip") });
    };
    const QString idle = QStringLiteral("\"Velmora Capture \u2014 not recording\"");
    QString toolTip;
    EXPECT_TRUE(waitUntil([&] { return (toolTip = readToolTip()).contains(idle); }, 30s)) << toolTip.toStdString();
    EXPECT_FALSE(waitUntil([&] { return !(toolTip = readToolTip()).contains(idle); }, 3s)) << toolTip.toStdString();
}

TEST_F(ExecutableJourneyTest, AnAudioServerSilentAtLaunchIsReportedAndTheVisitRecordsOnceARealOneAnswers)
{
    // A desktop at login: the audio server's socket accepts and nothing answers yet.
    StallingSoundServer audio(StallingSoundServer::Behaviour::silent);
    ASSERT_TRUE(audio.isListening());
    signInBefore();
    startTrayHost();
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(audio.address()));
    app = std::make_unique<Child>(
        QStringLiteral(VELMORA_JOURNEY_APP), QStringList {}, environment, QProcess::MergedChannels);
    ASSERT_TRUE(app->started());
    QByteArray output;
    const auto said = [&](const QString &text) {
        app->process().waitForReadyRead(20);
        output += app->process().readAll();
        return output.contains(text.toUtf8());
    };
    const auto running = [&] {
        said({});
        return app->process().state() == QProcess::Running;
    };
    ASSERT_TRUE(waitForTrayIcon());

    // The shortcut, pressed again when nothing seems to happen, asks the shared connection twice at
    // once: both give up, and the user is told why nothing records.
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(pressShortcut());
    EXPECT_TRUE(waitUntil([&] { return said(QStringLiteral("The audio server isn't answering")) || !running(); }, 30s))
        << output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return said(QStringLiteral("The sound server did not answer")) || !running(); }, 30s))
        << output.toStdString();
    ASSERT_TRUE(running()) << output.toStdString();
    EXPECT_TRUE(stored().empty());

    // The real server takes the socket's place: the next shortcut records a visit, which is delivered.
    audio.handOver();
    ASSERT_TRUE(audio.isHandedOver());
    ASSERT_TRUE(pressShortcut());
    std::optional<Recording> visit;
    ASSERT_TRUE(waitUntil([&] { return running() && (visit = capturing()).has_value(); }, 20s)) << output.toStdString();
    waitUntil([&] { return !running(); }, 2s);
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1 || !running(); }, 30s))
        << output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return running() && stored().empty(); }, 10s));
}

TEST_F(ExecutableJourneyTest, AVisitThroughAnAudioServerRestartRecordsBothSidesAgainAndSaysWhatIsMissing)
{
    PrivateAudioServer audio;
    ASSERT_TRUE(audio.start());
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(audio.address()));
    signInBefore();
    startTrayHost();
    app = std::make_unique<Child>(
        QStringLiteral(VELMORA_JOURNEY_APP), QStringList {}, environment, QProcess::MergedChannels);
    ASSERT_TRUE(app->started());
    QByteArray output;
    const auto said = [&](const QStringList &texts) {
        app->process().waitForReadyRead(20);
        output += app->process().readAll();
        return std::all_of(
            texts.begin(), texts.end(), [&](const QString &text) { return output.contains(text.toUtf8()); });
    };
    ASSERT_TRUE(waitForTrayIcon());

    // The clinician speaks into the microphone and the patient's voice plays, throughout.
    std::vector<std::unique_ptr<Tone>> voices;
    const auto speak = [&] {
        voices.push_back(std::make_unique<Tone>(QStringLiteral("mic-feed"), 440.0, 120.0));
        voices.push_back(std::make_unique<Tone>(QStringLiteral("speakers"), 1000.0, 120.0));
        return std::all_of(voices.begin(), voices.end(), [](const auto &voice) { return voice->waitUntilPlaying(); });
    };
    ASSERT_TRUE(speak());
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return capturing().has_value(); }, 20s)) << output.toStdString();
    waitUntil([] { return false; }, 3s);

    // The audio server goes away: each side says that it is not being recorded.
    audio.kill();
    voices.clear();
    EXPECT_TRUE(waitUntil(
        [&] {
            return said({ QStringLiteral("your own audio is not being recorded"),
                QStringLiteral("the patient side is not being recorded") });
        },
        30s))
        << output.toStdString();
    waitUntil([] { return false; }, 2s);

    // Back on the same socket: each side records again and says what is missing.
    ASSERT_TRUE(audio.start());
    ASSERT_TRUE(speak());
    EXPECT_TRUE(waitUntil(
        [&] {
            return said({ QStringLiteral("Your own audio is being recorded again"),
                QStringLiteral("The patient side is being recorded again") });
        },
        30s))
        << output.toStdString();
    waitUntil([] { return false; }, 4s);
    ASSERT_TRUE(pressShortcut());
    // What the application says meanwhile is kept for the failure's message.
    ASSERT_TRUE(waitUntil(
        [&] {
            said({});
            return emulator.recordings().size() == 1;
        },
        60s))
        << output.toStdString();

    const QStringList delivered = QDir(emulator.storageDirectory()).entryList(QDir::Files);
    ASSERT_EQ(delivered.size(), 1);
    const std::optional<Sound> mix = Sound::read(QDir(emulator.storageDirectory()).filePath(delivered.front()));
    ASSERT_TRUE(mix);
    // Each second of the mix, for each side: heard or not.
    std::string profile;
    for (const double frequency : { 440.0, 1000.0 }) {
        for (double at = 0; at + 1.0 <= mix->seconds(); at += 1.0)
            profile += mix->level(frequency, at, at + 1.0) > 0.05 ? '#' : '.';
        profile += ' ';
    }
    for (const double frequency : { 440.0, 1000.0 }) {
        SCOPED_TRACE(frequency);
        EXPECT_GT(mix->level(frequency, 0.5, 2.5), 0.1) << "before the restart: " << profile;
        EXPECT_GT(mix->level(frequency, mix->seconds() - 3.0, mix->seconds() - 1.0), 0.1)
            << "after the restart: " << profile;
    }
}

} // namespace
} // namespace velmora::test
