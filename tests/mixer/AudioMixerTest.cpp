/*
 * Tests AudioMixer, which reads one or two source WAV files (system audio and microphone), aligns
 * them by their start offsets, corrects measured sample rates, resamples to a 16000 Hz mono mix
 * and writes it to a private staged file that commit then renames onto the destination. Inputs are
 * written with the MixerFixtures helpers inside a TemporaryDataHome. plan is checked alone for
 * silence and rate choices, mix for samples and MixResult, and commit for placing or discarding
 * the staged file. Expected samples follow from full scale 32767: a level of 0.5 at half gain is
 * about 8192.
 */
#include "MixerFixtures.h"

#include "VelmoraCaptureCore/capture/AudioFileError.h"
#include "VelmoraCaptureCore/capture/AudioMixer.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>

#include <sys/resource.h>
#include <sys/stat.h>

namespace velmora {
namespace {

using test::readSamples;
using test::sourceTrack;
using test::writeLevel;
using test::writeWav;

constexpr SourceKind systemAudio = SourceKind::systemAudio;
constexpr SourceKind microphone = SourceKind::microphone;

/// Index of the first sample louder than threshold, or -1.
int64_t firstLoud(const std::vector<short> &samples, int threshold = 64)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(int(samples[i])) > threshold)
            return int64_t(i);
    return -1;
}

