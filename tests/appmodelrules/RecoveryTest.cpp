/*
 * Tests interrupted-visit recovery in its two steps. firstPass reads the store, marks visits that
 * cannot be mixed as needing attention, and returns the rest as a queue. remix mixes one queued
 * visit, stores it awaiting upload and removes its sources. Each test stores visits built by
 * interruptedVisit in a real RecordingStore inside a temporary home and drains the setup's issues.
 * It then checks the stored state, the files on disk, the staging folder and the issues reported.
 * A MixRunner can replace the mixing step to hold or slow it.
 */
#include "VelmoraCaptureCore/app/InterruptedVisitRecovery.h"
#include "VelmoraCaptureCore/capture/AudioMixer.h"
#include "VelmoraCaptureCore/capture/MixRunner.h"
#include "VelmoraCaptureCore/capture/TimeoutError.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include "appmodelrules/InterruptedVisits.h"
#include "mixer/MixerFixtures.h"
#include "recorder/RecorderFixtures.h"
#include "support/Coro.h"
#include "support/QStringPrinter.h"
#include "support/TemporaryDataHome.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmora::test {
namespace {

// A linear search of the store's current list; nullopt once a recording is discarded or if it was
// never stored.
std::optional<Recording> storedCopy(const RecordingStore &store, const QUuid &id)
{
    for (const Recording &recording : store.all())
        if (recording.id == id)
            return recording;
    return std::nullopt;
}

/// The real store, except that its saves can be made to fail, as they do on a full disk or with an index
/// file that cannot be replaced.
class SaveFailingStore : public RecordingStoring
{
public:
    explicit SaveFailingStore(RecordingStoring &store)
        : m_store(store)
    {
    }

    bool failing = false;

    std::vector<Recording> all() const override { return m_store.all(); }
    std::vector<Recording> interrupted() const override { return m_store.interrupted(); }
    // While failing, returns false without calling the real store, so the stored visit stays as it
    // was.
    bool upsert(const Recording &recording) override { return !failing && m_store.upsert(recording); }
    std::vector<QUrl> strandedFiles() const override { return m_store.strandedFiles(); }
    Contents contents() const override { return m_store.contents(); }
    bool isDiscarded(const QUuid &id) const override { return m_store.isDiscarded(id); }

private:
    RecordingStoring &m_store;
};

// Members are initialised in declaration order: folder needs home, and the subscription is taken
// before the store exists, so reported sees every issue the store raises.
class RecoveryTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }

    // Defaults are no runner, a 60 s limit and the fixture's store, and passing on replaces the
    // store. The clock always returns the same instant, so every mix's name comes from that one
    // time, as the names checked below show.
    InterruptedVisitRecovery::Remix with(
        MixRunner *runner = nullptr, double timeout = 60.0, RecordingStoring *on = nullptr)
    {
        return { .store = on ? *on : store,
            .issues = issues,
            .directory = folder,
            .runner = runner,
            .timeout = timeout,
            .audit = nullptr,
            .clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(10, 15, 30)); } };
    }

    TemporaryDataHome home;
    QString folder = home.path(QStringLiteral("VelmoraCapture/Recordings"));
    IssueReporter issues;
    IssueReporter::Stream reported = issues.subscribe();
    RecordingStore store { folder, issues };
};

