/*
 * Checks that relaunching the app model after a child process was killed partway through a visit
 * recovers everything the child recorded. Most tests start the VELMORA_VISIT_CHILD program in one
 * mode and follow its stdout lines ("capturing", "stopping", "missed") through awaitLine. They
 * confirm a crash exit with expectKilled and read the index the child left using a separate
 * RecordingStore in leftBehind. Then they call the fixture's launch and check the recovered record
 * through stored and home.mixingFiles. Two tests use the VELMORA_KILLED_COPY program or a
 * recordings folder linked onto another file system, to check which leftover partial copies and
 * staged mixes a launch removes and which it leaves alone.
 */
#include "AppVisitsFixture.h"

#include "VelmoraCaptureCore/app/InterruptedVisitRecovery.h"

#include "Platform/StorageLocations.h"

#include "support/OtherFileSystem.h"
#include "support/QStringPrinter.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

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
        // A failed assertion can end a test while the child still runs, so it is killed and reaped
        // here, before the fixture's own TearDown runs.
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
        AppModelFixture::TearDown();
    }

    void startChild(const QString &mode)
    {
        // Only stderr is forwarded to the test's output; stdout stays on the pipe so awaitLine can
        // read the child's status lines.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The arguments follow the child's usage: mode, recordings folder, API base URL. Without a
        // fourth argument the "index" mode kills at the first index rewrite.
        child.start(QStringLiteral(VELMORA_VISIT_CHILD), { mode, folder, emulator.apiBaseURL() });
        ASSERT_TRUE(child.waitForStarted(10000));
    }

    /// Waits for a line of the child's; false when it ended or said "missed" first.
    bool awaitLine(const QByteArray &expected, std::chrono::milliseconds timeout = 20s)
    {
        QElapsedTimer timer;
        timer.start();
        // Each pass drains every complete line, checks whether the child has exited, then waits up
        // to 50 ms for more output. Lines other than the expected one and "missed" are skipped, so
        // a repeated "capturing" does not stop a wait for "stopping".
        while (timer.elapsed() < timeout.count()) {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line == expected)
                    return true;
                if (line == "missed")
                    return false;
            }
            // This check comes after draining, so a line the child wrote just before it died is
            // still matched.
            if (child.state() == QProcess::NotRunning)
                return false;
            child.waitForReadyRead(50);
        }
        return false;
    }

    void expectKilled()
    {
        // QProcess reports CrashExit for a SIGKILL, whether the test sent it or the child sent it
        // to itself.
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        // Nothing said "missed": the kill came at the step it was meant for.
        EXPECT_FALSE(child.readAllStandardOutput().contains("missed"));
    }

    /// The index as the killed run left it, read by a store of our own.
    std::vector<Recording> leftBehind()
    {
        IssueReporter issues;
        // The subscription is taken before the store reads the index, so any issue raised while
        // parsing is caught by tryReceive below.
        IssueReporter::Stream stream = issues.subscribe();
        std::vector<Recording> recordings = RecordingStore(folder, issues).all();
        EXPECT_FALSE(stream.tryReceive()) << "the index reads without a complaint";
        return recordings;
    }

    /// Every source file on disk and readable, holding at least seconds of audio.
    void expectSourcesReadable(const Recording &recording, double seconds)
    {
        // An empty source list fails here instead of letting the loop below pass without checking
        // anything.
        ASSERT_FALSE(recording.sources.empty());
        for (const SourceTrack &track : recording.sources) {
            const std::optional<Sound> sound = Sound::read(track.url.toLocalFile());
            ASSERT_TRUE(sound) << track.url.toLocalFile().toStdString();
            EXPECT_GE(sound->seconds(), seconds) << toString(track.kind).toStdString();
        }
    }

    QProcess child;
};

