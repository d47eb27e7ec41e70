#include "VelmoraCaptureCore/recorder/Recorder.h"

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/capture/MixRunner.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"

#include "VisitFixtures.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

/// One second of a 440 Hz tone, 48 kHz mono, in place of a stand-in source's stub.
void writeTone(const QString &path)
{
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_TRUE(file);
    // 48000 frames at 48000 Hz is one second; an amplitude of 0.25 keeps every sample well inside
    // the float range of -1 to 1.
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.25f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
}

/// A recorder over stand-in sources whose stop mixes through a runner the test chooses, with the stranded
/// audio audit watching the folder.
class RecorderFinishTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        // The store and the audit hold references to issues and store, so those are built first;
        // the stream subscribes before anything can report, so takeIssues sees every issue.
        home = std::make_unique<TemporaryDataHome>();
        folder = StorageLocations::recordingsFolderURL();
        issues = std::make_shared<IssueReporter>();
        stream = std::make_unique<IssueReporter::Stream>(issues->subscribe());
        deviceMonitor = std::make_unique<AudioDeviceMonitor>(issues);
        sleepMonitor = std::make_unique<SleepMonitor>();
        store = std::make_unique<RecordingStore>(folder, *issues);
        audit = std::make_unique<StrandedAudioAudit>(*store, *issues, folder);
    }

    Recorder &makeRecorder(MixRunner &runner)
    {
        // Each call replaces the sources and the recorder. Assigning recorder destroys the
        // previous one only after the new one exists, so the loops below reset it themselves
        // between cases.
        sources = { std::make_shared<FakeSource>(SourceKind::systemAudio, log),
            std::make_shared<FakeSource>(SourceKind::microphone, log) };
        recorder = std::make_unique<Recorder>(Recorder::Sources { sources[0], sources[1] }, *deviceMonitor,
            *sleepMonitor, *store, *issues, folder, Recorder::Options { &runner, 300.0, {} });
        recorder->setStrandedAudioAudit(audit.get());
        return *recorder;
    }

    /// The mixer's real work on real audio: the stand-in stubs are replaced by a tone first.
    static AudioMixer::StagedMix mixTones(const std::vector<SourceTrack> &tracks, const QUrl &destination)
    {
        // Each track's stub file is overwritten with the tone before mixing, so AudioMixer::mix
        // reads real audio.
        for (const SourceTrack &track : tracks)
            writeTone(track.url.toLocalFile());
        return AudioMixer::mix(tracks, destination);
    }

    std::unique_ptr<TemporaryDataHome> home;
    QString folder;
    std::shared_ptr<IssueReporter> issues;
    std::unique_ptr<IssueReporter::Stream> stream;
    std::unique_ptr<AudioDeviceMonitor> deviceMonitor;
    std::unique_ptr<SleepMonitor> sleepMonitor;
    std::unique_ptr<RecordingStore> store;
    std::unique_ptr<StrandedAudioAudit> audit;
    std::shared_ptr<FakeSource::Log> log = std::make_shared<FakeSource::Log>();
    std::vector<std::shared_ptr<FakeSource>> sources;
    std::unique_ptr<Recorder> recorder;
};

} // namespace

