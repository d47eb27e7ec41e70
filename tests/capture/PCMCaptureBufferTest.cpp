/*
 * Checks that PCMCaptureBuffer turns host-time-stamped PCM buffers into a 16-bit WAV file at the
 * device's format, and that it reports what it could not keep. start opens the file for one
 * format. append and appendSilence pass each buffer through a pause gate into a ring that a writer
 * drains to disk. finish ends the capture and returns a SourceOutcome with frame, callback, drop
 * and pause totals. Losses reach the test as CaptureIssue entries on a stream subscribed to the
 * shared IssueReporter. StalledDisk and throwing write steps replace the disk write so the tests
 * can fill the ring or fail every write.
 */
#include "VelmoraCaptureCore/capture/PCMCaptureBuffer.h"
#include "VelmoraCaptureCore/capture/CaptureBufferError.h"

#include "AudioTestSupport.h"
#include "support/Coro.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <sys/stat.h>

using velmora::CaptureBufferError;
using velmora::CaptureIssue;
using velmora::IssueReporter;
using velmora::PCMBufferView;
using velmora::PCMCaptureBuffer;
using velmora::PulseRecordStream;
using velmora::SourceKind;
using velmora::SourceOutcome;
using velmora::WAVFileWriter;
using velmora::test::issuesWithCode;
using velmora::test::readWav;
using velmora::test::sine;
using velmora::test::takeIssues;
using Code = CaptureIssue::Code;
using namespace std::chrono_literals;

namespace {

// Sample rate 48000 and two channels; most tests start their capture with this format.
constexpr PulseRecordStream::Format stereo48k { 48000.0, 2 };
constexpr uint32_t bufferFrames = 960; // 20 ms at 48 kHz
// Host times are in nanoseconds, so the 20 ms step between tone buffers is 20'000'000.
constexpr uint64_t second = 1'000'000'000;
/// The account of the visit a capture is for, as the recorder gives it.
const QString visitAccount = QStringLiteral("5d41402abc4b2a76b9719d911017c592");

// Each test gets a fresh temporary directory for its WAV files and a reporter whose stream sees
// every issue the buffers raise.
class PCMCaptureBufferTest : public ::testing::Test
{
protected:
    // start takes a file URL, while readWav, QFile and stat take the plain path that path returns.
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir.filePath(name)); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    /// Appends count 20 ms buffers of a 1 kHz tone, stamped 20 ms apart from firstHostTime.
    static int appendTone(PCMCaptureBuffer &buffer, int count, uint64_t firstHostTime = second, int64_t firstFrame = 0)
    {
        // Counts the buffers append returned true for, so callers can compare it against count to
        // see refusals.
        int accepted = 0;
        for (int i = 0; i < count; ++i) {
            // The phase offset firstFrame + i * 960 keeps the tone continuous across buffers and
            // across separate calls, so the WAV can be compared against one long sine.
            const auto samples = sine(bufferFrames, 2, 1000.0, 48000.0, 0.5f, firstFrame + int64_t(i) * bufferFrames);
            accepted += buffer.append(
                PCMBufferView::interleaved(samples.data(), 2, bufferFrames), firstHostTime + uint64_t(i) * 20'000'000);
        }
        return accepted;
    }

    // m_issues must be declared before m_stream, because m_stream is initialised by subscribing to
    // it.
    std::shared_ptr<IssueReporter> m_issues = std::make_shared<IssueReporter>();
    IssueReporter::Stream m_stream = m_issues->subscribe();
    QTemporaryDir m_dir;
};

/// Blocks the first write until released, as a disk that stalls.
struct StalledDisk
{
    // Fulfilled from the writer thread, so the test knows the first write has begun and the ring
    // is no longer being drained.
    std::promise<void> entered;
    std::promise<void> release;
    // A shared_future lets the writer wait on release while the test keeps the promise to set it.
    std::shared_future<void> released = release.get_future().share();
    // exchange makes only the first write block; every later write goes straight to the file.
    std::atomic<bool> first { true };

