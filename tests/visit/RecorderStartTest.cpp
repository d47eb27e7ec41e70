/*
 * Tests Recorder's start, stop, pause, resume, level and wake handling with FakeSource objects
 * that add their calls to one shared log and touch no audio device. SetUp builds the shared
 * pieces: a temporary data home, the recordings folder, an issue reporter, the device and sleep
 * monitors, and a store. makeRecorder then builds a fresh Recorder over two given sources, so a
 * loop can run one case after another. Each test drives the QCoro start and stop tasks to the end
 * with runSync. It then compares the log's calls, the recorder's state, the store's records and
 * the files in the folder with what it expects.
 */
#include "VelmoraCaptureCore/recorder/Recorder.h"

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"

#include "VisitFixtures.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmora;
using namespace velmora::test;

namespace {

/// A recorder over sources without devices, so that the order of the calls it makes can be read.
class RecorderStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        // Created before the recordings folder is looked up, so that lookup happens with the
        // temporary home already in place.
        home = std::make_unique<TemporaryDataHome>();
        folder = StorageLocations::recordingsFolderURL();
        issues = std::make_shared<IssueReporter>();
        deviceMonitor = std::make_unique<AudioDeviceMonitor>(issues);
        sleepMonitor = std::make_unique<SleepMonitor>();
        store = std::make_unique<RecordingStore>(folder, *issues);
    }

    // Replaces any earlier recorder, destroying it, so the returned reference stays valid only
    // until the next call. The system audio source goes first in Sources, which is why its calls
    // come first in the log.
    Recorder &makeRecorder(std::shared_ptr<FakeSource> tap, std::shared_ptr<FakeSource> mic)
    {
        recorder = std::make_unique<Recorder>(Recorder::Sources { std::move(tap), std::move(mic) }, *deviceMonitor,
            *sleepMonitor, *store, *issues, folder);
        return *recorder;
    }

    std::unique_ptr<TemporaryDataHome> home;
    QString folder;
    std::shared_ptr<IssueReporter> issues;
    std::unique_ptr<AudioDeviceMonitor> deviceMonitor;
    std::unique_ptr<SleepMonitor> sleepMonitor;
    std::unique_ptr<RecordingStore> store;
    // Both fake sources write to this one log, so their calls interleave in the order they were
    // made; a test clears it before the calls it checks.
    std::shared_ptr<FakeSource::Log> log = std::make_shared<FakeSource::Log>();
    std::unique_ptr<Recorder> recorder;
};

} // namespace

// Each case makes one source refuse to start. The first source is started first, and a refusal
// from either one ends with both being stopped. When system audio fails, the microphone is never
// started but is still stopped.
TEST_F(RecorderStartTest, ASourceThatFailsToStartStopsEverySourceAndLeavesTheRecorderIdle)
{
    // calls is the exact expected log, files lists the kinds whose source file must remain, and
    // error is the text of the runtime_error the start must throw.
    struct Case
    {
        const char *name;
        bool tapFails;
        bool micFails;
        QStringList calls;
        QStringList files;
        std::string error;
    };
    const Case cases[] = {
        { "system audio fails", true, false, { "systemAudio.start", "systemAudio.stop", "microphone.stop" }, {},
            "systemAudio refused to start" },
        { "microphone fails", false, true,
            { "systemAudio.start", "microphone.start", "systemAudio.stop", "microphone.stop" }, { "systemAudio" },
            "microphone refused to start" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log and deleting the folder makes each case start bare, so the stat below
        // sees only a folder this start created.
        log->calls.clear();
        QDir(folder).removeRecursively();
        Recorder &recorder = makeRecorder(std::make_shared<FakeSource>(SourceKind::systemAudio, log, c.tapFails),
            std::make_shared<FakeSource>(SourceKind::microphone, log, c.micFails));

        // The stop is asked for before the start has been driven, so it lands while the start is
        // still in flight; it is expected to yield no recording.
        QCoro::Task<void> starting = recorder.start(CaptureMode::visit);
        QCoro::Task<std::optional<Recording>> stopping = recorder.stop();
        try {
            runSync(std::move(starting));
            // ADD_FAILURE records the missing throw without ending the loop, so the other case
            // still runs.
            ADD_FAILURE() << "the start did not throw";
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(error.what(), c.error);
        }
        EXPECT_FALSE(runSync(std::move(stopping))) << "nothing was started to stop";
        EXPECT_EQ(log->taken(), c.calls);
        EXPECT_TRUE(recorder.state().is(Recorder::State::Case::idle));
        EXPECT_FALSE(recorder.isStarting());
        EXPECT_TRUE(store->all().empty());

        // Zero-initialised so the struct holds no leftover values if stat fails.
        struct stat status
        {
        };
        // The message states the rule being checked: the folder exists even when the very first
        // source fails, because it is made before any source starts.
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0) << "created before any source";
        // Only the permission bits are kept: 0777 masks out the file type, and the folder must be
        // owner-only, 0700.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        QStringList kinds;
        // The fourth '-' field, cut at the '.', is the source kind. For example, "mac-<8
        // digits>-<6 digits>-systemAudio.wav" gives sections mac, the digits, the digits, then
        // "systemAudio.wav", which ends as "systemAudio".
        for (const QString &name : filesIn(folder))
            kinds << name.section(u'-', 3, 3).section(u'.', 0, 0);
        EXPECT_EQ(kinds, c.files) << "a started source's file stays";
    }
}