TEST_F(RecorderFinishTest, SourcesAreDeletedOnlyAfterTheMixedRecordIsSaved)
{
    struct Case
    {
        const char *name;
        // Which saves fail once the mix is done: the one awaiting upload, or every one.
        bool everySaveFails;
    };
    // The cases differ only in whether saves after the first mixing save also fail; everything
    // else is rebuilt on each pass.
    for (const Case c : { Case { "the final save fails", false }, Case { "every later save fails", true } }) {
        SCOPED_TRACE(c.name);
        MixRunner runner(&RecorderFinishTest::mixTones);
        Recorder &active = makeRecorder(runner);
        runSync(active.start(CaptureMode::visit));

        // The disk refuses the list once it names the mixed file (full, or failing).
        bool mixed = false;
        // The hook sees each saved list before it replaces the old one. Throwing ENOSPC makes that
        // save fail as a full disk would.
        store->setBeforeReplace([&](const QString &temporary) {
            QFile written(temporary);
            written.open(QIODevice::ReadOnly);
            const QByteArray text = written.readAll();
            if (text.contains("awaitingUpload") || (c.everySaveFails && mixed))
                throw std::system_error(ENOSPC, std::generic_category(), "recordings.json");
            // The flag is set after the check, so the first save naming "mixing" still succeeds;
            // with everySaveFails, only later saves fail.
            mixed = mixed || text.contains("\"mixing\"");
        });
        takeIssues(*stream);
        const std::optional<Recording> stopped = runSync(active.stop());
        // The hook is cleared so the discard below can save.
        store->setBeforeReplace(nullptr);

        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->state, Recording::State::needsAttention(Recorder::notSavedReason));
        EXPECT_FALSE(stopped->mixed);
        for (const SourceTrack &track : stopped->sources)
            EXPECT_TRUE(QFileInfo::exists(track.url.toLocalFile())) << "kept: " << toString(track.kind).toStdString();
        // Matches a mixed file name such as mac-20240101-120000.wav or mac-20240101-120000-2.wav;
        // none may remain after the failed save.
        EXPECT_TRUE(
            filesIn(folder).filter(QRegularExpression(QStringLiteral("^mac-\\d{8}-\\d{6}(-\\d+)?\\.wav$"))).isEmpty())
            << "the mixed file, which nothing names, is gone: the sources can be mixed again";
        const auto notSaved = withCode(takeIssues(*stream), CaptureIssue::Code::visitStoreFailed);
        EXPECT_TRUE(std::any_of(notSaved.begin(), notSaved.end(),
            [](const CaptureIssue &issue) { return issue.message == Recorder::notSavedMessage; }));

        audit->scan();
        EXPECT_TRUE(audit->stranded().isEmpty()) << "no file of the visit is offered for deletion";
        const std::vector<Recording> listed = store->all();
        ASSERT_EQ(listed.size(), 1u);
        // With every later save failing, the store keeps the last list it could write, which still
        // says mixing. Otherwise the needsAttention save succeeded, since it names no upload.
        EXPECT_EQ(listed[0].state, c.everySaveFails ? Recording::State::mixing() : stopped->state);

        store->discard(listed[0]);
        // Reset before the next case, so that case's makeRecorder starts with no recorder.
        this->recorder.reset();
    }
}