// In capture mode the child never stops by itself: the test lets it record for about 2.5 s after
// "capturing" and then kills it.
TEST_F(KillTest, KilledWhileCapturingTheVisitIsKeptWithItsAudioUpToTheLastDrain)
{
    startChild(QStringLiteral("capture"));
    ASSERT_TRUE(awaitLine("capturing"));
    QElapsedTimer elapsed;
    elapsed.start();
    // The predicate never holds, so this just runs the event loop for 2500 ms.
    waitUntil([] { return false; }, 2500ms);
    // The time is measured rather than taken to be 2.5 s, because the wait can overrun. If 2510 ms
    // pass, seconds is 2.51 and each source must hold at least 2.01 s, which leaves 0.5 s for
    // audio not yet written.
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    child.kill();
    expectKilled();

    const std::vector<Recording> left = leftBehind();
    ASSERT_EQ(left.size(), 1u);
    // Before the launch the index still records the visit as capturing. The launch's recovery
    // turns it into needsAttention.
    EXPECT_EQ(left[0].state, Recording::State::capturing());
    expectSourcesReadable(left[0], seconds - 0.5);

    AppModel &app = launch();
    const std::optional<Recording> recovered = stored(left[0].id);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->state, Recording::State::needsAttention(InterruptedVisitRecovery::unfinishedReason));
    expectSourcesReadable(*recovered, seconds - 0.5);
    // Killed while capturing, the child had staged no mix, and recovery stages none either.
    EXPECT_TRUE(home.mixingFiles().isEmpty());
    EXPECT_EQ(app.quitWarning(), std::nullopt) << "a visit needing attention is not waiting for upload";
}

TEST_F(KillTest, KilledWhileMixingTheVisitIsMixedAgainAtTheNextLaunch)
{
    // In mix mode the child stops the visit 3 s after capturing starts and kills itself once a
    // staged mix appears, so the test never sends the kill.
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
        // The frame count in each file must match the framesWritten that its outcome recorded. At
        // least 2.5 s are expected because the stop came 3 s after capture began.
        EXPECT_EQ(sound->info.frames, track.outcome->framesWritten);
        EXPECT_GE(sound->seconds(), 2.5);
    }

    // The staged names are taken before launch so that, afterwards, the killed run's file can be
    // told apart from one the re-mix stages.
    const QStringList staged = home.mixingFiles();
    EXPECT_FALSE(staged.isEmpty()) << "killed while its mix was staged";
    AppModel &app = launch();
    // The re-mix may already be staging its own file.
    for (const QString &name : staged)
        EXPECT_FALSE(home.mixingFiles().contains(name)) << "the killed run's staged mix is gone";
    // The re-mix runs after launch, so the test polls for up to 30 s until the record reaches
    // awaitingUpload.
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
    // The one re-mixed visit now awaits upload, so the quit warning counts it.
    EXPECT_EQ(app.quitWarning(), "1 visit has not reached Velmora yet. It will retry next time you open the app.");
}

