/*
 * Runs Recorder end to end on the test audio server through one shared PulseConnection, with tones
 * played on named devices, on the private system bus with fake logind peers, and with crash
 * reporting breadcrumbs. SetUp subscribes an issue stream before any recorder exists, so every
 * issue raised is kept until takeIssues drains it. It also gives the sleep monitor a clock that
 * reads the fixture's sleepClock field, so setSleepClock decides the booked sleep lengths. Tests
 * start a capture, let real time pass with spin or waitUntil, and stop it. They then check the
 * returned Recording, the store, the files left in the folder, the issues raised and the mixed
 * WAV's sample rate, length and content.
 */
#include "VelmoraCaptureCore/recorder/Recorder.h"

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/capture/MicRecorder.h"
#include "VelmoraCaptureCore/capture/MixRunner.h"
#include "VelmoraCaptureCore/capture/SystemAudioTap.h"
#include "VelmoraCaptureCore/recorder/RecordingFileNames.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include "Platform/CrashReportingClient.h"

#include "VisitFixtures.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Device names that Tone plays into: micFeed is heard by the microphone side and speakers by the
// system audio side.
const QString micFeed = QStringLiteral("mic-feed");
const QString speakers = QStringLiteral("speakers");

/// A recorder on the test audio server's devices, the private system bus and a recordings folder of its
/// own. The sleep monitor's clock is the test's.
class RecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        m_home = std::make_unique<TemporaryDataHome>();
        folder = StorageLocations::recordingsFolderURL();
        issues = std::make_shared<IssueReporter>();
        stream = std::make_unique<IssueReporter::Stream>(issues->subscribe());
        connection = std::make_shared<PulseConnection>();
        tap = std::make_shared<SystemAudioTap>(issues, connection);
        mic = std::make_shared<MicRecorder>(issues, connection);
        deviceMonitor = std::make_unique<AudioDeviceMonitor>(issues, connection);
        // The clock lambda reads sleepClock through this on each call, so a later setSleepClock
        // changes what the monitor sees.
        sleepMonitor = std::make_unique<SleepMonitor>(QDBusConnection::systemBus(), [this] { return sleepClock; });
        store = std::make_unique<RecordingStore>(folder, *issues);
    }

    void TearDown() override
    {
        // The recorder is destroyed first and the crash reporting client, which some tests start,
        // is shut down after it.
        recorder.reset();
        CrashReportingClient::shutdown();
    }

    // Tests pass options positionally as a mix runner pointer, a mix time limit in seconds and a
    // clock function, or nullptr or {} for the parts they leave alone. Each call replaces, and so
    // destroys, any earlier recorder.
    Recorder &makeRecorder(Recorder::Options options = {})
    {
        recorder = std::make_unique<Recorder>(
            Recorder::Sources { tap, mic }, *deviceMonitor, *sleepMonitor, *store, *issues, folder, std::move(options));
        return *recorder;
    }

    // When no recording is running, EXPECT_TRUE records a failure and an empty static Recording is
    // returned, so the caller's checks go on without dereferencing null.
    const Recording &running() const
    {
        static const Recording none;
        const Recording *recording = recorder->state().recording();
        EXPECT_TRUE(recording);
        return recording ? *recording : none;
    }

    QString path(const QUrl &url) const { return url.toLocalFile(); }
    bool exists(const QUrl &url) const { return QFileInfo::exists(url.toLocalFile()); }

    // Sets the clock to the given seconds after the epoch. For example, 1000.0 then 1090.0 around
    // a sleep and a wake makes the monitor see 90 seconds asleep.
    void setSleepClock(double seconds)
    {
        sleepClock = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
    }

    void startCrashReporting()
    {
        CrashReportingClient::Options options;
        // An address nothing answers on: breadcrumbs are kept, sending fails quietly.
        options.dsn = QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:1/42");
        options.enableLogs = true;
        CrashReportingClient::start(options, m_home->path() + QStringLiteral("/CrashReports"));
        // An ASSERT in a void helper ends only this helper; the calling test goes on.
        ASSERT_TRUE(CrashReportingClient::current()->isEnabled());
    }

    // Keeps only the breadcrumbs whose message matches exactly, in the client's order.
    QList<CrashReport::Breadcrumb> breadcrumbs(const QString &message) const
    {
        QList<CrashReport::Breadcrumb> found;
        for (const auto &crumb : CrashReportingClient::current()->breadcrumbs())
            if (crumb.message == message)
                found << crumb;
        return found;
    }

    std::unique_ptr<TemporaryDataHome> m_home;
    QString folder;
    std::shared_ptr<IssueReporter> issues;
    std::unique_ptr<IssueReporter::Stream> stream;
    std::shared_ptr<PulseConnection> connection;
    std::shared_ptr<SystemAudioTap> tap;
    std::shared_ptr<MicRecorder> mic;
    std::unique_ptr<AudioDeviceMonitor> deviceMonitor;
    std::chrono::system_clock::time_point sleepClock;
    std::unique_ptr<SleepMonitor> sleepMonitor;
    std::unique_ptr<RecordingStore> store;
    std::unique_ptr<Recorder> recorder;
};

} // namespace