    // The lambda captures this, so the StalledDisk must outlive the buffer. The tests declare it
    // first, and they set release before calling finish.
    PCMCaptureBuffer::WriteStep step()
    {
        return [this](WAVFileWriter &file, const float *samples, int64_t frames) {
            if (first.exchange(false)) {
                entered.set_value();
                released.wait();
            }
            file.write(samples, frames);
        };
    }
};

} // namespace

TEST_F(PCMCaptureBufferTest, WritesAdmittedAudioAsSixteenBitWavAtTheDeviceFormat)
{
    PCMCaptureBuffer buffer(m_issues, SourceKind::systemAudio);
    buffer.start(stereo48k, url(QStringLiteral("tone.wav")));
    // Fifty buffers of 960 frames make one second of tone, stamped from 5 s to 5.98 s.
    EXPECT_EQ(appendTone(buffer, 50, 5 * second), 50);
    // Beyond full scale is clipped, not wrapped around.
    const std::vector<float> loud { 1.5f, -1.5f, 0.25f, -0.25f };
    // Two stereo frames; the first frame is beyond full scale on both channels.
    EXPECT_TRUE(buffer.append(PCMBufferView::interleaved(loud.data(), 2, 2), 7 * second));
    const SourceOutcome outcome = buffer.finish();

    EXPECT_EQ(outcome.framesWritten, 50 * bufferFrames + 2);
    // Fifty tone buffers plus the loud two-frame buffer give 51 callbacks and 50 * 960 + 2 = 48002
    // frames.
    EXPECT_EQ(outcome.callbackCount, 51);
    EXPECT_EQ(outcome.firstBufferHostTime, 5 * second);
    EXPECT_EQ(outcome.lastBufferHostTime, 7 * second);
    EXPECT_EQ(outcome.lastBufferFrames, 2);
    EXPECT_EQ(outcome.droppedSamples, 0);
    // paused holds zero rather than being empty when the capture was never paused.
    EXPECT_EQ(outcome.paused, 0.0);
    EXPECT_EQ(outcome.pauseSpans, 0);

    const auto wav = readWav(path(QStringLiteral("tone.wav")));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav->info.samplerate, 48000);
    EXPECT_EQ(wav->info.channels, 2);
    ASSERT_EQ(wav->frames(), outcome.framesWritten);
    const auto expected = sine(50 * bufferFrames, 2, 1000.0, 48000.0, 0.5f);
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, double(std::abs(wav->samples[i] - expected[i])));
    // 1/32767 is one 16-bit quantisation step, so the tone must survive conversion to within a
    // step.
    EXPECT_LT(worst, 1.0 / 32767);
    // The first of the two loud frames; 1.5 and -1.5 must read back as 1.0 and -1.0.
    const int64_t last = wav->frames() - 2;
    EXPECT_NEAR(wav->at(last, 0), 1.0f, 1e-4);
    EXPECT_NEAR(wav->at(last, 1), -1.0f, 1e-4);
    EXPECT_NEAR(wav->at(last + 1, 0), 0.25f, 1e-4);
    EXPECT_TRUE(takeIssues(m_stream).empty());
}

