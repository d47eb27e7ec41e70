/*
 * Drives MicRecorder and SystemAudioTap against the test audio server. Tones played into its sinks
 * are recorded to WAV files, which are read back and checked for rate, channels, level, pitch and
 * timeline. The fixture shares one connection, an issue reporter whose stream is subscribed from
 * the start, and a temporary folder, so each test can demand exactly the notices it expects or
 * none. The outage tests run a PrivateAudioServer they can kill and restart, and sort the notices
 * by their "audioServer" and "source" metadata. A stall test holds the connection lock to freeze
 * the reading loop, then finds each second of a stepped tone in the files.
 */
#include "VelmoraCaptureCore/capture/MicRecorder.h"
#include "VelmoraCaptureCore/capture/SystemAudioTap.h"
#include "VelmoraCaptureCore/capture/WAVFileWriter.h"
#include "VelmoraCaptureCore/model/SourceTrack.h"

#include "Platform/HostTime.h"

#include "AudioTestSupport.h"
#include "support/Coro.h"
#include "support/PrivateAudioServer.h"
#include "support/Services.h"
#include "support/TonePlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <pulse/def.h>

#include <cmath>
#include <map>

using velmora::CaptureIssue;
using velmora::CaptureSource;
using velmora::HostTime;
using velmora::IssueReporter;
using velmora::MicRecorder;
using velmora::PulseConnection;
using velmora::PulseError;
using velmora::SourceKind;
using velmora::SourceOutcome;
using velmora::SourceStart;
using velmora::SourceTrack;
using velmora::SystemAudioTap;
using velmora::test::AudioServerGuard;
using velmora::test::issuesWithCode;
using velmora::test::readWav;
using velmora::test::run;
using velmora::test::takeIssues;
using velmora::test::takeIssuesUntil;
using velmora::test::TonePlayer;
using namespace std::chrono_literals;

namespace {

class CaptureSourcesTest : public ::testing::Test
{
protected:
    void SetUp() override { VELMORA_REQUIRE_SERVICES(); }

    // url is what start takes; path is used to read the finished file back.
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir.filePath(name)); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    /// The rate and channel count of a source of the test server, as its own tools report them.
    velmora::PulseDeviceInfo sourceInfo(const QString &name) const
    {
        // A missing source adds a failure but still returns a default info, so the test goes on
        // and reports all its mismatches.
        const auto source = m_connection->sourceByName(name);
        EXPECT_TRUE(source) << name.toStdString();
        return source.value_or(velmora::PulseDeviceInfo {});
    }

    // Members initialise in declaration order: m_issues must come before m_stream, which
    // subscribes to it, so every issue of the test reaches the stream.
    std::shared_ptr<PulseConnection> m_connection = std::make_shared<PulseConnection>();
    std::shared_ptr<IssueReporter> m_issues = std::make_shared<IssueReporter>();
    IssueReporter::Stream m_stream = m_issues->subscribe();
    QTemporaryDir m_dir;
};

/// Points new connections at a server that is not there, for as long as it lives.
class UnreachableServer
{
public:
    // Whether the variable was set is kept apart from its value, so an unset variable is unset
    // again rather than left empty.
    UnreachableServer()
        : m_previous(qgetenv("PULSE_SERVER"))
        , m_had(qEnvironmentVariableIsSet("PULSE_SERVER"))
    {
        // Only connections created while this object lives are affected.
        qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/native");
    }
    ~UnreachableServer()
    {
        if (m_had)
            qputenv("PULSE_SERVER", m_previous);
        else
            qunsetenv("PULSE_SERVER");
    }

private:
    QByteArray m_previous;
    bool m_had;
};

} // namespace

