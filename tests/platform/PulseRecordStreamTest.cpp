#include "Platform/PulseRecordStream.h"

#include "Platform/HostTime.h"
#include "Platform/PulseLoop.h"

#include "support/Coro.h"
#include "support/PrivateAudioServer.h"
#include "support/Services.h"
#include "support/TonePlayer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <mutex>
#include <vector>

using velmora::HostTime;
using velmora::PulseConnection;
using velmora::PulseError;
using velmora::PulseRecordStream;

namespace {

struct Collected
{
    std::mutex lock;
    uint64_t frames = 0;
    uint64_t firstHostTime = 0;
    uint64_t lastHostTime = 0;
    double sumSquares = 0;
    uint64_t samples = 0;
    uint32_t maxChunk = 0;
    bool monotonic = true;
    int64_t firstLoudFrame = -1;
    uint64_t firstLoudHostTime = 0;

    PulseRecordStream::Handler handler(uint32_t channels, double sampleRate = 48000)
    {
        return [this, channels, sampleRate](const float *data, uint32_t count, uint64_t hostTime) {
            std::lock_guard guard(lock);
            if (firstHostTime == 0)
                firstHostTime = hostTime;
            if (hostTime < lastHostTime)
                monotonic = false;
            lastHostTime = hostTime;
            if (!data) {
                // Silence, as a count.
                frames += count;
                maxChunk = std::max(maxChunk, count);
                samples += uint64_t(count) * channels;
                return true;
            }
            for (uint32_t f = 0; f < count && firstLoudFrame < 0; ++f)
                if (std::abs(data[size_t(f) * channels]) > 0.1f) {
                    firstLoudFrame = int64_t(frames + f);
                    firstLoudHostTime = hostTime + uint64_t(double(f) * 1e9 / sampleRate);
                }
            frames += count;
            maxChunk = std::max(maxChunk, count);
            for (uint64_t i = 0; i < uint64_t(count) * channels; ++i)
                sumSquares += double(data[i]) * data[i];
            samples += uint64_t(count) * channels;
            return true;
        };
    }
};

} // namespace

/// The spans of audio a stream tells as lost, as they come on the server's thread.
struct Losses
{
    std::mutex lock;
    std::vector<PulseRecordStream::Span> spans;

    PulseRecordStream::EventHandler handler()
    {
        return [this](PulseRecordStream::Event event, PulseRecordStream::Span span) {
            std::lock_guard guard(lock);
            if (event == PulseRecordStream::Event::audioLost)
                spans.push_back(span);
        };
    }
    bool any()
    {
        std::lock_guard guard(lock);
        return !spans.empty();
    }
};

/// Whether the stream has handed on the tone it records.
bool hearsTheTone(Collected &collected)
{
    return velmora::test::waitUntil([&] {
        std::lock_guard guard(collected.lock);
        return collected.firstLoudFrame >= 0;
    });
}

/// A stream recording a tone on one source, with what it hands on, what it tells as lost, and when it
/// started and stopped.
struct ToneRecording
{
    std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>();
    Losses lost;
    Collected collected;
    PulseRecordStream stream { connection };
    PulseRecordStream::Format format;
    uint64_t started = 0;
    uint64_t stopped = 0;

    /// Starts on source, read as so many channels, and waits until the tone comes through.
    bool start(const QString &source, uint32_t channels)
    {
        started = HostTime::now();
        format = stream.start(source, collected.handler(channels), lost.handler());
        return hearsTheTone(collected);
    }
    void stop()
    {
        stream.stop();
        stopped = HostTime::now();
    }
    double recordedSeconds()
    {
        std::lock_guard guard(collected.lock);
        return double(collected.frames) / format.sampleRate;
    }
    double wallSeconds() const { return HostTime::seconds(stopped - started); }
};

