#include "JourneySupport.h"

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "support/Coro.h"
#include "support/PrivateAudioServer.h"
#include "support/TemporaryDataHome.h"
#include "support/TonePlayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

using namespace std::chrono_literals;

namespace velmora::test {
namespace {

constexpr auto clinician = "clinician@example.test";
constexpr auto password = "pw-for-tests";

/// The application's executable, frozen mid-visit as a process stopped by a signal is, with the audio
/// server recording on or frozen with it.
class CaptureStallJourneyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the display of scripts/test-services";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(emulator.isListening()) << "port " << VELMORA_JOURNEY_PORT << " is taken";
        ASSERT_TRUE(audio.start());
        emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
        KeychainTokenStore().clear();
        // The visit shortcut is Ctrl+Alt+J, and the setup window was seen before.
        QDir().mkpath(settingsHome.filePath(QStringLiteral("Velmora")));
        QFile settings(settingsHome.filePath(QStringLiteral("Velmora/VelmoraCapture.conf")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nfirstRunShown=true\n\n[KeyboardShortcuts]\ntoggleVisit=Ctrl+Alt+J\n");
        settings.close();
        signIn();
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGCONT);
            app.terminate();
            if (!app.waitForFinished(10000))
                app.kill();
            app.waitForFinished(5000);
        }
        KeychainTokenStore().clear();
    }

    /// Signs in as the application does, so that the executable finds the session in the keychain.
    void signIn()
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

    /// With no tray, the application opens its window at launch, once it has taken its shortcut.
    void launch()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsHome.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(audio.address()));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(VELMORA_JOURNEY_APP), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(waitUntil(
            [&] {
                said();
                return !run(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                        QStringLiteral("VelmoraCapture") })
                            .trimmed()
                            .isEmpty();
            },
            60s))
            << output.toStdString();
    }

    /// What the executable has said so far.
    const QByteArray &said()
    {
        app.waitForReadyRead(20);
        output += app.readAll();
        return output;
    }
    bool capturing() const
    {
        IssueReporter issues;
        for (const Recording &recording : RecordingStore(StorageLocations::recordingsFolderURL(), issues).all())
            if (recording.state == Recording::State::capturing())
                return true;
        return false;
    }
    static bool pressShortcut()
    {
        int status = -1;
        run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+alt+j") }, &status);
        return status == 0;
    }

    PrivateAudioServer audio;
    TemporaryDataHome home;
    QTemporaryDir settingsHome;
    QTemporaryDir scratch;
    emulator::ServiceEmulator emulator { emulator::ServiceEmulator::Options { VELMORA_JOURNEY_PORT, {} } };
    QProcess app;
    QByteArray output;
};

TEST_F(CaptureStallJourneyTest, AVisitFrozenForEightSecondsIsAsLongAsTheVisitWithBothSidesInStep)
{
    launch();
    struct Stall
    {
        const char *name;
        bool serverToo;
    };
    const Stall stalls[] = { { "the application alone", false }, { "the application and the audio server", true } };
    for (size_t visit = 0; visit < std::size(stalls); ++visit) {
        const Stall &stall = stalls[visit];
        SCOPED_TRACE(stall.name);
        // The clinician speaks into the microphone and the patient's voice plays, until both stop at once.
        std::vector<std::unique_ptr<Tone>> voices;
        voices.push_back(std::make_unique<Tone>(QStringLiteral("mic-feed"), 440.0, 60.0));
        voices.push_back(std::make_unique<Tone>(QStringLiteral("speakers"), 1000.0, 60.0));
        for (const auto &voice : voices)
            ASSERT_TRUE(voice->waitUntilPlaying());
        ASSERT_TRUE(pressShortcut());
        ASSERT_TRUE(waitUntil(
            [&] {
                said();
                return capturing();
            },
            20s))
            << output.toStdString();
        waitUntil([] { return false; }, 3s);

        std::vector<pid_t> frozen { pid_t(app.processId()) };
        if (stall.serverToo)
            frozen.insert(frozen.begin(), pid_t(audio.processId()));
        for (const pid_t pid : frozen)
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        QThread::msleep(8000);
        for (const pid_t pid : frozen)
            ASSERT_EQ(::kill(pid, SIGCONT), 0);

        waitUntil([] { return false; }, 3s);
        voices.clear();
        waitUntil([] { return false; }, 2s);
        ASSERT_TRUE(pressShortcut());
        ASSERT_TRUE(waitUntil(
            [&] {
                said();
                return emulator.requestCount(QStringLiteral("recordings/from-storage")) == int(visit) + 1;
            },
            60s))
            << output.toStdString();

        // The delivered mix is as long as the visit the application measured by its clock.
        nlohmann::json registration;
        for (const auto &request : emulator.requests())
            if (request.route == QStringLiteral("recordings/from-storage"))
                registration = request.bodyJSON();
        const double visitSeconds = registration["capture_quality"]["visit_duration"].get<double>();
        QDir storage(emulator.storageDirectory());
        const QStringList stored = storage.entryList(QDir::Files, QDir::Time);
        ASSERT_EQ(stored.size(), int(visit) + 1);
        const std::optional<Sound> mix = Sound::read(storage.filePath(stored.front()));
        ASSERT_TRUE(mix);
        EXPECT_GT(visitSeconds, 15.0);
        EXPECT_NEAR(mix->seconds(), visitSeconds, 1.0);

        // Both sides are heard after the stall and fall silent together where the voices stopped.
        std::string profile;
        for (const double frequency : { 440.0, 1000.0 }) {
            for (double at = 0; at + 1.0 <= mix->seconds(); at += 1.0)
                profile += mix->level(frequency, at, at + 1.0) > 0.05 ? '#' : '.';
            profile += ' ';
        }
        SCOPED_TRACE(profile);
        const std::vector<double> clinician = mix->heard(440.0), patient = mix->heard(1000.0);
        ASSERT_FALSE(clinician.empty());
        ASSERT_FALSE(patient.empty());
        EXPECT_NEAR(clinician.back(), patient.back(), 0.5) << "the two sides in step";
        EXPECT_NEAR(clinician.back(), mix->seconds() - 2.5, 1.0) << "the voices stopped 2 s before the stop";
        EXPECT_GT(mix->level(440.0, mix->seconds() - 4.0, mix->seconds() - 3.0), 0.1);
        EXPECT_GT(mix->level(1000.0, mix->seconds() - 4.0, mix->seconds() - 3.0), 0.1);
    }
    EXPECT_FALSE(said().contains("while writing to disk")) << output.toStdString();
}

} // namespace
} // namespace velmora::test