// The expected pausedSeconds run from the pause instant to the first buffer admitted after a
// resume. For example, pause at 2 and first later buffer at 6 give 6 - 2 = 4. pauseSpans counts
// pauses that took effect, even when one span absorbs the next.
TEST_F(PCMCaptureBufferTest, TheGateJudgesEachBufferByItsOwnCaptureTime)
{
    // Host times in seconds; pauses and resumes are instants on the same clock.
    struct Step
    {
        enum { append, pause, resume } what;
        double at;
        // Whether append is expected to admit this buffer; only append steps use it.
        bool admitted = true;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        double pausedSeconds;
        int64_t pauseSpans;
    };
    const std::vector<Case> cases {
        { "audio captured before the pause instant still belongs to the file, however late it arrives",
            { { Step::append, 1 }, { Step::pause, 2 }, { Step::append, 1.99 }, { Step::append, 2, false },
                { Step::append, 3, false } },
            0.0, 1 },
        { "after a resume, earlier audio is refused and the first later buffer closes the paused span",
            { { Step::append, 1 }, { Step::pause, 2 }, { Step::resume, 5 }, { Step::append, 4.99, false },
                { Step::append, 6 }, { Step::append, 7 } },
            4.0, 1 },
        { "a second pause before any buffer was admitted extends the first span",
            { { Step::append, 1 }, { Step::pause, 2 }, { Step::resume, 3 }, { Step::pause, 4 }, { Step::resume, 5 },
                { Step::append, 7 } },
            5.0, 2 },
        { "a pause before the first buffer takes nothing out of the file's span",
            { { Step::pause, 1 }, { Step::resume, 2 }, { Step::append, 3 }, { Step::append, 4 } }, 0.0, 1 },
        { "a resume without a pause changes nothing, a second pause is the same pause",
            { { Step::append, 1 }, { Step::resume, 1.5 }, { Step::append, 1.4 }, { Step::pause, 2 }, { Step::pause, 3 },
                { Step::resume, 4 }, { Step::append, 4.5 } },
            2.5, 1 },
    };
    // Ten constant stereo frames; these cases check only the gate and the counters, not the
    // content.
    const std::vector<float> samples(2 * 10, 0.1f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PCMCaptureBuffer buffer(m_issues, SourceKind::microphone);
        buffer.start(stereo48k, url(QStringLiteral("gate.wav")));
        int64_t admitted = 0;
        for (const Step &step : c.steps) {
            // llround avoids truncation, so 1.99 s becomes exactly 1'990'000'000 ns, and the first
            // case can tell 1.99 (admitted) apart from 2 (refused).
            const uint64_t at = uint64_t(std::llround(step.at * double(second)));
            switch (step.what) {
            case Step::append:
                EXPECT_EQ(buffer.append(PCMBufferView::interleaved(samples.data(), 2, 10), at), step.admitted)
                    << "buffer at " << step.at;
                // The bool adds 0 or 1, so admitted ends as the count of buffers the case expects
                // in the file.
                admitted += step.admitted;
                break;
            case Step::pause:
                buffer.pause(at);
                break;
            case Step::resume:
                buffer.resume(at);
                break;
            }
        }
        const SourceOutcome outcome = buffer.finish();
        EXPECT_EQ(outcome.callbackCount, admitted);
        EXPECT_EQ(outcome.framesWritten, admitted * 10);
        ASSERT_TRUE(outcome.paused);
        EXPECT_NEAR(*outcome.paused, c.pausedSeconds, 1e-9);
        EXPECT_EQ(outcome.pauseSpans, c.pauseSpans);
        // Every case reuses the name gate.wav, and start refuses a name that already exists, so
        // the file must go before the next case.
        QFile::remove(path(QStringLiteral("gate.wav")));
    }
}