TEST_F(CaptureSourcesTest, BothSourcesRecordWhatTheirDevicesCarryAtTheDeviceFormatAndClock)
{
    // The tap records the monitor of the default sink, so its expected format is that monitor
    // source's, not the sink's.
    const auto info = m_connection->serverInfo();
    const auto micDevice = sourceInfo(info.defaultSourceName);
    const auto speakers = m_connection->sinkByName(info.defaultSinkName);
    ASSERT_TRUE(speakers);
    const auto monitorDevice = sourceInfo(speakers->monitorSourceName);

    // The voice tone goes into mic-feed, whose monitor the default source carries; the other tone
    // goes into the default sink. Both last 12 s, longer than the 6 s recording plus the wait for
    // sound.
    TonePlayer voice(QStringLiteral("mic-feed"), 440.0, 12.0);
    TonePlayer patient(info.defaultSinkName, 1000.0, 12.0);
    // Waiting for sound before starting stops a sink that was idle from leaving quiet at the head
    // of the files.
    ASSERT_TRUE(velmora::test::waitForSound(info.defaultSourceName));
    ASSERT_TRUE(velmora::test::waitForSound(speakers->monitorSourceName));

    MicRecorder mic(m_issues, m_connection);
    SystemAudioTap tap(m_issues, m_connection);
    const SourceStart micStart = mic.start(url(QStringLiteral("mic.wav")));
    const SourceStart tapStart = tap.start(url(QStringLiteral("tap.wav")));
    // Six seconds of recording; the file length is checked against 6.0 ± 0.3 s below.
    QThread::msleep(6000);
    // A tone player starved on a loaded machine leaves a moment of quiet; the meter follows it.
    EXPECT_TRUE(velmora::test::waitUntil([&] { return mic.meter()->value() > 0.2f; }));
    EXPECT_TRUE(velmora::test::waitUntil([&] { return tap.meter()->value() > 0.2f; }));
    // Both stops happen before any check, so the two files cover the same span.
    const auto micOutcome = mic.stop();
    const auto tapOutcome = tap.stop();
    ASSERT_TRUE(micOutcome);
    ASSERT_TRUE(tapOutcome);

    struct Expectation
    {
        const char *name;
        SourceKind kind;
        SourceStart start;
        SourceOutcome outcome;
        velmora::PulseDeviceInfo device;
        QString file;
        double frequency;
    };
    for (const Expectation &e : {
             Expectation { "microphone", SourceKind::microphone, micStart, *micOutcome, micDevice,
                 QStringLiteral("mic.wav"), 440.0 },
             Expectation { "system audio", SourceKind::systemAudio, tapStart, *tapOutcome, monitorDevice,
                 QStringLiteral("tap.wav"), 1000.0 },
         }) {
        SCOPED_TRACE(e.name);
        // The start reports the device's own rate and channel count, with no conversion.
        EXPECT_EQ(e.start.nominalSampleRate, double(e.device.sampleRate));
        EXPECT_EQ(e.start.channelCount, uint32_t(e.device.channels));
        const auto wav = readWav(path(e.file));
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->info.samplerate, int(e.device.sampleRate));
        EXPECT_EQ(wav->info.channels, int(e.device.channels));
        // Every frame counted in the outcome is in the file, and none was dropped.
        EXPECT_EQ(wav->frames(), e.outcome.framesWritten);
        EXPECT_EQ(e.outcome.droppedSamples, 0);
        EXPECT_NEAR(wav->seconds(), 6.0, 0.3);
        // A 0.5 sine: RMS 0.354 on every channel, at the frequency it was played.
        for (int channel = 0; channel < wav->info.channels; ++channel) {
            // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354. The 1–5 s window keeps clear
            // of the edges, and the 0.5 % pitch tolerance is ±2.2 Hz at 440 and ±5 Hz at 1000.
            EXPECT_NEAR(wav->rms(channel, 1.0, 5.0), 0.5 / std::sqrt(2.0), 0.03) << "channel " << channel;
            EXPECT_NEAR(wav->frequency(channel, 1.0, 5.0), e.frequency, e.frequency * 0.005) << "channel " << channel;
        }
        // The rate the mixer will measure from the clock readings.
        SourceTrack track { e.kind, url(e.file), e.start, e.outcome };
        const auto measured = track.measuredSampleRate();
        ASSERT_TRUE(measured);
        EXPECT_NEAR(*measured, e.start.nominalSampleRate, e.start.nominalSampleRate * 0.005);
    }
    // A clean capture reports nothing.
    EXPECT_TRUE(takeIssues(m_stream).empty());
}

TEST_F(CaptureSourcesTest, APauseTakesItsSpanOutOfTheFileAndSilencesTheMeter)
{
    TonePlayer voice(QStringLiteral("mic-feed"), 440.0, 11.0);
    ASSERT_TRUE(velmora::test::waitForSound(m_connection->serverInfo().defaultSourceName));
    MicRecorder mic(m_issues, m_connection);
    // Taken before start, so the wall time covers the whole capture.
    const uint64_t started = HostTime::now();
    mic.start(url(QStringLiteral("paused.wav")));
    QThread::msleep(1500);
    EXPECT_TRUE(velmora::test::waitUntil([&] { return mic.meter()->value() > 0.2f; }));

    // The meter drops to zero as soon as the pause is asked for and stays there while paused.
    mic.pause(HostTime::now());
    EXPECT_EQ(mic.meter()->value(), 0.0f);
    QThread::msleep(1000);
    EXPECT_EQ(mic.meter()->value(), 0.0f);
    mic.resume(HostTime::now());
    QThread::msleep(1500);
    EXPECT_TRUE(velmora::test::waitUntil([&] { return mic.meter()->value() > 0.2f; }));
    const auto outcome = mic.stop();
    // Measured after stop; with a 1 s pause the file should be one second shorter than the wall
    // time, for example 4.3 s of wall time gives about 3.3 s of audio.
    const double wall = HostTime::seconds(HostTime::now() - started);
    EXPECT_EQ(mic.meter()->value(), 0.0f);

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->pauseSpans, 1);
    ASSERT_TRUE(outcome->paused);
    EXPECT_NEAR(*outcome->paused, 1.0, 0.1);
    const auto wav = readWav(path(QStringLiteral("paused.wav")));
    ASSERT_TRUE(wav);
    EXPECT_NEAR(wav->seconds(), wall - 1.0, 0.2);
    // The tone goes on on both sides of the cut.
    EXPECT_NEAR(wav->rms(0, 0.5, 1.3), 0.354, 0.03);
    EXPECT_NEAR(wav->rms(0, wav->seconds() - 1.2, wav->seconds() - 0.2), 0.354, 0.03);
}

