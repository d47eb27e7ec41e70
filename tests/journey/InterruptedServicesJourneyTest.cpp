/*
 * Runs the application's model in this process with its popover content shown, signed in against
 * the local service emulator, and drives visits by clicking buttons found by object name while the
 * network or the audio server goes away and comes back. SetUp registers the one account and
 * empties the keychain. launchSignedIn builds the model, the popover model and the content view in
 * that order, each built on the one before, and TearDown releases them in reverse. Each test
 * judges the outcome by what the emulator received and what the model's store still holds. The
 * audio-restart test reruns itself in a child process so that its audio connection is made to the
 * private server.
 */
#include "JourneySupport.h"

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "support/Coro.h"
#include "support/PrivateAudioServer.h"
#include "support/QStringPrinter.h"
#include "support/TemporaryDataHome.h"
#include "support/TonePlayer.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace velmora::test {
namespace {

// The one account SetUp adds to the emulator; launchSignedIn signs in with these same two strings.
constexpr auto clinician = "clinician@example.test";
constexpr auto password = "pw-for-tests";

/// A visit while a service the application needs goes away and comes back, through the popover.
class InterruptedServicesJourneyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        ASSERT_TRUE(emulator.isListening());
        emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
        // Clearing the keychain here and again in TearDown keeps tokens left by one test from
        // signing in the next.
        KeychainTokenStore().clear();
    }
    void TearDown() override
    {
        // Released in reverse of their creation: the content view is built on the popover model,
        // which is built on the model.
        content.reset();
        face.reset();
        // The model is never destroyed while its session is still restoring; when no model was
        // made, nothing waits.
        if (model)
            waitUntil([&] { return model->session().isRestored(); });
        model.reset();
        KeychainTokenStore().clear();
    }

    void launchSignedIn()
    {
        AppModel::Configuration configuration;
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        // emplace gives the optional a default value instead of leaving it empty.
        configuration.preflightProblems.emplace();
        model = AppModel::make(configuration);
        face = std::make_unique<AppPopoverModel>(*model);
        content = std::make_unique<MenuContentView>(*face, [] {});
        content->setAnimated(false);
        content->show();
        // Sign-in waits for the restore to finish; runSync completes the sign-in before isSignedIn
        // is checked.
        ASSERT_TRUE(waitUntil([&] { return model->session().isRestored(); }));
        runSync(model->session().signIn(QString::fromLatin1(clinician), QString::fromLatin1(password)));
        ASSERT_TRUE(model->session().isSignedIn());
    }

    // Polls for up to 10 s for a child button with this object name that is both visible and
    // enabled; when several match, the last one found is used, and after the timeout the answer is
    // nullptr.
    QAbstractButton *button(const QString &name)
    {
        QAbstractButton *found = nullptr;
        waitUntil(
            [&] {
                for (QAbstractButton *candidate : content->findChildren<QAbstractButton *>(name))
                    if (candidate->isVisible() && candidate->isEnabled())
                        found = candidate;
                return found != nullptr;
            },
            10s);
        return found;
    }
    void click(const QString &name)
    {
        QAbstractButton *target = button(name);
        ASSERT_TRUE(target) << name.toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    }

    bool capturing() const { return model->recorder().state().is(Recorder::State::Case::capturing); }

    /// The mix the service stored for the one visit it received.
    std::optional<Sound> deliveredMix() const
    {
        const QStringList stored = QDir(emulator.storageDirectory()).entryList(QDir::Files);
        if (stored.size() != 1)
            return std::nullopt;
        return Sound::read(QDir(emulator.storageDirectory()).filePath(stored.front()));
    }

    TemporaryDataHome home;
    emulator::ServiceEmulator emulator;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppPopoverModel> face;
    std::unique_ptr<MenuContentView> content;
};

TEST_F(InterruptedServicesJourneyTest, AVisitWhileTheNetworkDropsIsKeptAndDeliveredOnceTheServiceIsBack)
{
    launchSignedIn();
    // A 6 s, 440 Hz tone played into the microphone feed, so the mix can later be checked for it.
    Tone voice(QStringLiteral("mic-feed"), 440.0, 6.0);
    ASSERT_TRUE(voice.waitUntilPlaying());
    click(QStringLiteral("startVisit"));
    ASSERT_TRUE(waitUntil([&] { return capturing(); }, 10s));
    waitUntil([] { return false; }, 1500ms);

    // The service stops mid-visit, so the upload made when the visit ends fails.
    emulator.stop();
    waitUntil([] { return false; }, 1500ms);
    click(QStringLiteral("endRecording"));
    ASSERT_TRUE(waitUntil([&] { return !capturing(); }, 10s));

    // The failed attempt leaves the visit waiting on this computer with its reason.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<Recording> left = model->store().all();
            // lastDeliveryError is an optional: set only once a delivery attempt has failed.
            return left.size() == 1 && left[0].state == Recording::State::awaitingUpload() && left[0].lastDeliveryError;
        },
        30s));
    EXPECT_FALSE(model->store().all()[0].lastDeliveryError->isEmpty());
    EXPECT_EQ(emulator.recordings().size(), 0u);

    // Back on the network: the user's retry delivers it, once.
    emulator.start();
    ASSERT_TRUE(emulator.isListening());
    click(QStringLiteral("retryNow"));
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return model->store().all().empty(); }, 10s));
    // One from-storage request means the retry delivered the visit once, not twice.
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/from-storage")), 1);
    const std::optional<Sound> mix = deliveredMix();
    ASSERT_TRUE(mix);
    // About 3 s were captured, 1.5 s before the stop and 1.5 s after, so more than 2.5 s is
    // expected.
    EXPECT_GT(mix->seconds(), 2.5);
    EXPECT_GT(mix->level(440.0, 0.5, 2.5), 0.1) << "the clinician's voice from before the drop";
}