TEST_F(PCMCaptureBufferTest, TakesBuffersOfEveryLayoutItCanWriteAndCountsWhatItCannot)
{
    PCMCaptureBuffer buffer(m_issues, SourceKind::microphone);
    buffer.start(stereo48k, url(QStringLiteral("layouts.wav")));

    // A buffer of no frames passes the gate: it counts and stamps, and writes nothing.
    const std::vector<float> left(4800, 0.25f), right(4800, -0.25f);
    // Zero frames: counted in callbackCount and the host-time stamps, and adds nothing to
    // framesWritten.
    EXPECT_TRUE(buffer.append(PCMBufferView::interleaved(left.data(), 2, 0), 1 * second));
    // Planar stereo is interleaved on the way in.
    const float *planes[] = { left.data(), right.data() };
    EXPECT_TRUE(buffer.append(PCMBufferView::planar(planes, 2, 4800), 2 * second));
    // More than one second of planar audio does not fit the interleaving space: refused and counted.
    const std::vector<float> longPlane(72000, 0.5f);
    const float *longPlanes[] = { longPlane.data(), longPlane.data() };
    // 72000 frames is 1.5 s at 48 kHz. All 72000 * 2 = 144000 samples are refused and counted as
    // dropped.
    EXPECT_FALSE(buffer.append(PCMBufferView::planar(longPlanes, 2, 72000), 3 * second));
    // Without samples, or with another channel count than the capture's, a buffer is refused.
    EXPECT_FALSE(buffer.append(PCMBufferView::interleaved(nullptr, 2, 480), 4 * second));
    // Left is used here as one channel, which does not match the capture's two channels.
    EXPECT_FALSE(buffer.append(PCMBufferView::interleaved(left.data(), 1, 480), 5 * second));
    const SourceOutcome outcome = buffer.finish();

    // All five calls count, refused ones included, so the last host time is 5 s, taken from the
    // refused mono buffer.
    EXPECT_EQ(outcome.callbackCount, 5);
    EXPECT_EQ(outcome.firstBufferHostTime, 1 * second);
    EXPECT_EQ(outcome.lastBufferHostTime, 5 * second);
    EXPECT_EQ(outcome.framesWritten, 4800);
    // Only the oversized planar buffer adds to droppedSamples; the null and mono refusals add
    // nothing.
    EXPECT_EQ(outcome.droppedSamples, 144000);
    const auto lost = issuesWithCode(takeIssues(m_stream), Code::ringOverrun);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].metadata.value(QStringLiteral("droppedSamples")), QStringLiteral("144000"));
    // A microphone capture's loss message speaks of the user's own audio; the systemAudio tests
    // expect wording about patient audio.
    EXPECT_EQ(lost[0].message, QStringLiteral("Some of your own audio was lost while writing to disk."));

    const auto wav = readWav(path(QStringLiteral("layouts.wav")));
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->frames(), 4800);
    EXPECT_NEAR(wav->at(100, 0), 0.25f, 1e-4);
    EXPECT_NEAR(wav->at(100, 1), -0.25f, 1e-4);

    // A planar mono buffer is its own interleaved form.
    PCMCaptureBuffer mono(m_issues, SourceKind::microphone);
    // 4410 frames at 44100 Hz is 0.1 s of a 440 Hz tone.
    mono.start({ 44100.0, 1 }, url(QStringLiteral("mono.wav")));
    const auto tone = sine(4410, 1, 440.0, 44100.0, 0.5f);
    const float *monoPlanes[] = { tone.data() };
    EXPECT_TRUE(mono.append(PCMBufferView::planar(monoPlanes, 1, 4410), second));
    EXPECT_EQ(mono.finish().framesWritten, 4410);
    const auto monoWav = readWav(path(QStringLiteral("mono.wav")));
    ASSERT_TRUE(monoWav);
    EXPECT_EQ(monoWav->info.samplerate, 44100);
    EXPECT_NEAR(monoWav->at(10, 0), tone[10], 1e-4);
}

TEST_F(PCMCaptureBufferTest, FinishWithoutAStartIsEmptyAndQuiet)
{
    PCMCaptureBuffer buffer(m_issues, SourceKind::systemAudio);
    const std::vector<float> samples(20, 0.5f);
    EXPECT_FALSE(buffer.append(PCMBufferView::interleaved(samples.data(), 2, 10), second));
    // finish is called twice to show that a second finish, with no capture open, also returns the
    // empty outcome.
    for (int i = 0; i < 2; ++i) {
        const SourceOutcome outcome = buffer.finish();
        EXPECT_EQ(outcome, (SourceOutcome { 0, 0, 0, 0, 0, 0.0, 0, 0 }));
    }
    EXPECT_TRUE(takeIssues(m_stream).empty());
    // Neither the refused append nor finish may create a file.
    EXPECT_TRUE(QDir(m_dir.path()).isEmpty());
}