TEST_F(RecorderTest, AVisitRecordsBothDevicesThenMixesToOneFileAndAwaitsUpload)
{
    // Different frequencies on the two devices, so each side's tone can be told apart in the
    // levels and in the mix.
    Tone voice(micFeed, 440.0, 10.0);
    Tone patient(speakers, 1000.0, 10.0);
    Recorder &recorder = makeRecorder();
    int stateChanges = 0;
    QObject::connect(&recorder, &Recorder::stateChanged, [&] { ++stateChanges; });

    runSync(recorder.start(CaptureMode::visit));
    ASSERT_TRUE(recorder.state().is(Recorder::State::Case::capturing));
    EXPECT_FALSE(recorder.isStarting());
    const Recording started = running();
    ASSERT_EQ(started.sources.size(), 2u);
    EXPECT_EQ(started.sources[0].kind, SourceKind::systemAudio);
    EXPECT_EQ(started.sources[1].kind, SourceKind::microphone);
    // Skips the "mac-" prefix and takes the 15 characters of the stamp: 8 digits, a dash and 6
    // digits. Each source file must then be "mac-<stamp>-<kind>.wav".
    const QString stamp = QFileInfo(path(started.sources[0].url)).fileName().mid(4, 15);
    for (const SourceTrack &track : started.sources) {
        EXPECT_EQ(
            QFileInfo(path(track.url)).fileName(), QStringLiteral("mac-%1-%2.wav").arg(stamp, toString(track.kind)));
        EXPECT_TRUE(exists(track.url)) << "the file is there while capturing";
        // A track has no outcome until its source has been stopped.
        EXPECT_FALSE(track.outcome);
    }
    EXPECT_EQ(started.state, Recording::State::capturing());
    EXPECT_EQ(started.startMode, CaptureMode::visit);
    EXPECT_FALSE(started.account) << "no account source given";
    EXPECT_EQ(store->all(), std::vector { started }) << "saved capturing";

    // Both devices carry their tones into the live levels.
    ASSERT_TRUE(waitUntil(
        [&] {
            recorder.refreshLevels();
            return recorder.levels().value(SourceKind::systemAudio) > 0.1f
                && recorder.levels().value(SourceKind::microphone) > 0.1f;
        },
        5s));
    EXPECT_EQ(recorder.state(), Recorder::State::capturing(started)) << "levels do not touch the record";
    // Three more seconds of capture, so the mix's length lands between the 3 and 6 seconds checked
    // below.
    spin(3s);

    const std::optional<Recording> stopped = runSync(recorder.stop());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->state, Recording::State::awaitingUpload());
    EXPECT_TRUE(recorder.state().is(Recorder::State::Case::idle));
    EXPECT_TRUE(recorder.levels().isEmpty());
    // One state change each for capturing, mixing and back to idle.
    EXPECT_EQ(stateChanges, 3) << "capturing, mixing, idle";
    ASSERT_TRUE(stopped->endedAt);
    for (const SourceTrack &track : stopped->sources) {
        ASSERT_TRUE(track.outcome) << toString(track.kind).toStdString();
        EXPECT_GT(track.outcome->framesWritten, 0);
        EXPECT_FALSE(exists(track.url)) << "deleted after a good mix";
    }

    ASSERT_TRUE(stopped->mixed);
    const MixResult &mix = *stopped->mixed;
    EXPECT_EQ(mix.contributed, (std::vector { SourceKind::systemAudio, SourceKind::microphone }));
    EXPECT_TRUE(mix.skipped.empty());
    EXPECT_EQ(QFileInfo(path(mix.url)).path(), folder);
    EXPECT_TRUE(QFileInfo(path(mix.url)).fileName().startsWith(u"mac-"));
    const auto wav = readWav(path(mix.url));
    ASSERT_TRUE(wav);
    // Whatever the devices' formats, the mix is 16 kHz mono.
    EXPECT_EQ(wav->info.samplerate, 16000);
    EXPECT_EQ(wav->info.channels, 1);
    EXPECT_GT(wav->seconds(), 3.0);
    EXPECT_LT(wav->seconds(), 6.0);
    // The RMS is measured from second 1 to second 3, after the start and well inside the capture.
    EXPECT_GT(wav->rms(1.0, 3.0), 0.2) << "both tones are in the mix";

    ASSERT_TRUE(stopped->quality);
    EXPECT_EQ(stopped->quality->verdict, CaptureQuality::Verdict::clean)
        << stopped->quality->reasons.join(u';').toStdString();
    // After a good mix only the mixed file and the index remain in the folder.
    EXPECT_EQ(
        filesIn(folder), (QStringList { QFileInfo(path(mix.url)).fileName(), QStringLiteral("recordings.json") }));
    EXPECT_EQ(store->all(), std::vector { *stopped }) << "the record returned is the one last saved";
    EXPECT_TRUE(withCode(takeIssues(*stream), CaptureIssue::Code::mixFailed).empty());

    EXPECT_FALSE(runSync(recorder.stop())) << "nothing left to stop";
}

