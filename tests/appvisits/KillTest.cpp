#include "AppVisitsFixture.h"

#include "VelmoraCaptureCore/app/InterruptedVisitRecovery.h"

#include "Platform/StorageLocations.h"

#include "support/QStringPrinter.h"

#include <QElapsedTimer>
#include <QProcess>

using namespace std::chrono_literals;

namespace velmora::test {
namespace {

/// The model run in a child process that is killed with SIGKILL at one step of a visit; the next launch
/// of the model, here, must find everything the child had recorded.
class KillTest : public AppModelFixture
{
protected:
    void TearDown() override
    {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
        AppModelFixture::TearDown();
    }

    void startChild(const QString &mode)
    {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(VELMORA_VISIT_CHILD), { mode, folder, emulator.apiBaseURL() });
        ASSERT_TRUE(child.waitForStarted(10000));
    }

    /// Waits for a line of the child's; false when it ended or said "missed" first.
    bool awaitLine(const QByteArray &expected, std::chrono::milliseconds timeout = 20s)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout.count()) {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line == expected)
                    return true;
                if (line == "missed")
                    return false;
            }
            if (child.state() == QProcess::NotRunning)
                return false;
            child.waitForReadyRead(50);
        }
        return false;
    }

    void expectKilled()
    {
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        // Nothing said "missed": the kill came at the step it was meant for.
        EXPECT_FALSE(child.readAllStandardOutput().contains("missed"));
    }

    /// The index as the killed run left it, read by a store of our own.
    std::vector<Recording> leftBehind()
    {
        IssueReporter issues;
        IssueReporter::Stream stream = issues.subscribe();
        std::vector<Recording> recordings = RecordingStore(folder, issues).all();
        EXPECT_FALSE(stream.tryReceive()) << "the index reads without a complaint";
        return recordings;
    }

    /// Every source file on disk and readable, holding at least seconds of audio.
    void expectSourcesReadable(const Recording &recording, double seconds)
    {
        ASSERT_FALSE(recording.sources.empty());
        for (const SourceTrack &track : recording.sources) {
            const std::optional<Sound> sound = Sound::read(track.url.toLocalFile());
            ASSERT_TRUE(sound) << track.url.toLocalFile().toStdString();
            EXPECT_GE(sound->seconds(), seconds) << toString(track.kind).toStdString();
        }
    }

    QProcess child;
};

TEST_F(KillTest, KilledWhileCapturingTheVisitIsKeptWithItsAudioUpToTheLastDrain)
{
    startChild(QStringLiteral("capture"));
    ASSERT_TRUE(awaitLine("capturing"));
    QElapsedTimer elapsed;
    elapsed.start();
    waitUntil([] { return false; }, 2500ms);
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    child.kill();
    expectKilled();

    const std::vector<Recording> left = leftBehind();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].state, Recording::State::capturing());
    expectSourcesReadable(left[0], seconds - 0.5);

    AppModel &app = launch();
    const std::optional<Recording> recovered = stored(left[0].id);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->state, Recording::State::needsAttention(InterruptedVisitRecovery::unfinishedReason));
    expectSourcesReadable(*recovered, seconds - 0.5);
    EXPECT_TRUE(home.mixingFiles().isEmpty());
    EXPECT_EQ(app.quitWarning(), std::nullopt) << "a visit needing attention is not waiting for upload";
}

TEST_F(KillTest, KilledWhileMixingTheVisitIsMixedAgainAtTheNextLaunch)
{
    startChild(QStringLiteral("mix"));
    ASSERT_TRUE(awaitLine("capturing"));
    ASSERT_TRUE(awaitLine("stopping"));
    expectKilled();

    const std::vector<Recording> left = leftBehind();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].state, Recording::State::mixing());
    // The sources were stopped and closed before the mix: each holds what its outcome says it wrote.
    for (const SourceTrack &track : left[0].sources) {
        ASSERT_TRUE(track.outcome);
        const std::optional<Sound> sound = Sound::read(track.url.toLocalFile());
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->info.frames, track.outcome->framesWritten);
        EXPECT_GE(sound->seconds(), 2.5);
    }

    const QStringList staged = home.mixingFiles();
    EXPECT_FALSE(staged.isEmpty()) << "killed while its mix was staged";
    AppModel &app = launch();
    // The re-mix may already be staging its own file.
    for (const QString &name : staged)
        EXPECT_FALSE(home.mixingFiles().contains(name)) << "the killed run's staged mix is gone";
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<Recording> now = stored(left[0].id);
            return now && now->state.is(Recording::State::Case::awaitingUpload);
        },
        30s));
    const Recording remixed = *stored(left[0].id);
    ASSERT_TRUE(remixed.mixed && remixed.quality);
    const std::optional<Sound> mix = Sound::read(remixed.mixed->url.toLocalFile());
    ASSERT_TRUE(mix);
    EXPECT_GE(mix->seconds(), 2.5);
    for (const SourceTrack &track : remixed.sources)
        EXPECT_FALSE(QFileInfo::exists(track.url.toLocalFile())) << "sources go after a good re-mix";
    EXPECT_TRUE(home.mixingFiles().isEmpty());
    EXPECT_EQ(app.quitWarning(), "1 visit has not reached Velmora yet. It will retry next time you open the app.");
}

TEST_F(KillTest, KilledWhileTheIndexIsRewrittenTheLastCompleteIndexIsFound)
{
    startChild(QStringLiteral("index"));
    ASSERT_TRUE(awaitLine("capturing"));
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(awaitLine("stopping"));
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    expectKilled();

    // The stop's rewrite (to mixing) never replaced the index: it still says capturing.
    const std::vector<Recording> left = leftBehind();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].state, Recording::State::capturing());
    expectSourcesReadable(left[0], seconds - 0.5);

    launch();
    const std::optional<Recording> recovered = stored(left[0].id);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->state, Recording::State::needsAttention(InterruptedVisitRecovery::unfinishedReason));
    EXPECT_TRUE(home.mixingFiles().isEmpty());
}

} // namespace
} // namespace velmora::test