TEST_F(CaptureSourcesTest, AnIdleOutputStillGivesAFileThatFollowsTheClock)
{
    // A fresh null sink with nothing playing: its monitor delivers nothing until something plays.
    AudioServerGuard server;
    // The guard unloads this sink and restores the old default when the test ends.
    server.setDefaultSink(server.loadNullSink(QStringLiteral("velmora-idle")));

    SystemAudioTap tap(m_issues, m_connection);
    const uint64_t started = HostTime::now();
    const SourceStart start = tap.start(url(QStringLiteral("idle.wav")));
    QThread::msleep(2000);
    uint64_t toneAt = 0;
    {
        // A 20 ms player buffer makes the tone start soon after toneAt, which keeps the 0.2 s
        // comparison below meaningful.
        TonePlayer patient(QStringLiteral("velmora-idle"), 1000.0, 1.0, 20);
        toneAt = HostTime::now();
        EXPECT_TRUE(patient.waitForEnd());
    }
    QThread::msleep(500);
    const auto outcome = tap.stop();
    const uint64_t stopped = HostTime::now();

    ASSERT_TRUE(outcome);
    const auto wav = readWav(path(QStringLiteral("idle.wav")));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->info.samplerate, int(start.nominalSampleRate));
    // The file spans the whole wall time even though the monitor gave nothing at first, so the
    // quiet part was filled in.
    EXPECT_NEAR(wav->seconds(), HostTime::seconds(stopped - started), 0.3);
    const int64_t loud = wav->firstLoudFrame();
    ASSERT_GE(loud, 0);
    // Where the tone begins in the file, in seconds; 96,000 frames at 48 kHz give 2.0 s. It must
    // match toneAt measured from the first buffer's host time.
    const double toneOffset = double(loud) / start.nominalSampleRate;
    EXPECT_NEAR(toneOffset, HostTime::seconds(toneAt - outcome->firstBufferHostTime), 0.2);
    EXPECT_NEAR(wav->frequency(0, toneOffset + 0.1, toneOffset + 0.8), 1000.0, 5.0);
    // Before the tone the file is silent; the window stops 0.1 s short of it.
    EXPECT_NEAR(wav->rms(0, 0.0, toneOffset - 0.1), 0.0, 1e-3);
}

TEST_F(CaptureSourcesTest, WithoutAnAudioServerStartFailsAndStopIsHarmless)
{
    // Declared before the connection is made, so the connection sees the unreachable address.
    UnreachableServer unreachable;
    auto connection = std::make_shared<PulseConnection>();
    MicRecorder mic(m_issues, connection);
    SystemAudioTap tap(m_issues, connection);

    // With no server, the mic throws PulseError and stop then returns nothing.
    EXPECT_THROW(mic.start(url(QStringLiteral("mic.wav"))), PulseError);
    EXPECT_FALSE(mic.stop());
    try {
        tap.start(url(QStringLiteral("tap.wav")));
        ADD_FAILURE() << "start did not throw";
    } catch (const SystemAudioTap::TapError &error) {
        // The tap reports a typed error with a fixed operation, and a message that embeds its
        // nonzero status.
        EXPECT_EQ(error.errorCase(), SystemAudioTap::TapError::Case::coreAudio);
        EXPECT_EQ(error.operation(), QStringLiteral("read the default output device"));
        EXPECT_EQ(error.message(),
            QStringLiteral("The audio server failed to read the default output device (status %1)")
                .arg(error.status()));
        EXPECT_NE(error.status(), 0);
    }
    // Stop stays harmless when repeated after a failed start.
    EXPECT_FALSE(tap.stop());
    EXPECT_FALSE(tap.stop());
    // No file is created when the server cannot be reached.
    EXPECT_TRUE(QDir(m_dir.path()).isEmpty());

    // Without a server, authorization stays undetermined, access is refused, and no issue is
    // reported.
    EXPECT_EQ(MicRecorder::authorizationStatus(connection), MicRecorder::Authorization::notDetermined);
    EXPECT_FALSE(velmora::test::runSync(MicRecorder::requestAccess(connection)));
    EXPECT_TRUE(takeIssues(m_stream).empty());
}