// Records a test failure when stat fails but still returns the zeroed struct, so callers then
// compare against zero fields.
struct stat statusOf(const QString &path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

unsigned modeOf(const QString &path)
{
    struct stat status
    {
    };
    // Keeps only the permission bits, e.g. a mode of 0100600 gives 0600; a path stat can't read
    // gives 0, which matches neither 0600 nor 0700.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

class AudioMixerTest : public ::testing::Test
{
protected:
    QString file(const QString &name) const { return home.path(name); }
    // A fixed destination name lets the staged-file test check that the staged name starts with
    // the same stem.
    QUrl destination() const { return QUrl::fromLocalFile(file(QStringLiteral("mac-20240428-101500.wav"))); }

    test::TemporaryDataHome home;
};

// The microphone starts 1.25 s later: 1.25 × 16000 = 20000 frames of silence, then its 96000
// frames at 48000 Hz become 2 s × 16000 = 32000 frames, 52000 in all.
TEST_F(AudioMixerTest, LaterSourceStartsWithLeadingSilence)
{
    // The system audio is silent, so everything audible in the mix is the microphone's.
    writeLevel(file("system.wav"), 48000, 2, 96000, 0.0f);
    writeLevel(file("mic.wav"), 48000, 2, 96000, 0.5f);
    const AudioMixer::StagedMix staged = AudioMixer::mix(
        { sourceTrack(systemAudio, file("system.wav")), sourceTrack(microphone, file("mic.wav"), 1.25) },
        destination());

    const MixResult &result = staged.result;
    EXPECT_EQ(result.alignmentOffsets, (std::map<SourceKind, double> { { systemAudio, 0.0 }, { microphone, 1.25 } }));
    EXPECT_EQ(result.contributed, (std::vector<SourceKind> { systemAudio, microphone }));
    EXPECT_EQ(result.frames, 20000 + 32000);
    EXPECT_DOUBLE_EQ(result.duration, 52000 / 16000.0);
    EXPECT_EQ(result.shortReads, 0);
    EXPECT_EQ(result.rejectedOffsets, (std::map<SourceKind, double> {}));
    EXPECT_EQ(result.rejectedRates, (std::map<SourceKind, MixResult::RejectedRate> {}));

    const std::vector<short> samples = readSamples(staged.url.toLocalFile());
    ASSERT_EQ(int64_t(samples.size()), result.frames);
    // The resampler's filter rings for a few frames before a step.
    EXPECT_NEAR(double(firstLoud(samples)), 20000.0, 8.0);
    // Two sources: each at half gain.
    EXPECT_NEAR(samples[40000], 8192, 2);
}

// Checks plan alone: the offset in seconds × 16000 gives silenceRemaining, e.g. 1.024 s is 16384
// frames and 30.0 s is 480000. Anything over 30 s is refused, leaving no silence and an alignment
// offset of 0 and recording the refused value in rejectedOffsets; a track with no outcome gets no
// silence either.
TEST_F(AudioMixerTest, OffsetsBecomeLeadingSilence)
{
    writeLevel(file("a.wav"), 48000, 1, 4800, 0.1f);
    struct Case
    {
        const char *name;
        std::optional<double> offset;
        int64_t silence;
        std::optional<double> rejected;
    };
    const std::vector<Case> cases {
        { "1.25 s", 1.25, 20000, std::nullopt },
        { "exactly one chunk", 1.024, 16384, std::nullopt },
        { "30.0 s is the limit and applies", 30.0, 480000, std::nullopt },
        { "30.0001 s is refused", 30.0001, 0, 30.0001 },
        { "no outcome", std::nullopt, 0, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SourceTrack later = sourceTrack(microphone, file("a.wav"), c.offset.value_or(0.0));
        // Without an outcome there is no offset to apply.
        if (!c.offset)
            later.outcome.reset();
        const AudioMixer::Plan plan = AudioMixer::plan({ sourceTrack(systemAudio, file("a.wav")), later });
        ASSERT_EQ(plan.readers.size(), 2u);
        EXPECT_EQ(plan.readers[0]->silenceRemaining, 0);
        EXPECT_EQ(plan.readers[1]->silenceRemaining, c.silence);
        EXPECT_NEAR(plan.alignmentOffsets.at(microphone), c.rejected ? 0.0 : c.offset.value_or(0.0), 1e-9);
        if (c.rejected) {
            EXPECT_NEAR(plan.rejectedOffsets.at(microphone), *c.rejected, 1e-9);
        } else {
            EXPECT_TRUE(plan.rejectedOffsets.empty());
        }
    }

    // A first buffer at host time 0 means unknown: it neither anchors nor shifts.
    SourceTrack unknown = sourceTrack(systemAudio, file("a.wav"));
    // An unknown start on the earlier track leaves nothing to measure the microphone's 2.0 s
    // offset against, so neither reader gets leading silence.
    unknown.outcome->firstBufferHostTime = 0;
    const AudioMixer::Plan plan = AudioMixer::plan({ unknown, sourceTrack(microphone, file("a.wav"), 2.0) });
    EXPECT_EQ(plan.readers[0]->silenceRemaining, 0);
    EXPECT_EQ(plan.readers[1]->silenceRemaining, 0);
}

// 1.024 s is 16384 frames, exactly one chunk, after which the microphone's 2 s arrive in full
// reads: 16384 + 32000 frames and no short reads.
TEST_F(AudioMixerTest, LeadingSilenceOfExactlyOneChunkThenFullReads)
{
    writeLevel(file("system.wav"), 48000, 1, 48000 * 3, 0.0f);
    writeLevel(file("mic.wav"), 48000, 1, 48000 * 2, 0.5f);
    const AudioMixer::StagedMix staged = AudioMixer::mix(
        { sourceTrack(systemAudio, file("system.wav")), sourceTrack(microphone, file("mic.wav"), 1.024) },
        destination());
    EXPECT_EQ(staged.result.frames, 16384 + 32000);
    EXPECT_EQ(staged.result.shortReads, 0);
    const std::vector<short> samples = readSamples(staged.url.toLocalFile());
    EXPECT_NEAR(double(firstLoud(samples)), 16384.0, 8.0);
    // The middle of the microphone's 32000 frames, mixed at half gain with the silent system
    // track.
    EXPECT_NEAR(samples[16384 + 16000], 8192, 2);
}

// A measured rate is used only when the source was active at least 5 s at that rate (activeFrames
// ≥ measured × 5) and it lies within 2 % of the nominal 48000 Hz: 48950 is 1.98 % over and used,
// 49000 is 2.08 % over and refused, keeping 48000 and listing both values in rejectedRates.
TEST_F(AudioMixerTest, MeasuredRateIsUsedWithinTwoPercent)
{
    writeLevel(file("a.wav"), 48000, 2, 48000, 0.1f);
    struct Case
    {
        const char *name;
        std::optional<double> measured;
        int64_t activeFrames;
        double corrected;
        bool rejected;
    };
    const std::vector<Case> cases {
        { "48950 Hz is 1.98 % off: used", 48950.0, 48950 * 6, 48950.0, false },
        { "49000 Hz is 2.08 % off: refused", 49000.0, 49000 * 6, 48000.0, true },
        { "47100 Hz is 1.875 % below: used", 47100.0, 47100 * 6, 47100.0, false },
        { "under 5.0 s of activity: not measured", 48950.0, 48950 * 4, 48000.0, false },
        { "no outcome", std::nullopt, 0, 48000.0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SourceTrack track = sourceTrack(systemAudio, file("a.wav"), 0.0, c.measured, c.activeFrames);
        if (!c.measured)
            track.outcome.reset();
        const AudioMixer::Plan plan = AudioMixer::plan({ track });
        ASSERT_EQ(plan.readers.size(), 1u);
        EXPECT_NEAR(plan.readers[0]->correctedRate(), c.corrected, 1e-3);
        // 48950 × 4 frames are 4 s, short of 48950 × 5, so that row keeps the nominal rate and
        // measuredRates stays empty.
        const bool measured = c.measured && c.activeFrames >= int64_t(*c.measured * 5);
        EXPECT_EQ(plan.measuredRates.count(systemAudio), measured ? 1u : 0u);
        if (measured) {
            EXPECT_NEAR(plan.measuredRates.at(systemAudio), *c.measured, 1e-3);
        }
        ASSERT_EQ(plan.rejectedRates.count(systemAudio), c.rejected ? 1u : 0u);
        if (c.rejected) {
            // Only the 49000 Hz row is refused, so its values are written out here.
            EXPECT_NEAR(plan.rejectedRates.at(systemAudio).measured, 49000.0, 1e-3);
            EXPECT_EQ(plan.rejectedRates.at(systemAudio).nominal, 48000.0);
        }
    }
}

// 480000 frames at a true 47990 Hz last 480000 / 47990 ≈ 10.0021 s, which at 16000 Hz is about
// 160033 frames; without the measured rate the same file gives exactly 10 s, 160000 frames.
TEST_F(AudioMixerTest, DriftingSourceLastsItsFramesOverItsTrueRate)
{
    // Recorded at a true 47990 Hz into a file that claims 48000 Hz: ten nominal seconds are 10.0021 true ones.
    const int64_t frames = 480000;
    writeWav(
        file("drift.wav"), 48000, 2, frames, [](int64_t i, int) { return 0.3f * float(std::sin(double(i) * 0.01)); });
    const AudioMixer::StagedMix corrected
        = AudioMixer::mix({ sourceTrack(systemAudio, file("drift.wav"), 0.0, 47990.0, frames) }, destination());
    EXPECT_NEAR(double(corrected.result.frames), double(frames) * 16000.0 / 47990.0, 1.0);
    EXPECT_NEAR(corrected.result.measuredRates.at(systemAudio), 47990.0, 1e-3);

    const AudioMixer::StagedMix nominal
        = AudioMixer::mix({ sourceTrack(systemAudio, file("drift.wav")) }, destination());
    EXPECT_EQ(nominal.result.frames, 160000);
}

// Channels are averaged: in the first second left 0.5 and right −0.5 give 0; in the second both
// 0.5 give 0.5, about 16384 at full gain since there is only one source. 96000 frames at 48000 Hz
// become 32000.
TEST_F(AudioMixerTest, SingleSourceMixesAtFullGainAveragingItsChannels)
{
    // Left and right cancel in the first second and agree in the second.
    writeWav(file("mic.wav"), 48000, 2, 96000,
        [](int64_t i, int channel) { return i < 48000 && channel == 1 ? -0.5f : 0.5f; });
    const AudioMixer::StagedMix staged = AudioMixer::mix({ sourceTrack(microphone, file("mic.wav")) }, destination());
    EXPECT_EQ(staged.result.contributed, (std::vector<SourceKind> { microphone }));
    EXPECT_TRUE(staged.result.skipped.empty());
    EXPECT_FALSE(staged.result.bleed);
    const std::vector<short> samples = readSamples(staged.url.toLocalFile());
    ASSERT_EQ(samples.size(), 32000u);
    EXPECT_EQ(samples[8000], 0);
    EXPECT_NEAR(samples[24000], 16384, 2);
}

TEST_F(AudioMixerTest, UnusableSourcesAreSkipped)
{
    writeLevel(file("good.wav"), 48000, 1, 48000, 0.25f);
    writeLevel(file("empty.wav"), 48000, 1, 0, 0.0f);
    QFile garbage(file("garbage.wav"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not audio at all, just text");
    garbage.close();

    // Each unusable system source (missing, zero frames, text instead of audio) lands in skipped.
    // Its rate, 48000 over 6 s of activity, is still listed but it gets no alignment offset, and
    // the microphone's 0.25 plays alone at full gain, about 8192.
    for (const char *unusable : { "missing.wav", "empty.wav", "garbage.wav" }) {
        SCOPED_TRACE(unusable);
        const AudioMixer::StagedMix staged
            = AudioMixer::mix({ sourceTrack(systemAudio, file(unusable), 0.0, 48000.0, 48000 * 6),
                                  sourceTrack(microphone, file("good.wav")) },
                destination());
        EXPECT_EQ(staged.result.skipped, (std::vector<SourceKind> { systemAudio }));
        EXPECT_EQ(staged.result.contributed, (std::vector<SourceKind> { microphone }));
        // A skipped source's rate is still reported.
        EXPECT_EQ(staged.result.measuredRates.count(systemAudio), 1u);
        EXPECT_EQ(staged.result.alignmentOffsets.count(systemAudio), 0u);
        // Alone, the good source plays at full gain.
        EXPECT_NEAR(readSamples(staged.url.toLocalFile())[8000], 8192, 2);
    }
}

TEST_F(AudioMixerTest, NoInputsWritesNothing)
{
    // Both an empty list and two missing files must throw noInputs and leave the mixing folder
    // empty.
    for (const std::vector<SourceTrack> &tracks : { std::vector<SourceTrack> {},
             { sourceTrack(systemAudio, file("none.wav")), sourceTrack(microphone, file("nothing.wav")) } }) {
        try {
            AudioMixer::mix(tracks, destination());
            ADD_FAILURE() << "mixed without inputs";
        } catch (const AudioMixer::MixError &error) {
            EXPECT_EQ(error.errorCase(), AudioMixer::MixError::Case::noInputs);
            EXPECT_EQ(error.message(), QStringLiteral("Neither audio source produced a recording"));
        }
        EXPECT_TRUE(home.mixingFiles().isEmpty());
    }
}

// For the first 120 s both sources play at half gain, (0.5 + 0.25) / 2 × 32767 ≈ 12288; after the
// short one ends the long one stays at half gain, about 8192, and the mix lasts the long source's
// 600 s.
TEST_F(AudioMixerTest, LongSourceContinuesAloneAtHalfGain)
{
    writeLevel(file("long.wav"), 48000, 1, 48000 * 600, 0.5f);
    writeLevel(file("short.wav"), 48000, 1, 48000 * 120, 0.25f);
    const AudioMixer::StagedMix staged = AudioMixer::mix(
        { sourceTrack(systemAudio, file("long.wav")), sourceTrack(microphone, file("short.wav")) }, destination());
    EXPECT_EQ(staged.result.frames, 16000 * 600);
    const std::vector<short> samples = readSamples(staged.url.toLocalFile());
    EXPECT_NEAR(samples[16000 * 60], (0.5 + 0.25) / 2 * 32767, 2);
    EXPECT_NEAR(samples[16000 * 300], 0.5 / 2 * 32767, 2);
    EXPECT_NEAR(samples[16000 * 599], 0.5 / 2 * 32767, 2);
}

// Fixed seeds make the input the same each run; with rate correction and a 0.75 s offset in play,
// serial and parallel decoding must produce byte-identical files and equal results.
TEST_F(AudioMixerTest, ParallelDecodingMatchesSerialBitForBit)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    writeWav(file("system.wav"), 48000, 2, 48000 * 20, [&](int64_t, int) { return noise(random); });
    writeWav(file("mic.wav"), 44100, 1, 44100 * 19, [&](int64_t, int) { return noise(random); });
    const std::vector<SourceTrack> tracks { sourceTrack(systemAudio, file("system.wav"), 0.0, 47990.0, 48000 * 20),
        sourceTrack(microphone, file("mic.wav"), 0.75, 44110.0, 44100 * 19) };

    const AudioMixer::StagedMix serial = AudioMixer::mix(tracks, destination(), AudioMixer::Decoding::serial);
    const AudioMixer::StagedMix parallel = AudioMixer::mix(tracks, destination(), AudioMixer::Decoding::parallel);
    QFile a(serial.url.toLocalFile());
    QFile b(parallel.url.toLocalFile());
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // 20 s of 16-bit mono at 16000 Hz is 640000 bytes of samples, so a larger file shows the mix
    // was written through.
    EXPECT_GT(a.size(), 16000 * 20 * 2);
    EXPECT_TRUE(a.readAll() == b.readAll());
    EXPECT_EQ(serial.result, parallel.result);
}

// 720 samples at 48000 Hz are 15 ms. The system level changes every 9600 samples (200 ms) between
// a near-silent 0.002 and a loud 0.05 + 0.3 × (k mod 7) / 7 for the block's number k, giving the
// envelope steps to correlate; bleed must report a correlation above 0.99 over more than 5 s of
// gated audio.
TEST_F(AudioMixerTest, BleedOfTheMicrophoneIsMeasured)
{
    // The microphone picks up the system audio 15 ms late (three envelope windows).
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> system(48000 * 20);
    float level = 0.0f;
    for (size_t i = 0; i < system.size(); ++i) {
        if (i % 9600 == 0)
            level = (i / 9600) % 2 ? 0.002f : 0.05f + 0.3f * float((i / 9600) % 7) / 7.0f;
        system[i] = level * noise(random);
    }
    writeWav(file("system.wav"), 48000, 1, int64_t(system.size()), [&](int64_t i, int) { return system[size_t(i)]; });
    writeWav(file("mic.wav"), 48000, 1, int64_t(system.size()),
        [&](int64_t i, int) { return i >= 720 ? system[size_t(i - 720)] : 0.0f; });
    const AudioMixer::StagedMix staged = AudioMixer::mix(
        { sourceTrack(systemAudio, file("system.wav")), sourceTrack(microphone, file("mic.wav")) }, destination());
    ASSERT_TRUE(staged.result.bleed);
    EXPECT_GT(staged.result.bleed->correlation, 0.99);
    EXPECT_GT(staged.result.bleed->gatedSeconds, 5.0);
}

// 60 s of 16-bit mono at 16000 Hz is 1,920,000 bytes, far past the 256 KB limit. Ignoring SIGXFSZ
// turns the oversized write into an EFBIG error instead of a signal that would end the test; limit
// and handler are restored before the assertions, so a failing check can't leave them set.
TEST_F(AudioMixerTest, WriteFailureRemovesTheStagedFile)
{
    writeLevel(file("long.wav"), 48000, 1, 48000 * 60, 0.5f);
    // Files may grow to 256 KB: the mix (about 1.9 MB) fails part-way, with EFBIG rather than a signal.
    rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<AudioFileError> failure;
    try {
        AudioMixer::mix({ sourceTrack(systemAudio, file("long.wav")) }, destination());
    } catch (const AudioFileError &error) {
        failure = error;
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->operation(), AudioFileError::Operation::write);
    EXPECT_TRUE(home.mixingFiles().isEmpty()) << home.mixingFiles().join(u' ').toStdString();
}

// The first mix runs with umask 0, so a 0600 mode shows the file is created private regardless of
// the umask. The name is the destination's stem plus an uppercase UUID, so the second mix gets
// another path; 4800 frames at 48000 Hz become 1600 at 16000 Hz.
TEST_F(AudioMixerTest, StagedFileIsPrivateAndNamedAfterTheDestination)
{
    writeLevel(file("mic.wav"), 48000, 1, 4800, 0.25f);
    const ::mode_t previousMask = ::umask(0);
    const AudioMixer::StagedMix first = AudioMixer::mix({ sourceTrack(microphone, file("mic.wav")) }, destination());
    ::umask(previousMask);
    const AudioMixer::StagedMix second = AudioMixer::mix({ sourceTrack(microphone, file("mic.wav")) }, destination());

    EXPECT_EQ(first.result.url, destination());
    const QFileInfo staged(first.url.toLocalFile());
    EXPECT_EQ(staged.absolutePath(), StorageLocations::mixingFolderURL());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^mac-20240428-101500-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav$"))
            .match(staged.fileName())
            .hasMatch())
        << staged.fileName().toStdString();
    EXPECT_NE(first.url, second.url);
    EXPECT_EQ(modeOf(staged.filePath()), 0600u);
    EXPECT_EQ(modeOf(StorageLocations::mixingFolderURL()), 0700u);
    int rate = 0;
    EXPECT_EQ(readSamples(first.url.toLocalFile(), &rate).size(), 1600u);
    EXPECT_EQ(rate, 16000);
}

TEST_F(AudioMixerTest, AFullHomeDiskLeavesRoomToMixIntoARecordingsFolderOnAnotherDisk)
{
    const QString roomy = file(QStringLiteral("big-disk"));
    ASSERT_TRUE(QDir().mkpath(roomy));
    const test::FullHomeDisk disk(roomy);
    if (!disk.isValid())
        GTEST_SKIP() << test::FullHomeDisk::unavailable;
    const QString recordings = StorageLocations::recordingsFolderURL();
    writeLevel(recordings + QStringLiteral("/mic.wav"), 48000, 1, 48000 * 4, 0.25f);
    const QUrl target = QUrl::fromLocalFile(recordings + QStringLiteral("/mac-20240428-101500.wav"));

    const AudioMixer::StagedMix staged
        = AudioMixer::mix({ sourceTrack(microphone, recordings + QStringLiteral("/mic.wav")) }, target);

    const QString stagedPath = staged.url.toLocalFile();
    EXPECT_EQ(QFileInfo(stagedPath).path(), recordings + QStringLiteral("/.Mixing"));
    EXPECT_EQ(modeOf(QFileInfo(stagedPath).path()), 0700u);
    const ino_t stagedInode = statusOf(stagedPath).st_ino;
    EXPECT_EQ(statusOf(stagedPath).st_dev, statusOf(roomy).st_dev);
    staged.commit();
    EXPECT_EQ(readSamples(target.toLocalFile()).size(), 16000u * 4);
    EXPECT_EQ(statusOf(target.toLocalFile()).st_ino, stagedInode) << "committed by a rename, not a copy";
}

TEST_F(AudioMixerTest, CommitMovesTheStagedFileIntoPlace)
{
    writeLevel(file("mic.wav"), 48000, 1, 4800, 0.25f);
    const AudioMixer::StagedMix staged = AudioMixer::mix({ sourceTrack(microphone, file("mic.wav")) }, destination());
    // commit returns the staged MixResult, removes the staged file and leaves the mixing folder
    // empty.
    const MixResult committed = staged.commit();
    EXPECT_EQ(committed, staged.result);
    EXPECT_FALSE(QFileInfo::exists(staged.url.toLocalFile()));
    EXPECT_EQ(readSamples(destination().toLocalFile()).size(), 1600u);
    EXPECT_TRUE(home.mixingFiles().isEmpty());
}

// A plain file already at the destination is replaced: the 1600 samples read back are the new mix,
// not the older bytes.
TEST_F(AudioMixerTest, CommitReplacesAFileAtTheDestination)
{
    writeLevel(file("mic.wav"), 48000, 1, 4800, 0.25f);
    QFile old(destination().toLocalFile());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older mix");
    old.close();
    const AudioMixer::StagedMix staged = AudioMixer::mix({ sourceTrack(microphone, file("mic.wav")) }, destination());
    staged.commit();
    EXPECT_EQ(readSamples(destination().toLocalFile()).size(), 1600u);
    EXPECT_FALSE(QFileInfo::exists(staged.url.toLocalFile()));
}

// Two commit failures, a staged file deleted beforehand and a destination that is a non-empty
// folder, both throw AudioFileError; the second also removes its staged file and leaves the folder
// untouched, and the older file at the real destination keeps its bytes.
TEST_F(AudioMixerTest, FailedCommitLeavesTheDestinationAndRemovesTheStagedFile)
{
    writeLevel(file("mic.wav"), 48000, 1, 4800, 0.25f);
    QFile old(destination().toLocalFile());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older mix");
    old.close();

    // The staged file has vanished.
    const AudioMixer::StagedMix vanished = AudioMixer::mix({ sourceTrack(microphone, file("mic.wav")) }, destination());
    QFile::remove(vanished.url.toLocalFile());
    EXPECT_THROW(vanished.commit(), AudioFileError);

    // The destination cannot be replaced: it is a non-empty folder.
    AudioMixer::StagedMix blocked = AudioMixer::mix({ sourceTrack(microphone, file("mic.wav")) }, destination());
    // Only the result's url is redirected; url itself still names the staged file.
    blocked.result.url = QUrl::fromLocalFile(file("occupied"));
    ASSERT_TRUE(QDir(file("occupied")).mkpath(QStringLiteral("inside")));
    EXPECT_THROW(blocked.commit(), AudioFileError);
    EXPECT_FALSE(QFileInfo::exists(blocked.url.toLocalFile()));
    EXPECT_TRUE(QFileInfo(file("occupied/inside")).isDir());

    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("an older mix"));
}

} // namespace
} // namespace velmora