TEST_F(RecorderTest, ADictationRecordsTheMicrophoneAlone)
{
    Tone voice(micFeed, 440.0, 8.0);
    Recorder &recorder = makeRecorder();
    runSync(recorder.start(CaptureMode::dictation));
    const Recording started = running();
    ASSERT_EQ(started.sources.size(), 1u);
    EXPECT_EQ(started.sources[0].kind, SourceKind::microphone);
    EXPECT_EQ(started.startMode, CaptureMode::dictation);
    // No system audio file is ever made for a dictation.
    EXPECT_EQ(filesIn(folder).filter(u"systemAudio"), QStringList {});
    ASSERT_TRUE(waitUntil(
        [&] {
            recorder.refreshLevels();
            return recorder.levels().value(SourceKind::microphone) > 0.1f;
        },
        5s));
    EXPECT_EQ(recorder.levels().keys(), QList { SourceKind::microphone });
    spin(2s);

    const std::optional<Recording> stopped = runSync(recorder.stop());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->state, Recording::State::awaitingUpload());
    ASSERT_TRUE(stopped->mixed);
    EXPECT_EQ(stopped->mixed->contributed, std::vector { SourceKind::microphone });
    EXPECT_EQ(filesIn(folder).size(), 2) << "the mixed file and the index";
}

TEST_F(RecorderTest, PauseAndResumeDriveBothSourcesAndTheLedger)
{
    Tone voice(micFeed, 440.0, 10.0);
    Tone patient(speakers, 1000.0, 10.0);
    Recorder &recorder = makeRecorder();
    // Pause and resume while idle are ignored.
    recorder.pause();
    recorder.resume();
    EXPECT_TRUE(recorder.state().is(Recorder::State::Case::idle)) << "nothing to pause while idle";

    runSync(recorder.start(CaptureMode::visit));
    ASSERT_TRUE(waitUntil(
        [&] {
            recorder.refreshLevels();
            return recorder.levels().size() == 2;
        },
        5s));
    spin(500ms);

    // A pause clears the levels and saves the paused record to the store at once.
    recorder.pause();
    const Recording paused = running();
    EXPECT_TRUE(paused.isPaused());
    ASSERT_TRUE(paused.pauses);
    EXPECT_EQ(paused.pauses->count, 1);
    EXPECT_TRUE(recorder.levels().isEmpty());
    EXPECT_EQ(store->all(), std::vector { paused });

    recorder.pause();
    recorder.refreshLevels();
    EXPECT_EQ(running(), paused) << "a second pause changes nothing";
    EXPECT_TRUE(recorder.levels().isEmpty()) << "no levels while paused";
    spin(1s);

    recorder.resume();
    const Recording resumed = running();
    EXPECT_FALSE(resumed.isPaused());
    EXPECT_EQ(resumed.pauses->count, 1);
    // The one second spun while paused, with slack for timing: more than 0.9 and under 1.6
    // seconds.
    EXPECT_GT(resumed.pauses->closedSeconds, 0.9);
    EXPECT_LT(resumed.pauses->closedSeconds, 1.6);
    EXPECT_EQ(store->all(), std::vector { resumed });
    recorder.resume();
    EXPECT_EQ(running(), resumed) << "resume while not paused changes nothing";
    EXPECT_TRUE(waitUntil(
        [&] {
            recorder.refreshLevels();
            return recorder.levels().size() == 2;
        },
        5s));
    spin(1s);

    const std::optional<Recording> stopped = runSync(recorder.stop());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->pauses, resumed.pauses);
    for (const SourceTrack &track : stopped->sources) {
        ASSERT_TRUE(track.outcome && track.outcome->paused) << toString(track.kind).toStdString();
        // Each source's own paused time must be within 0.3 seconds of the recorder's pause ledger.
        EXPECT_NEAR(*track.outcome->paused, resumed.pauses->closedSeconds, 0.3) << toString(track.kind).toStdString();
    }
    EXPECT_EQ(stopped->state, Recording::State::awaitingUpload());
}

TEST_F(RecorderTest, AStopWhilePausedClosesThePauseAtTheEnd)
{
    Recorder &recorder = makeRecorder();
    runSync(recorder.start(CaptureMode::visit));
    spin(300ms);
    recorder.pause();
    spin(700ms);
    const std::optional<Recording> stopped = runSync(recorder.stop());
    ASSERT_TRUE(stopped && stopped->pauses);
    EXPECT_FALSE(stopped->isPaused());
    // The pause held open at the stop is closed. It lasts at least about the 700 ms spun, and less
    // than the whole capture.
    EXPECT_GT(stopped->pauses->closedSeconds, 0.6);
    EXPECT_LT(stopped->pauses->closedSeconds, stopped->endedAt->secondsSince(stopped->startedAt));
}