TEST_F(PCMCaptureBufferTest, RefusesADeviceFormatItCannotRecord)
{
    // Rejected formats: NaN, infinite, zero, negative, too low and too high rates, and a zero
    // channel count.
    const std::vector<PulseRecordStream::Format> formats {
        { std::numeric_limits<double>::quiet_NaN(), 2 },
        { std::numeric_limits<double>::infinity(), 2 },
        { 0.0, 2 },
        { -48000.0, 2 },
        { 0.5, 1 },
        { 48000.0, 0 },
        { 1e12, 2 },
    };
    for (const auto &format : formats) {
        SCOPED_TRACE(testing::Message() << format.sampleRate << " Hz, " << format.channels << " ch");
        PCMCaptureBuffer buffer(m_issues, SourceKind::microphone);
        try {
            buffer.start(format, url(QStringLiteral("refused.wav")));
            ADD_FAILURE() << "start did not throw";
        } catch (const CaptureBufferError &error) {
            EXPECT_EQ(error.errorCase(), CaptureBufferError::Case::unsupportedFormat);
            EXPECT_EQ(error.message(), QStringLiteral("The audio device reported a format we can't record"));
        }
        // After a refused start, the buffer behaves as if it had never started.
        EXPECT_EQ(buffer.finish().framesWritten, 0);
        // Format validation happens before any file is created.
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("refused.wav"))));
    }
    EXPECT_TRUE(takeIssues(m_stream).empty());
}

TEST_F(PCMCaptureBufferTest, NeverReplacesOrFollowsAnExistingName)
{
    QFile existing(path(QStringLiteral("existing.wav")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("an earlier recording");
    existing.close();
    const QString target = path(QStringLiteral("elsewhere.wav"));
    // Creates link.wav as a dangling symbolic link to elsewhere.wav, which does not exist.
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("link.wav"))));

    for (const QString &name : { QStringLiteral("existing.wav"), QStringLiteral("link.wav") }) {
        SCOPED_TRACE(name.toStdString());
        PCMCaptureBuffer buffer(m_issues, SourceKind::microphone);
        // start must refuse both an existing regular file and a link, and must not follow the
        // link.
        EXPECT_THROW(buffer.start(stereo48k, url(name)), WAVFileWriter::Error);
        const std::vector<float> samples(20, 0.5f);
        // After a failed start, append refuses buffers as if no capture were open.
        EXPECT_FALSE(buffer.append(PCMBufferView::interleaved(samples.data(), 2, 10), second));
        EXPECT_EQ(buffer.finish().framesWritten, 0);
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("an earlier recording"));
    // Following the link would have created the target file.
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(PCMCaptureBufferTest, TheFileIsPrivateWhateverTheUmask)
{
    // A umask of 0377 would strip even the owner's write bit, and 022 is a common default; 0600
    // must result in every case.
    for (const mode_t mask : { mode_t(0), mode_t(022), mode_t(0377) }) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        const mode_t previous = ::umask(mask);
        PCMCaptureBuffer buffer(m_issues, SourceKind::microphone);
        const QString name = QStringLiteral("private-%1.wav").arg(mask);
        buffer.start(stereo48k, url(name));
        ::umask(previous);
        struct stat info
        {
        };
        ASSERT_EQ(::stat(path(name).toUtf8().constData(), &info), 0);
        // Masking with 07777 also catches setuid, setgid and sticky bits, not just the permission
        // bits.
        EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
        buffer.finish();
    }
}

TEST_F(PCMCaptureBufferTest, EachDrainLeavesAFileThatReadsUpToIt)
{
    PCMCaptureBuffer buffer(m_issues, SourceKind::microphone);
    buffer.start(stereo48k, url(QStringLiteral("live.wav")));
    ASSERT_EQ(appendTone(buffer, 50), 50);
    // While the capture is still open, as after a crash: the header already covers the drained audio.
    std::optional<velmora::test::WavContents> wav;
    // Drains run on their own schedule, so the test polls until the open file's header covers all
    // 50 buffers.
    velmora::test::waitUntil([&] {
        wav = readWav(path(QStringLiteral("live.wav")));
        return wav && wav->frames() == 50 * bufferFrames;
    });
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->frames(), 50 * bufferFrames);
    // 50 buffers make exactly 1 s, and a sine of amplitude 0.5 has RMS 0.5/√2 ≈ 0.354.
    EXPECT_NEAR(wav->rms(0, 0.0, 1.0), 0.5 / std::sqrt(2.0), 0.01);
    buffer.finish();
}