TEST(PulseRecordStreamTest, DeliversTheSourceAtItsOwnFormatStampedOnTheHostClock)
{
    VELMORA_REQUIRE_SERVICES();
    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    const auto expected = stream.formatOf(QStringLiteral("virtual-mic"));
    Collected collected;
    const uint64_t before = HostTime::now();
    const auto format = stream.start(QStringLiteral("virtual-mic"), collected.handler(expected.channels));
    EXPECT_EQ(format.sampleRate, expected.sampleRate);
    EXPECT_EQ(format.channels, expected.channels);
    QThread::msleep(1500);
    stream.stop();
    const uint64_t after = HostTime::now();

    std::lock_guard guard(collected.lock);
    const double seconds = double(collected.frames) / format.sampleRate;
    EXPECT_NEAR(seconds, HostTime::seconds(after - before), 0.3);
    EXPECT_GE(collected.firstHostTime + 200'000'000, before);
    // The source remaps an output's monitor: the output renders a moment ahead, and its frames are stamped
    // for when they play.
    EXPECT_LE(collected.lastHostTime, after + 25'000'000);
    EXPECT_TRUE(collected.monotonic);
    EXPECT_LE(collected.maxChunk, PulseRecordStream::maxFramesPerCallback);
    EXPECT_FALSE(stream.isRunning());
}