// Sleep and wake signals count only from the connection that owns logind's name. Each sleep is
// booked into the record and the store, but a notice is raised only for a long sleep while not
// paused.
TEST_F(RecorderTest, ASleepFromLogindIsBookedAndNoticedWhileSignalsFromOthersAreIgnored)
{
    FakeLogind logind;
    FakeLogind impostor(FakeLogind::Role::impostor);
    SleepSignalSpy spy;
    ASSERT_FALSE(logind.uniqueName().isEmpty());
    ASSERT_FALSE(impostor.uniqueName().isEmpty());
    Recorder &recorder = makeRecorder();
    runSync(recorder.start(CaptureMode::visit));
    // The monitor must have settled on logind's unique name before any signal is sent, or a real
    // signal could be dropped too.
    ASSERT_TRUE(waitUntil([&] { return sleepMonitor->trustedSender() == logind.uniqueName(); }));
    // Drains the issues raised while starting, so the checks below see only sleep issues.
    takeIssues(*stream);

    const auto sleeps = [&] { return running().slept ? running().slept->count : 0; };

    // Signals from a connection that does not own logind's name change nothing.
    setSleepClock(500.0);
    spy.deliver(impostor, "sleep");
    setSleepClock(1000.0);
    // Only logind's sleep at 1000 and wake at 1090 count, giving 90 seconds. The impostor's
    // signals at 500 and 1050, had they counted, would have given a different span.
    spy.deliver(logind, "sleep");
    setSleepClock(1050.0);
    spy.deliver(impostor, "wake");
    setSleepClock(1090.0);
    spy.deliver(logind, "wake");
    ASSERT_TRUE(waitUntil([&] { return sleeps() == 1; }));
    // A short wait after the first booking shows that no second sleep follows from the impostor's
    // signals.
    spin(200ms);
    EXPECT_EQ(sleeps(), 1);
    EXPECT_DOUBLE_EQ(running().slept->closedSeconds, 90.0);
    EXPECT_EQ(store->all(), std::vector { running() }) << "booked in the store";

    const auto slept = withCode(takeIssues(*stream), CaptureIssue::Code::sleptDuringCapture);
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_EQ(slept[0].severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(slept[0].message,
        QStringLiteral("Your computer was asleep for 90 seconds during this visit — nothing was recorded while it "
                       "was away. Say anything important from that time again before you stop."));
    // Metadata carries the seconds with one decimal and the count of sleeps so far.
    EXPECT_EQ(slept[0].metadata.value(QStringLiteral("slept")), QStringLiteral("90.0"));
    EXPECT_EQ(slept[0].metadata.value(QStringLiteral("sleeps")), QStringLiteral("1"));

    // Booked while paused, without a notice.
    recorder.pause();
    setSleepClock(2000.0);
    spy.deliver(logind, "sleep");
    setSleepClock(2010.0);
    spy.deliver(logind, "wake");
    ASSERT_TRUE(waitUntil([&] { return sleeps() == 2; }));
    EXPECT_DOUBLE_EQ(running().slept->closedSeconds, 100.0);
    recorder.resume();

    // A short sleep is booked without a notice too.
    setSleepClock(3000.0);
    spy.deliver(logind, "sleep");
    setSleepClock(3001.5);
    spy.deliver(logind, "wake");
    ASSERT_TRUE(waitUntil([&] { return sleeps() == 3; }));
    EXPECT_TRUE(withCode(takeIssues(*stream), CaptureIssue::Code::sleptDuringCapture).empty());

    const std::optional<Recording> stopped = runSync(recorder.stop());
    ASSERT_TRUE(stopped && stopped->quality);
    EXPECT_DOUBLE_EQ(stopped->slept->closedSeconds, 101.5);
    EXPECT_EQ(stopped->quality->sleptSeconds, 101.5);

    // Stopped: the monitor no longer reports to the recorder.
    setSleepClock(4000.0);
    spy.deliver(logind, "sleep");
    setSleepClock(4100.0);
    spy.deliver(logind, "wake");
    spin(300ms);
    EXPECT_EQ(store->all(), std::vector { *stopped });
}

TEST_F(RecorderTest, AChangeOfEitherDefaultDeviceIsToldOnceAndTheCaptureFollowsIt)
{
    // Each case replaces one default device. "following" is the side that must move to the new
    // device, and "other" is the side that must keep recording where it was.
    struct Case
    {
        const char *name;
        TemporaryDefaultSink::Default which;
        CaptureIssue::Code code;
        QString message;
        SourceKind following;
        SourceKind other;
    };
    const Case cases[] = {
        { "output", TemporaryDefaultSink::Default::output, CaptureIssue::Code::outputDeviceChanged,
            QStringLiteral("The audio output device changed — the patient side is now recorded from the new one. "
                           "Check the levels before continuing."),
            SourceKind::systemAudio, SourceKind::microphone },
        { "input", TemporaryDefaultSink::Default::input, CaptureIssue::Code::inputConfigChanged,
            QStringLiteral("The microphone device changed — your own audio is now recorded from the new one. Check "
                           "the levels before continuing."),
            SourceKind::microphone, SourceKind::systemAudio },
    };
    // Refreshes and reads one side's level; a source with no entry reads 0.
    const auto level = [&](SourceKind kind) {
        recorder->refreshLevels();
        return recorder->levels().value(kind);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clinician on the microphone the visit begins with, and the patient on the output it begins with
        // when the output stays: a player on the default output would follow a new one.
        Tone voice(micFeed, 440.0, 20.0);
        std::optional<Tone> patient;
        if (c.other == SourceKind::systemAudio)
            patient.emplace(speakers, 1000.0, 20.0);
        // Both tones must be playing before the start, so each side begins with audio on its
        // original device.
        ASSERT_TRUE(voice.waitUntilPlaying() && (!patient || patient->waitUntilPlaying()));
        Recorder &visit = makeRecorder();
        runSync(visit.start(CaptureMode::visit));
        const Recording started = running();
        spin(500ms);
        // Drains the start's issues so that told collects only what the device change raised.
        takeIssues(*stream);
        std::vector<CaptureIssue> told;
        std::optional<Recording> stopped;
        {
            // The new default lasts until the end of this block, which is after the stop.
            TemporaryDefaultSink device(QStringLiteral("velmora-visit-headset"), c.which);
            // Issues are gathered into told on each poll, because takeIssues drains the stream.
            ASSERT_TRUE(waitUntil([&] {
                const auto taken = takeIssues(*stream);
                told.insert(told.end(), taken.begin(), taken.end());
                return !withCode(told, c.code).empty();
            }));
            EXPECT_EQ(visit.state(), Recorder::State::capturing(started)) << "the record is not touched";
            // The side leaves the device it began with, and what the new one carries is recorded from then on.
            ASSERT_TRUE(waitUntil([&] { return level(c.following) < 0.05f; }, 10s)) << "the side leaves its device";
            Tone heard(QStringLiteral("velmora-visit-headset"), 700.0, 20.0);
            ASSERT_TRUE(heard.waitUntilPlaying());
            ASSERT_TRUE(waitUntil([&] { return level(c.following) > 0.1f; }, 10s)) << "the side follows its device";
            EXPECT_GT(level(c.other), 0.1f) << "the other side records on";
            // The 1.5 seconds after the new tone is heard become the end of the mix, where the 700
            // Hz level is measured from 1.5 to 0.3 seconds before its end.
            spin(1500ms);
            stopped = runSync(visit.stop());
        }
        // Issues raised after the last poll, including during the stop, are added before counting.
        const auto taken = takeIssues(*stream);
        told.insert(told.end(), taken.begin(), taken.end());

        // Told once, in words that say what happened; the visit is not taken for one missing audio.
        const auto changes = withCode(told, c.code);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].severity, CaptureIssue::Severity::failed);
        EXPECT_EQ(changes[0].message, c.message);
        // Every issue told carries the change's code, so the change raised nothing else, such as a
        // source having produced no audio.
        for (const CaptureIssue &issue : told)
            EXPECT_TRUE(issue.code == c.code) << issue.message.toStdString();
        ASSERT_TRUE(stopped && stopped->mixed && stopped->quality);
        EXPECT_EQ(stopped->state, Recording::State::awaitingUpload());
        EXPECT_EQ(stopped->quality->verdict, CaptureQuality::Verdict::clean)
            << stopped->quality->reasons.join(u';').toStdString();
        const auto mix = readWav(path(stopped->mixed->url));
        ASSERT_TRUE(mix);
        EXPECT_GT(mix->level(700.0, mix->seconds() - 1.5, mix->seconds() - 0.3), 0.05) << "the new device in the mix";
    }
}