TEST_F(RecoveryTest, MarksWhatCannotBeMixedAndMixesTheRest)
{
    Recording unfinished = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    // Left capturing with the microphone's outcome missing: marked as closed before processing
    // finished.
    unfinished.state = Recording::State::capturing();
    unfinished.sources[1].outcome.reset();
    Recording silent = interruptedVisit(folder, QStringLiteral("20260304-091000"));
    // Every outcome at zero frames: marked as having no audio at all.
    for (SourceTrack &track : silent.sources)
        track.outcome->framesWritten = 0;
    const Recording intact = interruptedVisit(folder, QStringLiteral("20260304-092000"));
    Recording finished = interruptedVisit(folder, QStringLiteral("20260304-093000"));
    // Already needing attention, so firstPass neither changes nor counts it.
    finished.state = Recording::State::needsAttention(InterruptedVisitRecovery::noAudioReason);
    for (const Recording &recording : { unfinished, silent, intact, finished })
        store.upsert(recording);
    // Discards the issues raised while storing, so only the pass's own are checked.
    drain(reported);

    const auto pass = InterruptedVisitRecovery::firstPass(store, issues);

    EXPECT_EQ(pass.marked, 2);
    ASSERT_EQ(pass.queue.size(), 1u);
    EXPECT_EQ(pass.queue.front(), intact);
    EXPECT_EQ(storedCopy(store, unfinished.id)->state,
        Recording::State::needsAttention(QStringLiteral("the app closed before this visit finished processing")));
    EXPECT_EQ(storedCopy(store, silent.id)->state,
        Recording::State::needsAttention(QStringLiteral("no audio was captured at all")));
    EXPECT_EQ(storedCopy(store, finished.id), finished);
    // Both marked visits are told in one summary issue of count 2.
    const auto raised = drain(reported);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].severity, CaptureIssue::Severity::degraded);
    EXPECT_EQ(raised[0].code, CaptureIssue::Code::sourceProducedNothing);
    EXPECT_EQ(raised[0].message,
        "2 visits did not finish processing last time. The audio is still in the recordings folder.");
    EXPECT_EQ(raised[0].metadata, CaptureIssue::Metadata({ { QStringLiteral("count"), QStringLiteral("2") } }));
    EXPECT_EQ(InterruptedVisitRecovery::summaryMessage(1),
        "1 visit did not finish processing last time. The audio is still in the recordings folder.");

    // The remix names its mix from the fixed clock.
    runSync(InterruptedVisitRecovery::remix(pass.queue.front(), with()));

    const std::optional<Recording> mixed = storedCopy(store, intact.id);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->state, Recording::State::awaitingUpload());
    ASSERT_TRUE(mixed->mixed && mixed->quality);
    EXPECT_EQ(mixed->mixed->url.fileName(), "mac-20260304-101530.wav");
    EXPECT_NEAR(mixed->mixed->duration, 1.0, 0.01);
    EXPECT_TRUE(QFileInfo::exists(mixed->mixed->url.toLocalFile()));
    // A successful remix removes each of its source files.
    for (const SourceTrack &track : intact.sources)
        EXPECT_FALSE(QFileInfo::exists(track.url.toLocalFile())) << track.url.toString().toStdString();
    // The marked recordings keep every file.
    for (const Recording &recording : { unfinished, silent })
        for (const SourceTrack &track : recording.sources)
            EXPECT_TRUE(QFileInfo::exists(track.url.toLocalFile()));
    EXPECT_TRUE(drain(reported).empty());
    // Nothing is left in the staging folder.
    EXPECT_TRUE(home.mixingFiles().isEmpty());
}

TEST_F(RecoveryTest, EachClinicianIsToldOfTheirOwnVisitsThatDidNotFinish)
{
    // Two account hashes, spread with one visit of no account over four visits.
    const QString first = Recording::accountHash(QStringLiteral("clinician@example.test"));
    const QString second = Recording::accountHash(QStringLiteral("colleague@example.test"));
    const struct
    {
        const char *stamp;
        std::optional<QString> account;
    } visits[] = {
        { "20260304-090000", first },
        { "20260304-091000", second },
        { "20260304-092000", std::nullopt },
        { "20260304-093000", first },
    };
    for (const auto &visit : visits) {
        Recording unfinished = interruptedVisit(folder, QString::fromLatin1(visit.stamp));
        // A missing microphone outcome makes firstPass mark each visit, so all four are counted.
        unfinished.sources[1].outcome.reset();
        unfinished.account = visit.account;
        store.upsert(unfinished);
    }
    drain(reported);

    EXPECT_EQ(InterruptedVisitRecovery::firstPass(store, issues).marked, 4);

    // In the order each account's first visit was met; one of no account is everyone's, as before.
    const auto raised = drain(reported);
    // One issue per account in the order first met: the first hash with two visits, the second
    // with one, then the visit of no account.
    ASSERT_EQ(raised.size(), 3u);
    const std::pair<std::optional<QString>, int> told[] = { { first, 2 }, { second, 1 }, { std::nullopt, 1 } };
    for (std::size_t index = 0; index < raised.size(); ++index) {
        EXPECT_EQ(raised[index].account, told[index].first) << index;
        EXPECT_EQ(raised[index].message, InterruptedVisitRecovery::summaryMessage(told[index].second)) << index;
        EXPECT_EQ(raised[index].metadata.value(QStringLiteral("count")), QString::number(told[index].second)) << index;
    }
}