TEST_F(RecorderFinishTest, AFailingMixNamesFilesByNameOnlyInItsIssue)
{
    struct Case
    {
        const char *name;
        MixRunner::Mixer mixer;
        std::function<void()> prepare;
    };
    const QString mixingFolder = StorageLocations::mixingFolderURL();
    const Case cases[] = {
        { "the mixing folder cannot be made", &RecorderFinishTest::mixTones,
            [&] {
                // A file where the folder should be.
                ASSERT_TRUE(QDir().mkpath(QFileInfo(mixingFolder).path()));
                // A plain file at the mixing folder's path keeps the folder from being made. The
                // file stays on disk after blocker goes out of scope.
                QFile blocker(mixingFolder);
                ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            } },
        { "the staged mix cannot be committed",
            [](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
                AudioMixer::StagedMix staged = mixTones(tracks, destination);
                QFile::remove(staged.url.toLocalFile());
                return staged;
            },
            [&] { QFile::remove(mixingFolder); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside prepare returns only from the lambda, so the case goes on even if the
        // setup failed.
        c.prepare();
        MixRunner runner(c.mixer);
        Recorder &active = makeRecorder(runner);
        runSync(active.start(CaptureMode::visit));
        takeIssues(*stream);
        const std::optional<Recording> stopped = runSync(active.stop());
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->state, Recording::State::needsAttention(Recorder::notCombinedReason));

        const auto failed = withCode(takeIssues(*stream), CaptureIssue::Code::mixFailed);
        ASSERT_EQ(failed.size(), 1u);
        const QString error = failed[0].metadata.value(QStringLiteral("error"));
        EXPECT_FALSE(error.isEmpty());
        // An absolute path is a slash-led segment followed by another slash, at the start or after
        // a space, quote or bracket. For example, "cannot open /home/a/x.wav" matches at "/home/".
        const QRegularExpression absolutePath(QStringLiteral("(^|[\\s\"'“(\\[])/[^\\s/]+/"));
        for (auto it = failed[0].metadata.cbegin(); it != failed[0].metadata.cend(); ++it) {
            EXPECT_FALSE(it.value().contains(absolutePath))
                << it.key().toStdString() << ": " << it.value().toStdString();
            EXPECT_FALSE(it.value().contains(home->path())) << it.key().toStdString();
        }
        EXPECT_FALSE(failed[0].message.contains(absolutePath));
        this->recorder.reset();
    }
}

TEST_F(RecorderFinishTest, ARecorderReleasedDuringItsMixIsNotTouchedWhenTheMixEnds)
{
    std::atomic<bool> mixing = false;
    std::atomic<bool> release = false;
    // The mixer spins until release is set, holding the stop inside its mix while the test
    // destroys the recorder.
    MixRunner runner([&](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
        mixing = true;
        while (!release)
            QThread::msleep(5);
        return mixTones(tracks, destination);
    });
    Recorder &active = makeRecorder(runner);
    runSync(active.start(CaptureMode::visit));
    QCoro::Task<std::optional<Recording>> stopping = active.stop();
    // The recorder is released only once the mix has begun, so destroying it falls mid-mix rather
    // than before it.
    ASSERT_TRUE(waitUntil([&] { return mixing.load(); }));
    this->recorder.reset();
    release = true;
    // The stop ends without a record and without touching the released recorder (the sanitizer would see).
    EXPECT_EQ(runSync(std::move(stopping)), std::nullopt);
    // Staged mix output is also removed when nobody is left to commit it.
    EXPECT_TRUE(home->mixingFiles().isEmpty()) << "no staged file is left";
}

TEST_F(RecorderFinishTest, EverySourceEndsAtThePressHoweverLateItsStopRuns)
{
    MixRunner runner(&RecorderFinishTest::mixTones);
    Recorder &active = makeRecorder(runner);
    runSync(active.start(CaptureMode::visit));
    // Every background thread is busy (keychain reads, microphone checks): the sources' stops run late.
    std::atomic<bool> release = false;
    std::atomic<int> busy = 0;
    QThreadPool &pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    // One spinning task per pool thread fills the global pool, so any work the stop queues there
    // waits until release.
    for (int i = 0; i < threads; ++i)
        pool.start([&] {
            ++busy;
            while (!release)
                QThread::msleep(5);
        });
    ASSERT_TRUE(waitUntil([&] { return busy.load() == threads; }));

    // before and after bracket only the synchronous part of stop(). Release comes after after is
    // read, so the queued stops cannot run inside the bracket.
    const uint64_t before = HostTime::now();
    QCoro::Task<std::optional<Recording>> stopping = active.stop();
    const uint64_t after = HostTime::now();
    release = true;
    ASSERT_TRUE(runSync(std::move(stopping)));
    for (const auto &source : sources) {
        SCOPED_TRACE(toString(source->kind()).toStdString());
        ASSERT_TRUE(source->stoppedAt);
        EXPECT_GE(*source->stoppedAt, before);
        EXPECT_LE(*source->stoppedAt, after) << "the stop takes effect at the press, not when it reaches the source";
        // The stop itself ran after the bracket, yet the stop time it recorded lies inside it.
        EXPECT_GT(source->stopRan, after);
    }
}