TEST_F(RecorderTest, AFailedMixLeavesTheRecordNeedingAttentionWithItsSourcesKept)
{
    // The overrunning mix ends only once the stop has answered: the time limit is passed whatever the load.
    std::atomic<bool> stopAnswered { false };
    struct Case
    {
        const char *name;
        MixRunner::Mixer mixer;
        double timeout;
        QString reason;
        QString message;
        QString error;
    };
    const Case cases[] = {
        { "no audio",
            [](const std::vector<SourceTrack> &, const QUrl &) -> AudioMixer::StagedMix {
                throw AudioMixer::MixError(AudioMixer::MixError::Case::noInputs);
            },
            300.0, Recorder::noAudioReason, Recorder::noAudioMessage,
            QStringLiteral("Neither audio source produced a recording") },
        { "time limit",
            [&stopAnswered](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
                while (!stopAnswered)
                    QThread::msleep(5);
                return AudioMixer::mix(tracks, destination);
            },
            1.0, Recorder::notCombinedReason, Recorder::notCombinedMessage,
            QStringLiteral("Timed out after 1 seconds") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case so the blocking mixer waits again.
        stopAnswered = false;
        {
            MixRunner runner(c.mixer);
            // The recorder holds a pointer to this runner, which lives only to the end of the
            // block.
            Recorder &recorder = makeRecorder({ &runner, c.timeout, {} });
            runSync(recorder.start(CaptureMode::visit));
            spin(1s);
            takeIssues(*stream);
            const std::optional<Recording> stopped = runSync(recorder.stop());
            // Set only after stop has returned, which releases the overrunning mixer.
            stopAnswered = true;
            ASSERT_TRUE(stopped);
            EXPECT_EQ(stopped->state, Recording::State::needsAttention(c.reason));
            // A failed mix leaves neither a mix result nor a quality verdict.
            EXPECT_FALSE(stopped->mixed);
            EXPECT_FALSE(stopped->quality);
            EXPECT_TRUE(recorder.state().is(Recorder::State::Case::idle));
            for (const SourceTrack &track : stopped->sources)
                EXPECT_TRUE(exists(track.url)) << "kept: " << toString(track.kind).toStdString();

            const auto failed = withCode(takeIssues(*stream), CaptureIssue::Code::mixFailed);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].severity, CaptureIssue::Severity::failed);
            EXPECT_EQ(failed[0].message, c.message);
            EXPECT_EQ(failed[0].metadata.value(QStringLiteral("error")), c.error);
            // The visit is named by its id, uppercase and without braces.
            EXPECT_EQ(
                failed[0].metadata.value(QStringLiteral("visit")), stopped->id.toString(QUuid::WithoutBraces).toUpper())
                << "whole after the reporter's scrubbing, so that the issue names its visit";
            const std::vector<Recording> kept = store->all();
            EXPECT_TRUE(std::find(kept.begin(), kept.end(), *stopped) != kept.end());
        } // The runner waits here for a mix that overran.
        // The mixing folder must be empty, so the staged output of the overrunning mix was
        // removed.
        EXPECT_TRUE(filesIn(StorageLocations::mixingFolderURL()).isEmpty()) << "no staged file is left";
        // The pattern matches mixed names: "mac-", 8 digits, "-", 6 digits, an optional "-n"
        // counter and ".wav". Source files, which end in "-<kind>.wav", do not match and are kept.
        EXPECT_TRUE(
            filesIn(folder).filter(QRegularExpression(QStringLiteral("^mac-\\d{8}-\\d{6}(-\\d+)?\\.wav$"))).isEmpty())
            << "no mixed file";
    }
}