TEST_F(RecoveryTest, AMicrophoneSkippedByTheRemixKeepsItsFileWhileTheOtherGoes)
{
    Recording recording = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    // The microphone's outcome says it wrote audio, but its file holds none the mixer can read.
    writeFile(recording.sources[1].url.toLocalFile(), QByteArray());
    store.upsert(recording);
    drain(reported);

    runSync(InterruptedVisitRecovery::remix(recording, with()));

    const std::optional<Recording> remixed = storedCopy(store, recording.id);
    ASSERT_TRUE(remixed && remixed->quality);
    EXPECT_EQ(remixed->state, Recording::State::awaitingUpload());
    // Only the unreadable microphone is skipped, and the verdict is suspect, yet the visit still
    // awaits upload; the skipped file is kept while the system audio's goes.
    EXPECT_EQ(remixed->quality->skippedSources, std::vector { SourceKind::microphone });
    EXPECT_EQ(remixed->quality->verdict, CaptureQuality::Verdict::suspect);
    EXPECT_FALSE(QFileInfo::exists(recording.sources[0].url.toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(recording.sources[1].url.toLocalFile()));
}

TEST_F(RecoveryTest, AVisitOnARoomyDiskIsMixedAgainWhileTheHomeDiskIsFull)
{
    const QString roomy = home.path(QStringLiteral("big-disk"));
    ASSERT_TRUE(QDir().mkpath(roomy));
    // Where FullHomeDisk cannot be set up, the test is skipped with its reason.
    const FullHomeDisk disk(roomy);
    if (!disk.isValid())
        GTEST_SKIP() << FullHomeDisk::unavailable;
    const QString recordings = StorageLocations::recordingsFolderURL();
    // The store, the visit and the remix's directory are all the recordings folder.
    RecordingStore onRoomyDisk { recordings, issues };
    const Recording recording = interruptedVisit(recordings, QStringLiteral("20260304-090000"));
    ASSERT_TRUE(onRoomyDisk.upsert(recording));
    drain(reported);

    InterruptedVisitRecovery::Remix remix = with(nullptr, 60.0, &onRoomyDisk);
    remix.directory = recordings;
    runSync(InterruptedVisitRecovery::remix(recording, remix));

    const std::optional<Recording> remixed = storedCopy(onRoomyDisk, recording.id);
    ASSERT_TRUE(remixed);
    EXPECT_EQ(remixed->state, Recording::State::awaitingUpload());
    EXPECT_TRUE(drain(reported).empty());
    ASSERT_TRUE(remixed->mixed);
    // A one-second visit mixes to 16000 samples.
    EXPECT_EQ(readSamples(remixed->mixed->url.toLocalFile()).size(), 16000u);
    for (const SourceTrack &track : recording.sources)
        EXPECT_FALSE(QFileInfo::exists(track.url.toLocalFile())) << track.url.toString().toStdString();
}

TEST_F(RecoveryTest, NothingInterruptedChangesNothing)
{
    // A finished visit awaiting upload with its files present: nothing for recovery to do.
    const Recording waiting = finishedVisit(folder, QStringLiteral("20260304-080000"));
    touchAll(waiting);
    store.upsert(waiting);
    drain(reported);
    // A snapshot of the index, to show the pass does not rewrite it.
    const QByteArray before = readFile(folder + QStringLiteral("/recordings.json"));

    const auto pass = InterruptedVisitRecovery::firstPass(store, issues);

    EXPECT_EQ(pass.marked, 0);
    EXPECT_TRUE(pass.queue.empty());
    EXPECT_TRUE(drain(reported).empty());
    EXPECT_EQ(readFile(folder + QStringLiteral("/recordings.json")), before);
}

TEST_F(RecoveryTest, AudioFilesGoneIsMarkedWithoutAMix)
{
    Recording recording = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    // The microphone wrote nothing and its empty file is still there; the system audio's file is gone.
    recording.sources[1].outcome->framesWritten = 0;
    store.upsert(recording);
    ASSERT_TRUE(QFile::remove(recording.sources[0].url.toLocalFile()));

    const auto pass = InterruptedVisitRecovery::firstPass(store, issues);

    EXPECT_TRUE(pass.queue.empty());
    EXPECT_EQ(storedCopy(store, recording.id)->state,
        Recording::State::needsAttention(QStringLiteral("the recorded audio could not be combined into one file")));
    EXPECT_TRUE(QFileInfo::exists(recording.sources[1].url.toLocalFile()));
}

TEST_F(RecoveryTest, ARecordingDeletedDuringItsRemixStaysDeleted)
{
    // The runner mixes, sets mixed, then blocks until the promise is fulfilled, holding the remix
    // after its mix is staged.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<bool> mixed { false };
    MixRunner runner([&](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
        AudioMixer::StagedMix staged = AudioMixer::mix(tracks, destination);
        mixed = true;
        released.wait();
        return staged;
    });
    const Recording recording = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    store.upsert(recording);
    drain(reported);

    bool done = false;
    // Named, so that the captures outlive the coroutine.
    const auto remixAndNote = [&]() -> QCoro::Task<> {
        QCoro::Task<> remixing = InterruptedVisitRecovery::remix(recording, with(&runner));
        co_await std::move(remixing);
        done = true;
    };
    auto remixing = remixAndNote();
    // The staged file sits in the mixing folder while the recording is discarded.
    ASSERT_TRUE(waitUntil([&] { return mixed.load(); }, std::chrono::seconds(30)));
    ASSERT_EQ(home.mixingFiles().size(), 1);
    store.discard(recording);
    // Releasing lets the remix finish against a store that no longer holds the recording.
    release->set_value();
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(30)));

    // The remix must not bring it back: it is absent from the store and from the index under its
    // uppercase id without braces, and neither a staged nor a final mix file remains.
    EXPECT_FALSE(storedCopy(store, recording.id));
    EXPECT_FALSE(readFile(folder + QStringLiteral("/recordings.json"))
                     .contains(recording.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    EXPECT_TRUE(home.mixingFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/mac-20260304-101530.wav")));
    EXPECT_TRUE(drain(reported).empty());
}

TEST_F(RecoveryTest, ARemixTheStoreCannotSaveKeepsTheSourcesForTheNextLaunch)
{
    const Recording recording = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    store.upsert(recording);
    drain(reported);
    // Hidden files are listed too, so a leftover temporary index file would also show.
    const QStringList filesBefore = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Every save through the wrapper fails, so the remix cannot store its result.
    SaveFailingStore failing(store);
    failing.failing = true;

    runSync(InterruptedVisitRecovery::remix(recording, with(nullptr, 60.0, &failing)));

    // The failed save leaves the stored visit and the folder exactly as before: no mix is kept and
    // the sources stay.
    EXPECT_EQ(storedCopy(store, recording.id), recording);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), filesBefore);
    EXPECT_TRUE(home.mixingFiles().isEmpty());
    const auto raised = drain(reported);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(raised[0].code, CaptureIssue::Code::visitStoreFailed);
    // The failure is reported once, as a failed visitStoreFailed issue naming the visit.
    EXPECT_TRUE(raised[0].metadata.contains(QStringLiteral("visit")));

    // The next launch finds it interrupted as before and, with a store that saves, mixes it.
    failing.failing = false;
    // A later pass over the same store queues the visit again.
    const auto pass = InterruptedVisitRecovery::firstPass(failing, issues);
    ASSERT_EQ(pass.queue.size(), 1u);
    runSync(InterruptedVisitRecovery::remix(pass.queue.front(), with(nullptr, 60.0, &failing)));
    const std::optional<Recording> mixed = storedCopy(store, recording.id);
    ASSERT_TRUE(mixed && mixed->mixed);
    EXPECT_EQ(mixed->state, Recording::State::awaitingUpload());
    EXPECT_TRUE(QFileInfo::exists(mixed->mixed->url.toLocalFile()));
    for (const SourceTrack &track : recording.sources)
        EXPECT_FALSE(QFileInfo::exists(track.url.toLocalFile()));
}