TEST_F(InterruptedServicesJourneyTest, AVisitWhileTheAudioServerRestartsLosesNothingItRecorded)
{
    // The process keeps one connection to the audio server it first met: the visit runs in a process of
    // its own, which meets the private server first.
    if (!qEnvironmentVariableIsSet("VELMORA_JOURNEY_OWN_PROCESS")) {
        model.reset();
        QProcess own;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_JOURNEY_OWN_PROCESS"), QStringLiteral("1"));
        own.setProcessEnvironment(environment);
        own.setProcessChannelMode(QProcess::ForwardedChannels);
        // The child runs this same test binary filtered to this one test, with the variable set,
        // so it takes the branch below.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        own.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=%1.%2")
                    .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name())) });
        // The parent's verdict rests only on the child's exit status and code; the child's output
        // is forwarded to this process's channels.
        ASSERT_TRUE(own.waitForFinished(120000));
        EXPECT_EQ(own.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(own.exitCode(), 0);
        return;
    }
    PrivateAudioServer audio;
    ASSERT_TRUE(audio.start());
    launchSignedIn();
    // Subscribed before the restart, so issues raised during it are there to be read afterwards.
    IssueReporter::Stream reported = model->issues().subscribe();
    std::optional<Tone> voice;
    // Held in an optional so the tone can be ended with reset when the server is killed.
    voice.emplace(QStringLiteral("mic-feed"), 440.0, 10.0);
    ASSERT_TRUE(voice->waitUntilPlaying());
    click(QStringLiteral("startVisit"));
    ASSERT_TRUE(waitUntil([&] { return capturing(); }, 10s));
    // Kept to find this visit in the store if it is marked instead of delivered.
    const QUuid id = model->recorder().state().recording()->id;
    waitUntil([] { return false; }, 2500ms);

    audio.kill();
    voice.reset();
    ASSERT_TRUE(audio.start());
    waitUntil([] { return false; }, 1500ms);
    // The restart may already have ended the capture, so End is clicked only while still
    // capturing.
    if (capturing())
        click(QStringLiteral("endRecording"));
    ASSERT_TRUE(waitUntil([&] { return !capturing(); }, 15s));

    // The user is told that the microphone may no longer be recording.
    bool warned = false;
    // Drains the issues received so far without waiting for more.
    while (auto issue = reported.tryReceive())
        warned = warned || issue->code == CaptureIssue::Code::inputConfigChanged;
    EXPECT_TRUE(warned);

    // Either delivered with the sound from before the restart, or kept, marked with its reason, with it.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (emulator.recordings().size() == 1 && model->store().all().empty())
                return true;
            for (const Recording &recording : model->store().all())
                if (recording.id == id && recording.state.is(Recording::State::Case::needsAttention))
                    return true;
            return false;
        },
        30s))
        << "neither delivered nor marked";
    // Which branch is checked depends on the outcome the wait above reached.
    if (emulator.recordings().size() == 1) {
        EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/from-storage")), 1);
        const std::optional<Sound> mix = deliveredMix();
        ASSERT_TRUE(mix);
        std::string profile;
        // Quarter-second levels as whole percents, e.g. a level of 0.37 prints "37 ", shown only
        // if the check below fails.
        for (double at = 0; at + 0.25 <= mix->seconds(); at += 0.25)
            profile += std::to_string(int(100 * mix->level(440.0, at, at + 0.25))) + " ";
        EXPECT_GT(mix->level(440.0, 0.5, 2.0), 0.1) << "the clinician's voice from before the restart: " << profile;

    } else {
        const Recording kept = model->store().all().front();
        EXPECT_FALSE(kept.state.reason().isEmpty());
        ASSERT_FALSE(kept.sources.empty());
        for (const SourceTrack &track : kept.sources) {
            const std::optional<Sound> sound = Sound::read(track.url.toLocalFile());
            ASSERT_TRUE(sound) << track.url.toLocalFile().toStdString();
            // Each track keeps at least 2 s, since 2.5 s were captured before the server was
            // killed.
            EXPECT_GE(sound->seconds(), 2.0);
        }
    }
}

} // namespace
} // namespace velmora::test