TEST_F(RecorderTest, AStopAskedForWhileTheStartIsInFlightReturnsAtOnceAndTheCaptureRunsOn)
{
    Tone voice(micFeed, 440.0, 10.0);
    ASSERT_TRUE(voice.waitUntilPlaying());
    Recorder &recorder = makeRecorder();
    // QCoro tasks run eagerly up to their first suspension, so the start is already under way and
    // isStarting is true before the task is driven.
    QCoro::Task<void> starting = recorder.start(CaptureMode::visit);
    ASSERT_TRUE(recorder.isStarting());
    // Both the stop and the second start finish at once without waiting on the first start.
    QCoro::Task<std::optional<Recording>> stopping = recorder.stop();
    QCoro::Task<void> secondStart = recorder.start(CaptureMode::dictation);
    ASSERT_TRUE(stopping.isReady()) << "a stop while starting returns at once";
    EXPECT_FALSE(runSync(std::move(stopping))) << "nothing was stopped";
    EXPECT_TRUE(secondStart.isReady()) << "a start while starting returns at once";

    runSync(std::move(starting));
    EXPECT_FALSE(recorder.isStarting());
    ASSERT_TRUE(recorder.state().is(Recorder::State::Case::capturing)) << "the capture runs";
    const Recording started = running();
    // Two sources show that the visit runs; the dictation asked for meanwhile was dropped.
    ASSERT_EQ(started.sources.size(), 2u) << "the visit, not the dictation asked for meanwhile";
    EXPECT_EQ(store->all(), std::vector { started });
    spin(2s);
    // After 2 more seconds it is still capturing, so the early stop was dropped, not held back for
    // later.
    EXPECT_TRUE(recorder.state().is(Recorder::State::Case::capturing)) << "no stop was held back for later";

    // The user, who sees it running, ends it.
    const std::optional<Recording> stopped = runSync(recorder.stop());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->id, started.id);
    EXPECT_EQ(stopped->state, Recording::State::awaitingUpload());
    EXPECT_TRUE(recorder.state().is(Recorder::State::Case::idle));
    ASSERT_TRUE(stopped->mixed);
    const auto wav = readWav(path(stopped->mixed->url));
    ASSERT_TRUE(wav) << "the audio is kept";
    EXPECT_GT(wav->seconds(), 1.5);
    // The RMS from 0.5 to 1.5 seconds shows that the microphone tone reached the mix.
    EXPECT_GT(wav->rms(0.5, 1.5), 0.1) << "the voice is in the mix";
    EXPECT_EQ(store->all(), std::vector { *stopped });
}