TEST_F(RecoveryTest, ARemixOverItsLimitIsMarkedAndTheNextIsStillMixed)
{
    const Recording slow = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    const Recording next = interruptedVisit(folder, QStringLiteral("20260304-091000"));
    const QUrl slowSource = slow.sources.front().url;
    // The slow mix ends only once its re-mix has given up on it: over the limit whatever the load.
    std::atomic<bool> givenUp { false };
    // Holds only the slow visit's mix, polling every 5 ms until the test has seen the remix give
    // up.
    MixRunner runner([slowSource, &givenUp](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
        if (tracks.front().url == slowSource)
            while (!givenUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return AudioMixer::mix(tracks, destination);
    });
    store.upsert(slow);
    store.upsert(next);
    drain(reported);

    // With a 0.1 s limit, this remix returns having marked the visit while the runner still spins.
    runSync(InterruptedVisitRecovery::remix(slow, with(&runner, 0.1)));
    // Lets the abandoned mix end in the background before the next remix.
    givenUp = true;
    runSync(InterruptedVisitRecovery::remix(next, with(&runner, 30.0)));

    EXPECT_EQ(storedCopy(store, slow.id)->state,
        Recording::State::needsAttention(QStringLiteral("the recorded audio could not be combined into one file")));
    EXPECT_FALSE(storedCopy(store, slow.id)->mixed);
    for (const SourceTrack &track : slow.sources)
        EXPECT_TRUE(QFileInfo::exists(track.url.toLocalFile()));
    const auto raised = drain(reported);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(raised[0].code, CaptureIssue::Code::mixFailed);
    EXPECT_EQ(raised[0].message, "A visit interrupted last time could not be re-processed. The raw files were kept.");
    EXPECT_EQ(raised[0].metadata.value(QStringLiteral("recovered")), "true");
    // The error metadata is the text of a timeout error for the same 0.1 s limit.
    EXPECT_EQ(raised[0].metadata.value(QStringLiteral("error")), QString::fromUtf8(TimeoutError(0.1).what()));
    // Whole after the reporter's scrubbing, so that the issue names its visit.
    EXPECT_EQ(raised[0].metadata.value(QStringLiteral("visit")), slow.id.toString(QUuid::WithoutBraces).toUpper());

    const std::optional<Recording> nextStored = storedCopy(store, next.id);
    ASSERT_TRUE(nextStored);
    EXPECT_EQ(nextStored->state, Recording::State::awaitingUpload());
    // The abandoned mix's staged file is gone only once its work ends, which can come after the
    // last remix, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return home.mixingFiles().isEmpty(); }, std::chrono::seconds(10)));
}

TEST_F(RecoveryTest, RemixesInTheSameSecondNeverShareOrReplaceAFile)
{
    // Another recording already names the file the re-mixes would take first.
    Recording other = finishedVisit(folder, QStringLiteral("20260304-101530"));
    touchAll(other);
    store.upsert(other);
    // A snapshot of the other recording's mix, to show it is never replaced.
    const QByteArray otherMix = readFile(other.mixed->url.toLocalFile());
    const Recording first = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    const Recording second = interruptedVisit(folder, QStringLiteral("20260304-091000"));
    store.upsert(first);
    store.upsert(second);

    int done = 0;
    // Takes the recording by value, so the coroutine holds its own copy for the whole remix.
    auto one = [&](Recording recording) -> QCoro::Task<> {
        QCoro::Task<> remixing = InterruptedVisitRecovery::remix(recording, with());
        co_await std::move(remixing);
        ++done;
    };
    // Both remixes start before either finishes, so they take their names from the same clock
    // second.
    auto a = one(first);
    auto b = one(second);
    ASSERT_TRUE(waitUntil([&] { return done == 2; }, std::chrono::seconds(60)));

    const QUrl firstMix = storedCopy(store, first.id)->mixed->url;
    const QUrl secondMix = storedCopy(store, second.id)->mixed->url;
    EXPECT_NE(firstMix, secondMix);
    EXPECT_NE(firstMix, other.mixed->url);
    EXPECT_NE(secondMix, other.mixed->url);
    EXPECT_TRUE(QFileInfo::exists(firstMix.toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(secondMix.toLocalFile()));
    EXPECT_EQ(readFile(other.mixed->url.toLocalFile()), otherMix);
    // The name already taken gets suffixes in start order: -2 for the first remix, -3 for the
    // second.
    EXPECT_EQ(QStringList({ firstMix.fileName(), secondMix.fileName() }),
        QStringList({ QStringLiteral("mac-20260304-101530-2.wav"), QStringLiteral("mac-20260304-101530-3.wav") }));
}

} // namespace
} // namespace velmora::test