TEST_F(CaptureSourcesTest, TheServerThatAcceptsARecordStreamAuthorizesTheMicrophone)
{
    // Against the reachable test server, access is both reported and granted.
    EXPECT_EQ(MicRecorder::authorizationStatus(m_connection), MicRecorder::Authorization::authorized);
    EXPECT_TRUE(velmora::test::runSync(MicRecorder::requestAccess(m_connection)));
}

TEST_F(CaptureSourcesTest, StopReleasesAFailedStartAndTheSourceRecordsAgainAfterIt)
{
    MicRecorder mic(m_issues, m_connection);
    SystemAudioTap tap(m_issues, m_connection);
    // The folder does not exist, so creating the file fails and start throws the writer's error.
    const QUrl nowhere = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing-folder/file.wav")));
    for (CaptureSource *source : std::initializer_list<CaptureSource *> { &mic, &tap }) {
        SCOPED_TRACE(toString(source->kind()).toStdString());
        // Never started: nothing to give back, nothing created.
        EXPECT_FALSE(source->stop());
        source->pause(HostTime::now());
        source->resume(HostTime::now());
        EXPECT_THROW(source->start(nowhere), velmora::WAVFileWriter::Error);
        // After the failed start, stop still has nothing to give back and the meter reads zero.
        EXPECT_FALSE(source->stop());
        EXPECT_EQ(source->meter()->value(), 0.0f);

        // Two captures in a row on the same object are independent of each other.
        std::optional<SourceOutcome> outcomes[2];
        for (int visit = 0; visit < 2; ++visit) {
            const SourceStart start
                = source->start(url(QStringLiteral("%1-%2.wav").arg(toString(source->kind())).arg(visit)));
            // Only the first visit schedules a pause ahead of time; the expected 0.3 s against 0.6
            // s shows that it cut the file at that point.
            if (visit == 0)
                source->pause(HostTime::now() + 300'000'000);
            QThread::msleep(600);
            outcomes[visit] = source->stop();
            ASSERT_TRUE(outcomes[visit]);
            // A second stop right after a real one gives nothing.
            EXPECT_FALSE(source->stop());
            // Each file holds its own capture only.
            const double seconds = double(outcomes[visit]->framesWritten) / start.nominalSampleRate;
            EXPECT_NEAR(seconds, visit == 0 ? 0.3 : 0.6, 0.2) << "visit " << visit;
        }
        // The second visit's first buffer comes after the first visit's last, and pause spans are
        // counted per visit.
        EXPECT_GT(outcomes[1]->firstBufferHostTime, outcomes[0]->lastBufferHostTime);
        EXPECT_EQ(outcomes[0]->pauseSpans, 1);
        EXPECT_EQ(outcomes[1]->pauseSpans, 0);
    }
    EXPECT_TRUE(takeIssues(m_stream).empty());
}

TEST_F(CaptureSourcesTest, AMicrophoneStreamMovedToAnotherDeviceRecordsOnWithoutANoticeOfItsOwn)
{
    // The stream follows the default microphone; the device monitor alone tells the user of a change, so
    // that one change makes one notice.
    MicRecorder mic(m_issues, m_connection);
    mic.start(url(QStringLiteral("moved.wav")));
    // Finds this recorder's stream among the server's source outputs by its name; the assertion
    // below treats an index of UINT32_MAX as not found.
    const auto ours = [&] {
        for (const auto &output : m_connection->sourceOutputs())
            if (output.name == QStringLiteral("Velmora Capture recording"))
                return output;
        return velmora::PulseStreamInfo {};
    };
    const QString index = QString::number(ours().index);
    ASSERT_NE(ours().index, UINT32_MAX);
    const auto mover = sourceInfo(QStringLiteral("mic-feed.monitor"));
    // Moves the stream away and then back; each wait confirms the server applied the move before
    // the next step.
    run(QStringLiteral("pactl"), { QStringLiteral("move-source-output"), index, QStringLiteral("mic-feed.monitor") });
    ASSERT_TRUE(velmora::test::waitUntil([&] { return ours().device == mover.index; }));
    run(QStringLiteral("pactl"), { QStringLiteral("move-source-output"), index, QStringLiteral("virtual-mic") });
    ASSERT_TRUE(velmora::test::waitUntil([&] { return ours().device != mover.index; }));

    // The capture goes on.
    QThread::msleep(300);
    const std::optional<SourceOutcome> outcome = mic.stop();
    ASSERT_TRUE(outcome);
    EXPECT_GT(outcome->framesWritten, 0);
    // The moves must not produce an input-change notice from the recorder itself.
    EXPECT_TRUE(issuesWithCode(takeIssues(m_stream), CaptureIssue::Code::inputConfigChanged).empty());
}