TEST_F(PCMCaptureBufferTest, AStalledWriterLosesNothingUntilTheRingIsFullAndThenCountsExactly)
{
    // The ring holds five seconds: 250 buffers of 20 ms at 48 kHz stereo.
    struct Case
    {
        int buffersWhileStalled;
        int64_t dropped;
    };
    // 250 buffers exactly fill the ring with no loss. 300 overflow it by 50 buffers, which is 50 *
    // 960 * 2 = 96000 samples.
    for (const Case c : { Case { 200, 0 }, Case { 250, 0 }, Case { 300, 96000 } }) {
        SCOPED_TRACE(testing::Message() << c.buffersWhileStalled << " buffers while stalled");
        StalledDisk disk;
        PCMCaptureBuffer buffer(m_issues, SourceKind::systemAudio, disk.step());
        const QString name = QStringLiteral("stalled-%1.wav").arg(c.buffersWhileStalled);
        buffer.start(stereo48k, url(name), visitAccount);
        // This buffer is what the writer takes first, so it is inside the blocked write, not in
        // the ring.
        ASSERT_EQ(appendTone(buffer, 1), 1);
        ASSERT_EQ(disk.entered.get_future().wait_for(30s), std::future_status::ready);
        // Starts at 2 s and at frame 960, continuing the tone after the first buffer.
        const int accepted = appendTone(buffer, c.buffersWhileStalled, 2 * second, bufferFrames);
        EXPECT_EQ(accepted, std::min(c.buffersWhileStalled, 250));
        disk.release.set_value();
        const SourceOutcome outcome = buffer.finish();

        EXPECT_EQ(outcome.droppedSamples, c.dropped);
        // The stalled write is released before finish, so every admitted buffer reaches the file;
        // only the refused ones are missing.
        EXPECT_EQ(outcome.framesWritten, int64_t(1 + accepted) * bufferFrames);
        // Refused buffers still count as callbacks.
        EXPECT_EQ(outcome.callbackCount, 1 + c.buffersWhileStalled);
        const auto wav = readWav(path(name));
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->frames(), outcome.framesWritten);

        const auto issues = takeIssues(m_stream);
        const auto overruns = issuesWithCode(issues, Code::ringOverrun);
        if (c.dropped == 0) {
            EXPECT_TRUE(issues.empty());
            continue;
        }
        // One while recording, however many buffers were lost, and one with the totals at the end.
        ASSERT_EQ(overruns.size(), 2u);
        EXPECT_EQ(overruns[0].message, QStringLiteral("Some patient audio is being lost while writing to disk."));
        EXPECT_EQ(overruns[0].metadata.value(QStringLiteral("phase")), QStringLiteral("recording"));
        EXPECT_EQ(overruns[0].metadata.value(QStringLiteral("source")), QStringLiteral("systemAudio"));
        EXPECT_EQ(overruns[1].message, QStringLiteral("Some patient audio was lost while writing to disk."));
        EXPECT_EQ(overruns[1].metadata.value(QStringLiteral("droppedSamples")), QStringLiteral("96000"));
        // 96000 samples at two channels and 48 kHz is 96000 / 2 / 48000 = 1.00 s.
        EXPECT_EQ(overruns[1].metadata.value(QStringLiteral("approxSeconds")), QStringLiteral("1.00"));
        EXPECT_EQ(overruns[1].severity, CaptureIssue::Severity::degraded);
        for (const CaptureIssue &overrun : overruns)
            EXPECT_EQ(overrun.account, visitAccount) << "what the visit lacks is told to its clinician";
    }
}