TEST_F(RecorderTest, CapturesStartedAndMixedWithinOneSecondNeverShareOrReplaceFiles)
{
    const QDateTime second = QDateTime::currentDateTime();
    const QString stamp = Recorder::fileStamp(second);
    Tone voice(micFeed, 440.0, 15.0);
    // The clock always returns the same instant, so both captures share one stamp and must take
    // distinct names.
    Recorder &recorder = makeRecorder({ nullptr, 300.0, [second] { return second; } });

    runSync(recorder.start(CaptureMode::visit));
    spin(1s);
    const std::optional<Recording> first = runSync(recorder.stop());
    ASSERT_TRUE(first && first->mixed);
    // The first mix takes the bare name "mac-<stamp>.wav".
    EXPECT_EQ(QFileInfo(path(first->mixed->url)).fileName(), QStringLiteral("mac-%1.wav").arg(stamp));
    // Reads the first mix's bytes, or returns an empty array if the file cannot be opened, which
    // the assertion below catches.
    const QByteArray firstMix = [&] {
        QFile file(path(first->mixed->url));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(firstMix.isEmpty());

    // Its source files are gone, but the index still names them.
    runSync(recorder.start(CaptureMode::visit));
    const Recording second2 = running();
    // The second capture's sources take the "-2" suffix, "mac-<stamp>-2-<kind>.wav".
    for (const SourceTrack &track : second2.sources)
        EXPECT_EQ(
            QFileInfo(path(track.url)).fileName(), QStringLiteral("mac-%1-2-%2.wav").arg(stamp, toString(track.kind)));
    spin(1s);
    // Another mix of this process holds the next name while this one runs.
    RecordingFileNames::Claim inFlight = RecordingFileNames::claimMixedFile(folder, stamp);
    EXPECT_EQ(QFileInfo(path(inFlight.urls().front())).fileName(), QStringLiteral("mac-%1-2.wav").arg(stamp));
    const std::optional<Recording> secondStopped = runSync(recorder.stop());
    ASSERT_TRUE(secondStopped && secondStopped->mixed);
    EXPECT_EQ(QFileInfo(path(secondStopped->mixed->url)).fileName(), QStringLiteral("mac-%1-3.wav").arg(stamp));

    QFile file(path(first->mixed->url));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The first mix's bytes must be unchanged after the second capture and mix under the same
    // stamp.
    EXPECT_EQ(file.readAll(), firstMix) << "the first visit's mix is untouched";
    EXPECT_EQ(store->all(), (std::vector { *first, *secondStopped }));
}

TEST_F(RecorderTest, MilestonesTraceTheVisitAndASkippedSourceIsNoticedAndKept)
{
    startCrashReporting();
    Tone voice(micFeed, 440.0, 10.0);
    Tone patient(speakers, 1000.0, 10.0);
    // A mix that leaves the system audio out although it recorded.
    MixRunner runner([](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
        std::vector<SourceTrack> microphone;
        for (const SourceTrack &track : tracks)
            if (track.kind == SourceKind::microphone)
                microphone.push_back(track);
        AudioMixer::StagedMix staged = AudioMixer::mix(microphone, destination);
        staged.result.skipped = { SourceKind::systemAudio };
        return staged;
    });
    Recorder &recorder = makeRecorder({ &runner, 300.0, {} });
    runSync(recorder.start(CaptureMode::visit));
    const Recording started = running();
    // Uppercase and without braces, the form the breadcrumbs carry.
    const QString visit = started.id.toString(QUuid::WithoutBraces).toUpper();
    spin(2s);
    // Drains the start's issues so only the stop's notices are counted.
    takeIssues(*stream);
    const std::optional<Recording> stopped = runSync(recorder.stop());
    ASSERT_TRUE(stopped && stopped->quality);

    EXPECT_EQ(stopped->state, Recording::State::awaitingUpload());
    // A skipped source keeps the record awaiting upload, but the verdict is suspect.
    EXPECT_EQ(stopped->quality->verdict, CaptureQuality::Verdict::suspect);
    const auto notices = withCode(takeIssues(*stream), CaptureIssue::Code::sourceProducedNothing);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message,
        QStringLiteral("This visit was not recorded properly: no patient audio was captured. It has been sent to "
                       "Velmora — check it before relying on the note."));
    EXPECT_EQ(notices[0].metadata.value(QStringLiteral("skipped")), QStringLiteral("systemAudio"));
    // An empty string: the skipped source was not silent, it was left out.
    EXPECT_EQ(notices[0].metadata.value(QStringLiteral("silent")), QString());
    // sources[0] is system audio, kept because it was skipped; sources[1] is the microphone,
    // deleted after the mix used it.
    EXPECT_TRUE(exists(stopped->sources[0].url)) << "the skipped system audio that recorded stays";
    EXPECT_FALSE(exists(stopped->sources[1].url));

    // Breadcrumbs may be recorded after the stop returns, so the test waits for them.
    ASSERT_TRUE(waitUntil([&] { return !breadcrumbs(QStringLiteral("Visit started")).isEmpty(); }));
    const auto startedCrumb = breadcrumbs(QStringLiteral("Visit started")).first();
    EXPECT_EQ(startedCrumb.category, QStringLiteral("visit"));
    const QVariantMap startedData = startedCrumb.data.value_or(QVariantMap {});
    EXPECT_EQ(startedData.value(QStringLiteral("visit")), visit) << "a visit's identifier is no secret";
    EXPECT_EQ(startedData.value(QStringLiteral("mode")), QStringLiteral("visit"));
    EXPECT_EQ(startedData.value(QStringLiteral("sources")), QStringLiteral("systemAudio,microphone"));
    EXPECT_EQ(startedData.value(QStringLiteral("startedAt")), Recorder::timestamp(startedCrumb.timestamp));
    // One "kind=rate/channels" pair per source in source order, for example
    // "systemAudio=48000/2,microphone=16000/1" for those formats. The rate is cast to qint64 so it
    // is written without decimals.
    EXPECT_EQ(startedData.value(QStringLiteral("formats")),
        QStringLiteral("systemAudio=%1/%2,microphone=%3/%4")
            .arg(qint64(started.sources[0].start.nominalSampleRate))
            .arg(started.sources[0].start.channelCount)
            .arg(qint64(started.sources[1].start.nominalSampleRate))
            .arg(started.sources[1].start.channelCount));
    // Only the presence of these keys is checked, not their values.
    for (const char *key :
        { "inputTransport", "outputTransport", "sharedDevice", "sharedDeviceRule", "audioApps", "otherAudioApps" })
        EXPECT_TRUE(startedData.contains(QLatin1String(key))) << key;

    ASSERT_TRUE(waitUntil([&] { return !breadcrumbs(QStringLiteral("Visit stopped")).isEmpty(); }));
    const auto stoppedCrumbs = breadcrumbs(QStringLiteral("Visit stopped"));
    ASSERT_EQ(stoppedCrumbs.size(), 1);
    const QVariantMap stoppedData = stoppedCrumbs.first().data.value_or(QVariantMap {});
    // The stop breadcrumb carries exactly 15 entries.
    EXPECT_EQ(stoppedData.size(), 15);
    // Zero counts are written as "0" and zero durations with one decimal, as "0.0".
    EXPECT_EQ(stoppedData.value(QStringLiteral("pauses")), QStringLiteral("0"));
    EXPECT_EQ(stoppedData.value(QStringLiteral("pausedSeconds")), QStringLiteral("0.0"));
    EXPECT_EQ(stoppedData.value(QStringLiteral("sleeps")), QStringLiteral("0"));
    EXPECT_EQ(stoppedData.value(QStringLiteral("sleptSeconds")), QStringLiteral("0.0"));
    // Frames written per source in source order, in the same "kind=value" form.
    EXPECT_EQ(stoppedData.value(QStringLiteral("frames")),
        QStringLiteral("systemAudio=%1,microphone=%2")
            .arg(stopped->sources[0].outcome->framesWritten)
            .arg(stopped->sources[1].outcome->framesWritten));
    EXPECT_EQ(stoppedData.value(QStringLiteral("dropped")), QStringLiteral("systemAudio=0,microphone=0"));

    const auto mixCrumbs = breadcrumbs(QStringLiteral("Mix completed"));
    ASSERT_EQ(mixCrumbs.size(), 1);
    EXPECT_EQ(mixCrumbs.first().category, QStringLiteral("mix"));
    const QVariantMap mixData = mixCrumbs.first().data.value_or(QVariantMap {});
    EXPECT_EQ(mixData.value(QStringLiteral("contributed")), QStringLiteral("microphone"));
    EXPECT_EQ(mixData.value(QStringLiteral("skipped")), QStringLiteral("systemAudio"));
    // Duration is formatted with one decimal, like the other seconds.
    EXPECT_EQ(mixData.value(QStringLiteral("duration")), QString::asprintf("%.1f", stopped->mixed->duration));
    // No bleed figure is recorded when only one source was mixed.
    EXPECT_FALSE(mixData.contains(QStringLiteral("bleed"))) << "one source mixed";
    EXPECT_FALSE(mixData.contains(QStringLiteral("shortReads")));
    EXPECT_TRUE(breadcrumbs(QStringLiteral("Drift correction rejected")).isEmpty());
    EXPECT_TRUE(breadcrumbs(QStringLiteral("Alignment offset rejected")).isEmpty());

    // One breadcrumb names the source audio kept unmixed: the skipped system audio.
    const auto heldCrumbs = breadcrumbs(QStringLiteral("Unmixed source audio held"));
    ASSERT_EQ(heldCrumbs.size(), 1);
    EXPECT_EQ(
        heldCrumbs.first().data.value_or(QVariantMap {}).value(QStringLiteral("held")), QStringLiteral("systemAudio"));
}