namespace {

/// The notices about the audio server of one phase ("stopped" or "back") that name a source, by source.
std::map<QString, std::vector<CaptureIssue>> outageNotices(
    const std::vector<CaptureIssue> &issues, const QString &phase)
{
    // Groups the notices of one phase by their "source" metadata; notices of another phase, or
    // none, are left out.
    std::map<QString, std::vector<CaptureIssue>> bySource;
    for (const CaptureIssue &issue : issues)
        if (issue.metadata.value(QStringLiteral("audioServer")) == phase)
            bySource[issue.metadata.value(QStringLiteral("source"))].push_back(issue);
    return bySource;
}

/// A file whose timeline follows the clock from its first buffer to its stop, which began at stopCalled and
/// was over at stopReturned.
void expectFollowsTheClock(
    const velmora::test::WavContents &wav, const SourceOutcome &outcome, uint64_t stopCalled, uint64_t stopReturned)
{
    // Lower bound from when stop was called, upper from when it returned, each with 0.3 s slack,
    // so the file must hold frames even for time the server delivered nothing.
    EXPECT_GE(wav.seconds(), HostTime::seconds(stopCalled - outcome.firstBufferHostTime) - 0.3);
    EXPECT_LE(wav.seconds(), HostTime::seconds(stopReturned - outcome.firstBufferHostTime) + 0.3);
}

} // namespace