TEST(PulseRecordStreamTest, AnIdleMonitorKeepsItsTimelineWithSilence)
{
    VELMORA_REQUIRE_SERVICES();
    // A fresh null sink with nothing playing: its monitor delivers nothing until something plays.
    int status = 0;
    const QString module = velmora::test::run(QStringLiteral("pactl"),
        { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=idle-sink") },
        &status)
                               .trimmed();
    ASSERT_EQ(status, 0);
    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    const auto expected = stream.formatOf(QStringLiteral("idle-sink.monitor"));
    Collected collected;
    const uint64_t before = HostTime::now();
    const auto format
        = stream.start(QStringLiteral("idle-sink.monitor"), collected.handler(expected.channels, expected.sampleRate));
    QThread::msleep(2000);
    const uint64_t toneStart = HostTime::now();
    QProcess player;
    player.start(QStringLiteral("pacat"),
        { QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
            QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"), QStringLiteral("--device=idle-sink") });
    ASSERT_TRUE(player.waitForStarted());
    std::vector<float> tone(48000 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    player.write(reinterpret_cast<const char *>(tone.data()), qint64(tone.size() * sizeof(float)));
    player.closeWriteChannel();
    player.waitForFinished(10000);
    QThread::msleep(300);
    stream.stop();
    const uint64_t after = HostTime::now();
    velmora::test::run(QStringLiteral("pactl"), { QStringLiteral("unload-module"), module });

    std::lock_guard guard(collected.lock);
    const double seconds = double(collected.frames) / format.sampleRate;
    // The file follows the clock, the silent first two seconds included.
    EXPECT_NEAR(seconds, HostTime::seconds(after - before), 0.5);
    EXPECT_GT(stream.insertedSilenceFrames(), uint64_t(format.sampleRate * 0.5));
    EXPECT_GT(collected.sumSquares / double(collected.samples), 0.01);
    // The tone sits in the file where the clock says it was captured, never before it was played (how
    // long the player takes to start depends on the machine's load).
    ASSERT_GE(collected.firstLoudFrame, 0);
    const double toneOffset = double(collected.firstLoudFrame) / format.sampleRate;
    EXPECT_NEAR(toneOffset, HostTime::seconds(collected.firstLoudHostTime - collected.firstHostTime), 0.05);
    EXPECT_GE(toneOffset, HostTime::seconds(toneStart - before) - 0.1);
}

TEST(PulseRecordStreamTest, AMissingSourceFailsToStartAndStopIsSafe)
{
    VELMORA_REQUIRE_SERVICES();
    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    Collected collected;
    EXPECT_THROW(stream.start(QStringLiteral("no-such-source"), collected.handler(2)), PulseError);
    EXPECT_FALSE(stream.isRunning());
    stream.stop();
}

TEST(PulseRecordStreamTest, AStallIsNotAGap)
{
    VELMORA_REQUIRE_SERVICES();
    // A tone into the microphone's sink keeps the source streaming whatever earlier tests left playing.
    QTemporaryFile toneFile;
    ASSERT_TRUE(toneFile.open());
    std::vector<float> tone(48000 * 12);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.2f * float(std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    toneFile.write(reinterpret_cast<const char *>(tone.data()), qint64(tone.size() * sizeof(float)));
    toneFile.flush();
    QProcess player;
    player.setStandardInputFile(toneFile.fileName());
    player.start(QStringLiteral("pacat"),
        { QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
            QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"), QStringLiteral("--device=mic-feed") });
    ASSERT_TRUE(player.waitForStarted());

    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    const auto expected = stream.formatOf(QStringLiteral("virtual-mic"));
    Collected collected;
    const uint64_t before = HostTime::now();
    const auto format = stream.start(QStringLiteral("virtual-mic"), collected.handler(expected.channels));
    // A sink that was idle takes a while before its monitor streams.
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard guard(collected.lock);
            if (collected.firstLoudFrame >= 0)
                break;
        }
        QThread::msleep(10);
    }
    QThread::msleep(300);
    const uint64_t silenceBefore = stream.insertedSilenceFrames();
    for (int stall = 0; stall < 2; ++stall) {
        QThread::msleep(500);
        // Holding the loop's lock keeps its thread from reading: what the server sends meanwhile arrives
        // afterwards in one burst, stamped as if it had just been captured.
        PulseConnection::Lock lock(*connection);
        QThread::msleep(300);
    }
    QThread::msleep(700);
    const uint64_t silenceAdded = stream.insertedSilenceFrames() - silenceBefore;
    stream.stop();
    const uint64_t after = HostTime::now();
    player.kill();
    player.waitForFinished();

    std::lock_guard guard(collected.lock);
    ASSERT_GE(collected.firstLoudFrame, 0);
    EXPECT_NEAR(double(collected.frames) / format.sampleRate, HostTime::seconds(after - before), 0.15);
    EXPECT_LT(double(silenceAdded) / format.sampleRate, 0.1);
}

TEST(PulseRecordStreamTest, ALongIdleSpellIsHandedOnAsTimePasses)
{
    VELMORA_REQUIRE_SERVICES();
    int status = 0;
    const QString module = velmora::test::run(QStringLiteral("pactl"),
        { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=idle-long") },
        &status)
                               .trimmed();
    ASSERT_EQ(status, 0);
    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    std::mutex lock;
    uint64_t frames = 0, largestBurst = 0, burst = 0, lastCall = 0;
    const uint64_t before = HostTime::now();
    const auto format = stream.start(QStringLiteral("idle-long.monitor"), [&](const float *, uint32_t count, uint64_t) {
        std::lock_guard guard(lock);
        // Calls within a millisecond of each other are one hand-over.
        const uint64_t now = HostTime::now();
        burst = now - lastCall < 1'000'000 ? burst + count : count;
        lastCall = now;
        largestBurst = std::max(largestBurst, burst);
        frames += count;
        return true;
    });
    QThread::msleep(3000);
    stream.stop();
    const uint64_t after = HostTime::now();
    velmora::test::run(QStringLiteral("pactl"), { QStringLiteral("unload-module"), module });

    std::lock_guard guard(lock);
    EXPECT_NEAR(double(frames) / format.sampleRate, HostTime::seconds(after - before), 0.2);
    EXPECT_LT(double(largestBurst) / format.sampleRate, 1.0);
}

TEST(PulseRecordStreamTest, ARecordingWakesTheLoopInBatchesWithoutHoldingBackQueries)
{
    VELMORA_REQUIRE_SERVICES();
    using namespace std::chrono;
    auto connection = std::make_shared<PulseConnection>();
    std::atomic<uint64_t> deliveries { 0 };
    const auto count = [&deliveries](const float *, uint32_t, uint64_t) {
        ++deliveries;
        return true;
    };
    PulseRecordStream mic(connection);
    PulseRecordStream monitor(connection);
    mic.start(QStringLiteral("virtual-mic"), count);
    monitor.start(QStringLiteral("speakers.monitor"), count);
    QThread::msleep(200);

    const velmora::PulseLoop &loop = *connection->mainloop();
    const uint64_t wakeUpsBefore = loop.wakeUps();
    const uint64_t deliveriesBefore = deliveries.load();
    const auto start = steady_clock::now();
    QThread::msleep(1000);
    const uint64_t wakeUps = loop.wakeUps() - wakeUpsBefore;
    const uint64_t delivered = deliveries.load() - deliveriesBefore;
    const auto elapsed = steady_clock::now() - start;
    // The harness's devices slice their audio into a few milliseconds; the loop gathers the slices.
    EXPECT_LE(wakeUps, uint64_t(elapsed / milliseconds(20)) + 5);
    EXPECT_GT(delivered, 2 * wakeUps);

    // A query is answered without waiting out the loop's pause, each time.
    const auto queries = steady_clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(connection->serverInfo().defaultSourceName.isEmpty());
    EXPECT_LT(steady_clock::now() - queries, 20 * milliseconds(20));
    mic.stop();
    monitor.stop();
}

TEST(PulseRecordStreamTest, ADeviceThatGoesAwayWhileTheServerRunsMovesTheStreamWithoutReopeningIt)
{
    VELMORA_REQUIRE_SERVICES();
    int status = 0;
    const QString module = velmora::test::run(QStringLiteral("pactl"),
        { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=going") },
        &status)
                               .trimmed();
    ASSERT_EQ(status, 0);
    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    using Event = PulseRecordStream::Event;
    std::mutex lock;
    std::vector<Event> events;
    std::atomic<int> chosen { 0 };
    std::atomic<uint64_t> frames { 0 };
    stream.start(
        QStringLiteral("going.monitor"),
        [&](const float *, uint32_t count, uint64_t) {
            frames += count;
            return true;
        },
        [&](Event event, PulseRecordStream::Span) {
            std::lock_guard guard(lock);
            if (event != Event::suspended && event != Event::resumed)
                events.push_back(event);
        },
        [&](PulseConnection &) {
            ++chosen;
            return QStringLiteral("going.monitor");
        });

    velmora::test::run(QStringLiteral("pactl"), { QStringLiteral("unload-module"), module });
    const auto moved = [&] {
        std::lock_guard guard(lock);
        return !events.empty();
    };
    ASSERT_TRUE(velmora::test::waitUntil(moved));
    const uint64_t framesWhenMoved = frames.load();
    // Well past the first try a reopening would make.
    QThread::msleep(4 * PulseRecordStream::firstReopenDelay.count());
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(events, std::vector<Event> { Event::moved });
    }
    EXPECT_EQ(chosen.load(), 0);
    EXPECT_TRUE(stream.isRunning());
    EXPECT_GT(frames.load(), framesWhenMoved);
    stream.stop();
    EXPECT_FALSE(stream.isRunning());
}

TEST(PulseRecordStreamTest, AudioTheServerCouldNotQueueWhileWeStoodStillIsToldAsLostWhereItWas)
{
    VELMORA_REQUIRE_SERVICES();
    // Eight channels at 48 kHz: the server queues its 4 MiB per stream for under six seconds of them.
    int status = 0;
    const QString module = velmora::test::run(QStringLiteral("pactl"),
        { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=velmora-wide"),
            QStringLiteral("channels=8"), QStringLiteral("rate=48000") },
        &status)
                               .trimmed();
    ASSERT_EQ(status, 0);
    velmora::test::Tone tone(QStringLiteral("velmora-wide"), 440.0, 30.0);
    ASSERT_TRUE(tone.waitUntilPlaying());
    ToneRecording recording;
    const bool heard = recording.start(QStringLiteral("velmora-wide.monitor"), 8);
    ASSERT_EQ(recording.format.channels, 8u);
    ASSERT_TRUE(heard);
    Losses &lost = recording.lost;

    const uint64_t stalled = HostTime::now();
    {
        PulseConnection::Lock held(*recording.connection);
        QThread::msleep(9000);
    }
    const uint64_t resumed = HostTime::now();
    ASSERT_TRUE(velmora::test::waitUntil([&] { return lost.any(); }));
    QThread::msleep(500);
    recording.stop();
    tone.stop();
    velmora::test::run(QStringLiteral("pactl"), { QStringLiteral("unload-module"), module });

    std::lock_guard guard(lost.lock);
    ASSERT_EQ(lost.spans.size(), 1u);
    // What the server queued comes first and is in the recording; what it dropped once its queue was full
    // is silence up to where we went on, told with its length.
    const double missing = HostTime::seconds(lost.spans[0].to - lost.spans[0].from);
    EXPECT_GT(missing, 2.5);
    EXPECT_LT(missing, 4.5);
    EXPECT_GT(HostTime::seconds(lost.spans[0].from - stalled), 4.5);
    EXPECT_NEAR(HostTime::seconds(lost.spans[0].to) - HostTime::seconds(resumed), 0.0, 0.3);
    EXPECT_NEAR(recording.recordedSeconds(), recording.wallSeconds(), 0.3);
}

TEST(PulseRecordStreamTest, AServerThatStandsStillAndCatchesUpLosesNothingAndKeepsItsTimeline)
{
    VELMORA_REQUIRE_SERVICES();
    struct Case
    {
        const char *name;
        bool loopStopped;
        bool slowCatchUp;
    };
    // Caught up at once, the server hands over what it renders for the time it stood still in one piece.
    // A server that catches up slowly (a loaded machine) does so bit by bit, with pauses.
    const Case cases[] = { { "the whole session, the stream's thread continued first", true, false },
        { "the whole session, the server catching up slowly", true, true }, { "the server alone", false, false },
        { "the server alone, catching up slowly", false, true } };
    for (const Case &with : cases) {
        SCOPED_TRACE(with.name);
        velmora::test::PrivateAudioServer audio;
        ASSERT_TRUE(audio.start());
        velmora::test::Tone tone(QStringLiteral("speakers"), 440.0, 30.0);
        ASSERT_TRUE(tone.waitUntilPlaying());
        ToneRecording recording;
        const bool heard = recording.start(QStringLiteral("speakers.monitor"), 2);
        ASSERT_EQ(recording.format.channels, 2u);
        ASSERT_TRUE(heard);
        PulseRecordStream &stream = recording.stream;
        const uint64_t silenceBefore = stream.insertedSilenceFrames();

        const pid_t server = pid_t(audio.processId());
        ASSERT_EQ(::kill(server, SIGSTOP), 0);
        if (with.loopStopped) {
            PulseConnection::Lock held(*recording.connection);
            QThread::msleep(3000);
        } else {
            QThread::msleep(3000);
        }
        ASSERT_EQ(::kill(server, SIGCONT), 0);
        for (int slice = 0; with.slowCatchUp && slice < 6; ++slice) {
            QThread::usleep(3000);
            ::kill(server, SIGSTOP);
            QThread::usleep(700'000);
            ::kill(server, SIGCONT);
        }
        // The stream hears the tone again once the server is back.
        const uint64_t framesBack = [&] {
            std::lock_guard guard(recording.collected.lock);
            return recording.collected.frames;
        }();
        ASSERT_TRUE(velmora::test::waitUntil([&] {
            std::lock_guard guard(recording.collected.lock);
            return recording.collected.frames > framesBack + uint64_t(recording.format.sampleRate);
        }));
        recording.stop();

        // The server rendered the time it stood still: no silence stands in for it, nothing is lost, and
        // the file still follows the clock.
        EXPECT_NEAR(recording.recordedSeconds(), recording.wallSeconds(), 0.3);
        EXPECT_LT(double(stream.insertedSilenceFrames() - silenceBefore) / recording.format.sampleRate, 0.1);
        EXPECT_FALSE(recording.lost.any());
    }
}