TEST_F(KillTest, KilledWhileTheIndexIsRewrittenTheLastCompleteIndexIsFound)
{
    // In index mode the child hooks the store's index replacement and SIGKILLs itself on the first
    // rewrite, which is the stop's rewrite to mixing.
    startChild(QStringLiteral("index"));
    ASSERT_TRUE(awaitLine("capturing"));
    QElapsedTimer elapsed;
    elapsed.start();
    // The time from "capturing" to "stopping" is how long the child captured before its stop,
    // which gives the lower bound for the sources' length.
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

TEST_F(KillTest, KilledDuringACopyToAnotherDiskItsPartialCopyGoesAtTheNextLaunch)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const OtherFileSystem mixingDisk(folder);
    // The test needs a folder on a file system other than the recordings folder's; without one it
    // is skipped.
    if (!mixingDisk.isValid())
        GTEST_SKIP() << OtherFileSystem::unavailable;
    const auto writeFile = [](const QString &path, const QByteArray &contents) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_EQ(file.write(contents), contents.size());
    };
    const QString staged = mixingDisk.path() + QStringLiteral("/mac-20240428-101500-4F2A.wav");
    const QByteArray mix(1024 * 1024, '\x5a');
    // A 1 MiB staged mix on the other disk serves as the source of the cross-disk move.
    writeFile(staged, mix);

    // Copied under a private name, as onto a disk that cannot hold a nameless file, and killed after 300 KB.
    QProcess copy;
    copy.setProcessChannelMode(QProcess::ForwardedChannels);
    // The copy program caps its file size at the given 300000 bytes, so it dies with SIGXFSZ
    // partway through the copy.
    copy.start(QStringLiteral(VELMORA_KILLED_COPY),
        { staged, folder + QStringLiteral("/mac-20240428-101500.wav"), QStringLiteral("300000") });
    ASSERT_TRUE(copy.waitForFinished(60000));
    ASSERT_EQ(copy.exitStatus(), QProcess::CrashExit);
    // Hidden is needed because the partial copy's name starts with a dot. Exactly one entry shows
    // that the move left nothing but that partial copy.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    const QString partial = folder + u'/' + left[0];
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.mac-20240428-101500\\.wav\\.[0-9a-f]{32}\\.partial$"))
                    .match(left[0])
                    .hasMatch())
        << left[0].toStdString();
    // The file size limit stops the copy at exactly 300000 of the 1048576 bytes.
    EXPECT_EQ(QFileInfo(partial).size(), 300000);
    QFile source(staged);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(source.readAll(), mix) << "the copy's source is whole";

    // Beside it, names that a commit never gives a copy, and a link and a folder under names it does.
    const QString uuid = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString victim = mixingDisk.path() + QStringLiteral("/victim.wav");
    writeFile(victim, "kept");
    // Each name breaks that pattern in one way: a different stem, 31 digits, upper-case hex, no
    // leading dot, and a stem with an added suffix. The launch must leave all of them.
    const QStringList otherFiles {
        QStringLiteral(".notes.txt.") + uuid + QStringLiteral(".partial"),
        QStringLiteral(".mac-20240428-101500.wav.") + uuid.left(31) + QStringLiteral(".partial"),
        QStringLiteral(".mac-20240428-101500.wav.") + uuid.toUpper() + QStringLiteral(".partial"),
        QStringLiteral("mac-20240428-101500.wav.") + uuid + QStringLiteral(".partial"),
        QStringLiteral(".mac-20240428-101500-microphone.wav.") + uuid + QStringLiteral(".partial"),
    };
    for (const QString &name : otherFiles)
        writeFile(folder + u'/' + name, "theirs");
    // The link and the folder both have names that fit the pattern, yet the launch must keep them,
    // and must not touch the file the link points to.
    const QString link = folder + QStringLiteral("/.mac-20240428-101501.wav.") + uuid + QStringLiteral(".partial");
    ASSERT_TRUE(QFile::link(victim, link));
    const QString subfolder = folder + QStringLiteral("/.mac-20240428-101502.wav.") + uuid + QStringLiteral(".partial");
    ASSERT_TRUE(QDir().mkpath(subfolder));

    launch();
    EXPECT_FALSE(QFileInfo::exists(partial));
    for (const QString &name : otherFiles)
        EXPECT_TRUE(QFileInfo::exists(folder + u'/' + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(subfolder).isDir());
    // The victim still holds "kept", so cleanup neither deleted nor truncated the link's target.
    QFile target(victim);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "kept");
}

// Here the recordings folder itself is a link to a directory on another file system, and its
// ".Mixing" subfolder holds a staged mix.
TEST_F(KillTest, AMixStagedInsideARecordingsFolderOnAnotherDiskGoesAtTheNextLaunch)
{
    const OtherFileSystem recordingsDisk(home.path());
    if (!recordingsDisk.isValid())
        GTEST_SKIP() << OtherFileSystem::unavailable;
    // Only the parent is created, because the folder path itself becomes the link.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    ASSERT_TRUE(QFile::link(recordingsDisk.path(), folder));
    const QString mixing = folder + QStringLiteral("/.Mixing");
    ASSERT_TRUE(QDir().mkpath(mixing));
    QFile staged(mixing + QStringLiteral("/mac-20240428-101500-4F2A.wav"));
    ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
    // An empty file is enough: the check is only that the staged entry and its folder are gone.
    staged.close();

    launch();
    EXPECT_FALSE(QFileInfo::exists(mixing));
    // The launch removes the mixing folder inside the linked directory but leaves the link itself
    // in place.
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
}

} // namespace
} // namespace velmora::test