TEST_F(CaptureSourcesTest, AfterTheAudioServerRestartsBothSourcesRecordAgainWithTheGapKeptAsSilence)
{
    // A private server can be killed and restarted without touching the shared test server.
    velmora::test::PrivateAudioServer audio;
    ASSERT_TRUE(audio.start());
    auto connection = std::make_shared<PulseConnection>();
    MicRecorder mic(m_issues, connection);
    SystemAudioTap tap(m_issues, connection);
    struct Side
    {
        const char *name;
        CaptureSource *source;
        QString sink;
        double frequency;
        QString file;
        CaptureIssue::Code code;
        QString stoppedText;
        QString backText;
    };
    const Side sides[] = {
        { "microphone", &mic, QStringLiteral("mic-feed"), 440.0, QStringLiteral("mic.wav"),
            CaptureIssue::Code::inputConfigChanged,
            QStringLiteral("The computer's sound system stopped — your own audio is not being recorded. Recording "
                           "goes on by itself once the sound system is back."),
            QStringLiteral("Your own audio is being recorded again, but %1 seconds of it are missing from this "
                           "recording. Say anything important from that time again before you stop.") },
        { "systemAudio", &tap, QStringLiteral("speakers"), 1000.0, QStringLiteral("tap.wav"),
            CaptureIssue::Code::outputDeviceChanged,
            QStringLiteral("The computer's sound system stopped — the patient side is not being recorded. Recording "
                           "goes on by itself once the sound system is back."),
            QStringLiteral("The patient side is being recorded again, but %1 seconds of it are missing from this "
                           "recording. Ask about anything important from that time again before you stop.") },
    };
    std::vector<std::unique_ptr<velmora::test::Tone>> tones;
    // Starts a 60 s tone on each side's sink and waits until every tone plays; answers false at
    // the first that does not.
    const auto playBothSides = [&] {
        for (const Side &side : sides)
            tones.push_back(std::make_unique<velmora::test::Tone>(side.sink, side.frequency, 60.0));
        for (const auto &tone : tones)
            if (!tone->waitUntilPlaying())
                return false;
        return true;
    };
    ASSERT_TRUE(playBothSides());

    for (const Side &side : sides)
        side.source->start(url(side.file));
    QThread::msleep(2500);

    // The server goes away: each side says that it is not being recorded.
    const uint64_t lostAt = HostTime::now();
    audio.kill();
    // The old players died with the server; clearing them lets playBothSides start fresh ones.
    tones.clear();
    // Waits, up to the default 30 s, until both sources have said they stopped; a quiet of 0 ms
    // adds no extra wait.
    const auto stopped = outageNotices(
        takeIssuesUntil(
            m_stream, [](const auto &taken) { return outageNotices(taken, QStringLiteral("stopped")).size() == 2; },
            0ms),
        QStringLiteral("stopped"));
    ASSERT_EQ(stopped.size(), 2u);
    // It stays away a while, then comes back on the same socket.
    QThread::msleep(1500);
    ASSERT_TRUE(audio.start());
    ASSERT_TRUE(playBothSides());
    const auto taken = takeIssuesUntil(
        m_stream, [](const auto &taken) { return outageNotices(taken, QStringLiteral("back")).size() == 2; }, 0ms);
    // Everything from the loss to both back notices bounds the missing seconds from above.
    const double awaySeconds = HostTime::seconds(HostTime::now() - lostAt);
    const auto back = outageNotices(taken, QStringLiteral("back"));
    ASSERT_EQ(back.size(), 2u);
    // More tone after the return, so the last 1.8 s of each file holds sound.
    QThread::msleep(2500);

    std::optional<SourceOutcome> outcomes[2];
    uint64_t stopCalled[2], stopReturned[2];
    for (size_t i = 0; i < 2; ++i) {
        stopCalled[i] = HostTime::now();
        outcomes[i] = sides[i].source->stop();
        stopReturned[i] = HostTime::now();
    }

    for (size_t i = 0; i < 2; ++i) {
        const Side &side = sides[i];
        SCOPED_TRACE(side.name);
        ASSERT_TRUE(outcomes[i]);
        const auto wav = readWav(path(side.file));
        ASSERT_TRUE(wav);
        // The file's timeline follows the clock through the outage.
        expectFollowsTheClock(*wav, *outcomes[i], stopCalled[i], stopReturned[i]);
        // Where the loss falls in the file: a first buffer 2.5 s before lostAt gives 2.5, so
        // 0.5–2.2 s must be loud and 2.8–4.0 s silent.
        const double gapFrom = HostTime::seconds(lostAt - outcomes[i]->firstBufferHostTime);
        EXPECT_NEAR(wav->rms(0, 0.5, gapFrom - 0.3), 0.354, 0.03) << "before the server went away";
        EXPECT_LT(wav->rms(0, gapFrom + 0.3, gapFrom + 1.5), 0.01) << "while it was away";
        EXPECT_NEAR(wav->rms(0, wav->seconds() - 1.8, wav->seconds() - 0.3), 0.354, 0.03) << "after it came back";
        EXPECT_NEAR(
            wav->frequency(0, wav->seconds() - 1.8, wav->seconds() - 0.3), side.frequency, side.frequency * 0.005);

        const QString source = QString::fromLatin1(side.name);
        ASSERT_EQ(stopped.at(source).size(), 1u);
        ASSERT_EQ(back.at(source).size(), 1u);
        for (const CaptureIssue &issue : { stopped.at(source)[0], back.at(source)[0] }) {
            EXPECT_EQ(issue.code, side.code);
            EXPECT_EQ(issue.severity, CaptureIssue::Severity::failed);
        }
        EXPECT_EQ(stopped.at(source)[0].message, side.stoppedText);
        // The message rounds the missing time up: 1.8 s becomes 2 seconds.
        const double missing = back.at(source)[0].metadata.value(QStringLiteral("missingSeconds")).toDouble();
        EXPECT_GE(missing, 1.5);
        EXPECT_LE(missing, awaySeconds);
        EXPECT_EQ(back.at(source)[0].message, side.backText.arg(std::ceil(missing)));
    }
    // Nothing else was said: no device change, no lost audio.
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_TRUE(takeIssues(m_stream).empty());
}

TEST_F(CaptureSourcesTest, AVisitStoppedWhileTheAudioServerIsAwayKeepsItsTimelineUpToTheStop)
{
    velmora::test::PrivateAudioServer audio;
    ASSERT_TRUE(audio.start());
    auto connection = std::make_shared<PulseConnection>();
    MicRecorder mic(m_issues, connection);
    SystemAudioTap tap(m_issues, connection);
    mic.start(url(QStringLiteral("mic.wav")));
    tap.start(url(QStringLiteral("tap.wav")));
    QThread::msleep(1000);
    audio.kill();
    ASSERT_EQ(
        outageNotices(
            takeIssuesUntil(
                m_stream, [](const auto &taken) { return outageNotices(taken, QStringLiteral("stopped")).size() == 2; },
                0ms),
            QStringLiteral("stopped"))
            .size(),
        2u);
    QThread::msleep(1500);

    for (const auto &[name, source] : { std::pair<const char *, CaptureSource *> { "mic.wav", &mic },
             std::pair<const char *, CaptureSource *> { "tap.wav", &tap } }) {
        SCOPED_TRACE(name);
        const uint64_t stopCalled = HostTime::now();
        // Stopping while the server is away still gives an outcome, and its file runs up to the
        // stop.
        const auto outcome = source->stop();
        const uint64_t stopReturned = HostTime::now();
        ASSERT_TRUE(outcome);
        const auto wav = readWav(path(QString::fromLatin1(name)));
        ASSERT_TRUE(wav);
        expectFollowsTheClock(*wav, *outcome, stopCalled, stopReturned);
    }
    // Started again, the server sees nothing of the stopped capture come back to it, however long the
    // capture would have waited before trying again.
    ASSERT_TRUE(audio.start());
    // Waits past the longest delay before a stream is reopened, then checks that no source output
    // with this process's pid has appeared.
    QThread::msleep(velmora::PulseRecordStream::longestReopenDelay.count() + 1000);
    const QString ours = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    EXPECT_FALSE(
        run(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("source-outputs") }).contains(ours));
    // A stopped capture sends no back notice when the server returns.
    EXPECT_TRUE(takeIssues(m_stream).empty());
}