// A stranded-audio scan run in the middle of a start must not take the capture's own files for
// leftovers, and after the stop the record names them.
TEST_F(RecorderStartTest, TheCapturesFilesAreNeverTakenForStrandedOnesWhileItStarts)
{
    StrandedAudioAudit audit(*store, *issues, folder);
    auto tap = std::make_shared<FakeSource>(SourceKind::systemAudio, log);
    auto mic = std::make_shared<FakeSource>(SourceKind::microphone, log);
    Recorder &recorder = makeRecorder(tap, mic);
    recorder.setStrandedAudioAudit(&audit);
    // The recorder reads the account through this callback; the lambda captures by reference, so
    // it must not outlive this test body.
    const QString account = Recording::accountHash(QStringLiteral("clinician@example.com"));
    recorder.setAccountHashSource([&] { return account; });

    // Scan on the GUI thread while the microphone starts, after the system audio file exists and before
    // the record names it.
    QList<StrandedRecording> seenDuringStart { StrandedRecording {} };
    // seenDuringStart is seeded with one entry, so an empty list at the end shows that the scan
    // ran and found nothing, rather than never running.
    mic->onStart = [&] {
        // BlockingQueuedConnection runs the scan on the audit's thread and holds the microphone's
        // start until it returns. This places the scan inside the start window, after system audio
        // has started.
        QMetaObject::invokeMethod(
            &audit,
            [&] {
                audit.scan();
                seenDuringStart = audit.stranded();
            },
            Qt::BlockingQueuedConnection);
    };
    runSync(recorder.start(CaptureMode::visit));
    EXPECT_TRUE(seenDuringStart.isEmpty());
    EXPECT_EQ(recorder.state().recording()->account, account) << "recorded under the signed-in account";
    EXPECT_EQ(tap->startedFor, account) << "what the sources tell of it is the account's too";
    EXPECT_EQ(mic->startedFor, account);
    EXPECT_EQ(filesIn(folder).size(), 3) << "two sources and the index";

    const std::optional<Recording> stopped = runSync(recorder.stop());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->state, Recording::State::needsAttention(Recorder::noAudioReason))
        << "the stand-in files hold no audio";
    audit.scan();
    EXPECT_TRUE(audit.stranded().isEmpty()) << "the record names them";
    // Started in turn; stopped together, so that both sides end at the press.
    QStringList taken = log->taken();
    ASSERT_EQ(taken.size(), 4);
    EXPECT_EQ(taken.mid(0, 2), (QStringList { "systemAudio.start", "microphone.start" }));
    taken = taken.mid(2);
    // Sorting drops the stop order, which is not fixed; sorted, microphone.stop comes before
    // systemAudio.stop.
    taken.sort();
    EXPECT_EQ(taken, (QStringList { "microphone.stop", "systemAudio.stop" }));
}

// A visit drives both sources and a dictation only the microphone. Second pauses and resumes are
// ignored, and once stopped the recorder ignores wakes and pauses.
TEST_F(RecorderStartTest, PauseResumeAndLevelsDriveOnlyTheSourcesOfTheMode)
{
    struct Case
    {
        CaptureMode mode;
        QStringList calls;
        QList<SourceKind> levels;
    };
    const Case cases[] = {
        { CaptureMode::visit, { "systemAudio.pause", "microphone.pause", "systemAudio.resume", "microphone.resume" },
            { SourceKind::systemAudio, SourceKind::microphone } },
        { CaptureMode::dictation, { "microphone.pause", "microphone.resume" }, { SourceKind::microphone } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toString(c.mode).toStdString());
        // The log is not cleared here, so the start calls stay in it until the clear before the
        // pause.
        Recorder &recorder = makeRecorder(std::make_shared<FakeSource>(SourceKind::systemAudio, log),
            std::make_shared<FakeSource>(SourceKind::microphone, log));
        int levelChanges = 0;
        QObject::connect(&recorder, &Recorder::levelsChanged, [&] { ++levelChanges; });
        runSync(recorder.start(c.mode));

        // The first refresh writes one level per source of the mode and emits levelsChanged once
        // per entry. The second refresh reads the same values from the fakes and emits nothing, so
        // the count stays at 1 for dictation or 2 for a visit.
        recorder.refreshLevels();
        EXPECT_EQ(recorder.levels().keys(), c.levels);
        EXPECT_EQ(levelChanges, int(c.levels.size())) << "one change per entry written";
        recorder.refreshLevels();
        EXPECT_EQ(levelChanges, int(c.levels.size())) << "the same readings tell nobody";

        log->calls.clear();
        // The pause is called twice; the expected log holds one pause per source, so the second
        // call reaches no source.
        recorder.pause();
        recorder.pause();
        // Levels are cleared on pause, and a refresh while paused leaves them empty.
        EXPECT_TRUE(recorder.levels().isEmpty());
        recorder.refreshLevels();
        EXPECT_TRUE(recorder.levels().isEmpty());
        recorder.resume();
        recorder.resume();
        EXPECT_EQ(log->taken(), c.calls);
        // Two pauses and two resumes leave a pause ledger with a count of 1.
        ASSERT_TRUE(recorder.state().recording()->pauses);
        EXPECT_EQ(recorder.state().recording()->pauses->count, 1);

        // A wake of a negative length is a sleep of none; a wake while mixing or idle changes nothing.
        recorder.handleWake(-5.0);
        // A wake of -5.0 seconds is booked as one sleep of 0.0 seconds.
        EXPECT_EQ(recorder.state().recording()->slept, (SleepLedger { 0.0, 1 }));
        ASSERT_TRUE(runSync(recorder.stop()));
        const std::vector<Recording> saved = store->all();
        // After the stop the recorder is idle, so this wake and pause must leave the saved records
        // exactly as they were.
        recorder.handleWake(30.0);
        recorder.pause();
        EXPECT_EQ(store->all(), saved);
        EXPECT_TRUE(recorder.state().is(Recorder::State::Case::idle));
    }
}