TEST_F(PCMCaptureBufferTest, AWriteFailureOnEveryDrainIsReportedOnceAndTotalledAtTheEnd)
{
    // Counts write attempts so the test can wait for drains to reach each round of audio.
    std::atomic<int> attempts { 0 };
    PCMCaptureBuffer buffer(m_issues, SourceKind::microphone, [&](WAVFileWriter &, const float *, int64_t) {
        ++attempts;
        throw WAVFileWriter::Error("Couldn't write the audio file: No space left on device");
    });
    buffer.start(stereo48k, url(QStringLiteral("full.wav")), visitAccount);
    // Each round waits for a drain to try it, however seldom a busy machine lets the drain run.
    for (int round = 0; round < 5; ++round) {
        appendTone(buffer, 10, second + uint64_t(round) * 200'000'000, int64_t(round) * 10 * bufferFrames);
        // Waits until at least round + 1 writes have been attempted before appending more.
        ASSERT_TRUE(velmora::test::waitUntil([&] { return attempts.load() > round; })) << "round " << round;
    }
    const SourceOutcome outcome = buffer.finish();
    EXPECT_GE(attempts.load(), 3);

    EXPECT_EQ(outcome.framesWritten, 0);
    // Every appended sample is lost: 50 * 960 * 2 = 96000, which is 1.00 s at 48 kHz stereo.
    EXPECT_EQ(outcome.droppedSamples, 50 * bufferFrames * 2);
    const auto failures = issuesWithCode(takeIssues(m_stream), Code::bufferWriteFailed);
    // Repeated failures raise one issue while recording and one with the totals at the end, not
    // one per failed drain.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].message, QStringLiteral("Some of your own audio could not be written to disk."));
    EXPECT_EQ(failures[0].metadata.value(QStringLiteral("error")),
        QStringLiteral("Couldn't write the audio file: No space left on device"));
    EXPECT_EQ(failures[1].message, QStringLiteral("Some of your own audio could not be written to disk."));
    for (const CaptureIssue &failure : failures)
        EXPECT_EQ(failure.account, visitAccount) << "what the visit lacks is told to its clinician";
    EXPECT_EQ(failures[1].metadata.value(QStringLiteral("droppedSamples")), QStringLiteral("96000"));
    EXPECT_EQ(failures[1].metadata.value(QStringLiteral("approxSeconds")), QStringLiteral("1.00"));
}

TEST_F(PCMCaptureBufferTest, TheLastDrainAccountsForEverySampleLeftInTheRing)
{
    std::atomic<bool> failing { false };
    PCMCaptureBuffer buffer(m_issues, SourceKind::microphone, [&](WAVFileWriter &file, const float *s, int64_t frames) {
        if (failing)
            throw WAVFileWriter::Error("Couldn't write the audio file: Input/output error");
        file.write(s, frames);
    });
    buffer.start(stereo48k, url(QStringLiteral("last.wav")));
    appendTone(buffer, 50);
    // Waits until the first second of tone is on disk, so those frames are written before any
    // write fails.
    ASSERT_TRUE(velmora::test::waitUntil([&] {
        const auto written = readWav(path(QStringLiteral("last.wav")));
        return written && written->frames() == 50 * bufferFrames;
    }));
    // Two seconds arrive as the disk goes bad: four half-second writes are left for the end.
    failing = true;
    // 100 buffers, 2 s, continuing from 3 s and frame 48000.
    appendTone(buffer, 100, 3 * second, 50 * bufferFrames);
    const SourceOutcome outcome = buffer.finish();

    const int64_t appended = 150 * bufferFrames * 2;
    // Every appended sample is either written or dropped: 150 * 960 * 2 = 288000.
    EXPECT_EQ(outcome.framesWritten * 2 + outcome.droppedSamples, appended);
    // Only the 100 buffers appended after the failure began are lost, which is 192000 samples.
    EXPECT_EQ(outcome.droppedSamples, 100 * bufferFrames * 2);
    const auto wav = readWav(path(QStringLiteral("last.wav")));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->frames(), outcome.framesWritten);
}