namespace {

/// For each 0.1 s window of a file's first channel, the second of a stepped tone (Tone::steps) heard in
/// it, or -1 for none.
std::vector<int> stepsHeard(const velmora::test::WavContents &wav, int steps)
{
    // A tenth of a second of frames: 4800 at 48 kHz. A trailing partial window is skipped.
    const auto window = int64_t(wav.info.samplerate / 10);
    std::vector<int> heard;
    for (int64_t from = 0; from + window <= wav.frames(); from += window) {
        int loudest = -1;
        // A step must reach an amplitude of more than 0.1 to count; otherwise the window reports
        // -1.
        double strongest = 0.1;
        for (int step = 0; step < steps; ++step) {
            // Goertzel: the amplitude of one frequency over the window.
            const double w = 2.0 * M_PI * velmora::test::Tone::stepFrequency(step) / wav.info.samplerate;
            double s1 = 0, s2 = 0;
            for (int64_t f = from; f < from + window; ++f) {
                // The Goertzel recursion; after the window, s1 and s2 give the power at the step's
                // frequency.
                const double s = wav.at(f, 0) + 2.0 * std::cos(w) * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            // Scaling by 2/N turns that power into the amplitude of a sine at that frequency.
            const double amplitude = 2.0 * std::sqrt(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) / double(window);
            if (amplitude > strongest) {
                strongest = amplitude;
                loudest = step;
            }
        }
        heard.push_back(loudest);
    }
    return heard;
}

} // namespace

TEST_F(CaptureSourcesTest, AStallOfTheRecordingLoopKeepsEachSecondOfBothSidesOnceAndWhereItWasPlayed)
{
    constexpr int steps = 24;
    MicRecorder mic(m_issues, m_connection);
    SystemAudioTap tap(m_issues, m_connection);
    struct Side
    {
        const char *name;
        CaptureSource *source;
        QString sink;
        QString file;
    };
    const Side sides[] = {
        { "microphone", &mic, QStringLiteral("mic-feed"), QStringLiteral("mic.wav") },
        { "systemAudio", &tap, QStringLiteral("speakers"), QStringLiteral("tap.wav") },
    };
    // Each side hears a tone whose pitch steps every second, so that every second can be found in the file.
    std::vector<std::unique_ptr<velmora::test::Tone>> tones;
    for (const Side &side : sides)
        tones.push_back(std::make_unique<velmora::test::Tone>(side.sink, velmora::test::Tone::steps(steps)));
    for (const auto &tone : tones)
        ASSERT_TRUE(tone->waitUntilPlaying());
    for (const Side &side : sides)
        side.source->start(url(side.file));
    QThread::msleep(2500);

    // The loop that reads both streams stands still for 8 s while the server records on.
    {
        // Holding the connection lock for 8 s stops the loop that reads both streams, while the
        // server goes on recording and the backlog builds up.
        PulseConnection::Lock lock(*m_connection);
        QThread::msleep(8000);
    }
    // More time after the stall, so the later seconds can be found and placed.
    QThread::msleep(3500);

    std::optional<SourceOutcome> outcomes[2];
    uint64_t stopCalled[2];
    for (size_t i = 0; i < 2; ++i) {
        stopCalled[i] = HostTime::now();
        outcomes[i] = sides[i].source->stop();
    }
    tones.clear();

    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(sides[i].name);
        ASSERT_TRUE(outcomes[i]);
        const auto wav = readWav(path(sides[i].file));
        ASSERT_TRUE(wav);
        // The stall must not shorten or stretch the file by more than a second.
        EXPECT_NEAR(wav->seconds(), HostTime::seconds(stopCalled[i] - outcomes[i]->firstBufferHostTime), 1.0)
            << "the file follows the clock through the stall";

        // Where each second of the tone begins in the file, and how long it is heard there.
        const std::vector<int> heard = stepsHeard(*wav, steps);
        std::map<int, std::pair<double, int>> seconds;
        std::string profile;
        for (size_t window = 0; window < heard.size(); ++window) {
            // One character per window, the step's last digit or '.', added to the trace so that a
            // failure shows the file's layout.
            profile += heard[window] < 0 ? std::string(".") : std::to_string(heard[window] % 10);
            // For each step: the time of the first window it was heard in, and the number of
            // windows in which it was heard.
            if (heard[window] >= 0 && !seconds.count(heard[window]))
                seconds[heard[window]] = { double(window) / 10.0, 0 };
            if (heard[window] >= 0)
                ++seconds[heard[window]].second;
        }
        SCOPED_TRACE(profile);
        // At least 12 seconds of the tone must be found in each file.
        ASSERT_GE(seconds.size(), 12u);
        const int first = seconds.begin()->first, last = seconds.rbegin()->first;
        // The steps heard form an unbroken run, so no second of the stall went missing.
        EXPECT_EQ(int(seconds.size()), last - first + 1) << "no second of the stall is missing";
        // A second starts where the first one heard places it, each after the one before, and is heard
        // for a second, never twice.
        const double offset = std::next(seconds.begin())->second.first - (first + 1);
        for (const auto &[second, seen] : seconds) {
            if (second == first || second == last)
                continue;
            EXPECT_NEAR(seen.first - second, offset, 0.3) << "second " << second << " of the tone";
            // At most 12 windows (1.2 s) per step, so no second was written twice.
            EXPECT_LE(seen.second, 12) << "second " << second << " of the tone";
        }
    }
    // Nothing was lost, and nothing is blamed on the disk.
    const auto issues = takeIssues(m_stream);
    // No overrun is reported, and any other issue fails the test with its own message.
    EXPECT_TRUE(issuesWithCode(issues, CaptureIssue::Code::ringOverrun).empty());
    for (const CaptureIssue &issue : issues)
        ADD_FAILURE() << issue.message.toStdString();
}