TEST_F(PCMCaptureBufferTest, EachCaptureStartsAfresh)
{
    PCMCaptureBuffer buffer(m_issues, SourceKind::microphone);
    buffer.start(stereo48k, url(QStringLiteral("first.wav")));
    appendTone(buffer, 10);
    buffer.pause(2 * second);
    buffer.resume(3 * second);
    appendTone(buffer, 1, 4 * second);
    const std::vector<float> tooLong(2 * 72000, 0.5f);
    const float *planes[] = { tooLong.data(), tooLong.data() };
    // This oversized planar buffer is refused, which gives the first capture both a dropped count
    // and an overrun issue to carry over.
    buffer.append(PCMBufferView::planar(planes, 2, 72000), 5 * second);
    const SourceOutcome first = buffer.finish();
    // Ten tone buffers, one after the resume, and the refused planar buffer make 12 callbacks.
    EXPECT_EQ(first.callbackCount, 12);
    EXPECT_EQ(first.pauseSpans, 1);
    EXPECT_GT(first.droppedSamples, 0);
    // Empties the stream so the check below sees only issues from the second capture.
    takeIssues(m_stream);

    // A different rate and channel count: none of the first capture's counters, pause state or
    // format may carry over.
    buffer.start({ 44100.0, 1 }, url(QStringLiteral("second.wav")));
    const auto tone = sine(441, 1, 440.0, 44100.0, 0.5f);
    EXPECT_TRUE(buffer.append(PCMBufferView::interleaved(tone.data(), 1, 441), 10 * second));
    // The local name second shadows the nanosecond constant, so the line below reaches the
    // constant as ::second.
    const SourceOutcome second = buffer.finish();
    EXPECT_EQ(second, (SourceOutcome { 441, 10 * ::second, 10 * ::second, 0, 1, 0.0, 0, 441 }));
    EXPECT_TRUE(takeIssues(m_stream).empty());
    const auto wav = readWav(path(QStringLiteral("second.wav")));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->info.channels, 1);
    EXPECT_EQ(wav->frames(), 441);
}

TEST_F(PCMCaptureBufferTest, SilenceWhileTheWriterStallsCrowdsNoAudioOutAndIsGatedLikeAudio)
{
    StalledDisk disk;
    PCMCaptureBuffer buffer(m_issues, SourceKind::microphone, disk.step());
    buffer.start(stereo48k, url(QStringLiteral("gap.wav")));
    ASSERT_EQ(appendTone(buffer, 1), 1);
    ASSERT_EQ(disk.entered.get_future().wait_for(30s), std::future_status::ready);
    // Eight seconds of silence, in the stream's blocks, then four seconds of audio: more than the ring's
    // five seconds together, and all of it kept.
    constexpr uint32_t block = 4096;
    uint64_t at = second + 20'000'000;
    int64_t silent = 0;
    while (silent < 8 * 48000) {
        EXPECT_TRUE(buffer.appendSilence(block, at));
        silent += block;
        // 4096 * 10^9 / 48000 truncates to 85333333 ns per block.
        at += uint64_t(block) * second / 48000;
    }
    // While the disk is stalled, about 8 s of silence and 4 s of tone exceed the ring's five
    // seconds. The test still expects all of it admitted and none dropped.
    EXPECT_EQ(appendTone(buffer, 200, at, bufferFrames), 200);
    at += uint64_t(200) * 20'000'000;
    // Silence inside a pause stays out, as audio does.
    buffer.pause(at);
    // One nanosecond after the pause instant, silence is refused, just as an audio buffer would
    // be.
    EXPECT_FALSE(buffer.appendSilence(block, at + 1));
    disk.release.set_value();
    const SourceOutcome outcome = buffer.finish();

    EXPECT_EQ(outcome.droppedSamples, 0);
    EXPECT_EQ(outcome.framesWritten, bufferFrames + silent + 200 * bufferFrames);
    const auto wav = readWav(path(QStringLiteral("gap.wav")));
    ASSERT_TRUE(wav);
    // tone is 0.02 s and gap is 385024 / 48000 ≈ 8.02 s. These mark where the silence sits in the
    // file.
    const double tone = double(bufferFrames) / 48000.0, gap = double(silent) / 48000.0;
    // 10 ms margins keep the tone at both edges out of the silent window.
    EXPECT_LT(wav->rms(0, tone + 0.01, tone + gap - 0.01), 0.001);
    // 0.354 is 0.5/√2, the RMS of the half-scale tone that follows the silence.
    EXPECT_NEAR(wav->rms(0, tone + gap + 0.01, wav->seconds() - 0.01), 0.354, 0.01);
    EXPECT_TRUE(takeIssues(m_stream).empty());
}