TEST_F(CaptureSourcesTest, TimeThatWasPausedThroughAnAudioServerOutageIsNotMissing)
{
    velmora::test::PrivateAudioServer audio;
    ASSERT_TRUE(audio.start());
    auto connection = std::make_shared<PulseConnection>();
    MicRecorder mic(m_issues, connection);
    SystemAudioTap tap(m_issues, connection);
    mic.start(url(QStringLiteral("mic.wav")));
    tap.start(url(QStringLiteral("tap.wav")));
    QThread::msleep(1000);

    // Paused before the server goes away and resumed only once it is back.
    for (CaptureSource *source : { static_cast<CaptureSource *>(&mic), static_cast<CaptureSource *>(&tap) })
        source->pause(HostTime::now());
    audio.kill();
    ASSERT_EQ(
        outageNotices(
            takeIssuesUntil(
                m_stream, [](const auto &taken) { return outageNotices(taken, QStringLiteral("stopped")).size() == 2; },
                0ms),
            QStringLiteral("stopped"))
            .size(),
        2u);
    QThread::msleep(1500);
    ASSERT_TRUE(audio.start());
    const auto back = outageNotices(
        takeIssuesUntil(
            m_stream, [](const auto &taken) { return outageNotices(taken, QStringLiteral("back")).size() == 2; }, 0ms),
        QStringLiteral("back"));
    ASSERT_EQ(back.size(), 2u);
    // Resumed only after both back notices, then stopped at once; the outcomes are not needed.
    for (CaptureSource *source : { static_cast<CaptureSource *>(&mic), static_cast<CaptureSource *>(&tap) })
        source->resume(HostTime::now());
    mic.stop();
    tap.stop();

    // Each side says it is back, and that nothing is missing.
    const QString texts[] = {
        QStringLiteral("Your own audio will be recorded again when you resume. Nothing is missing: the recording "
                       "was paused while the sound system was away."),
        QStringLiteral("The patient side will be recorded again when you resume. Nothing is missing: the recording "
                       "was paused while the sound system was away."),
    };
    for (const auto &[source, text] : { std::pair { QStringLiteral("microphone"), texts[0] },
             std::pair { QStringLiteral("systemAudio"), texts[1] } }) {
        ASSERT_EQ(back.at(source).size(), 1u) << source.toStdString();
        EXPECT_EQ(back.at(source)[0].message, text);
        // Time spent paused is not counted as missing: the metadata holds "0.0".
        EXPECT_EQ(back.at(source)[0].metadata.value(QStringLiteral("missingSeconds")), QStringLiteral("0.0"));
    }
    // Nothing is reported beyond the stopped and back notices.
    EXPECT_TRUE(takeIssues(m_stream).empty());
}
