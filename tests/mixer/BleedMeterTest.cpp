/*
 * Checks BleedMeter, which turns system audio and microphone samples into envelopes of 80-frame
 * RMS windows and reports how closely the microphone envelope follows the system one. It also
 * reports how many seconds of system windows passed its level gate. The gate is 0.1 × the 90th
 * percentile of the system envelope. It exists only when that percentile is above 0.003 and at
 * least four times the 10th percentile. The helpers build envelopes of exact levels or bursty
 * noise and feed them in the mixer's 16384-sample chunks, so results must not depend on where
 * chunks end.
 */
#include "VelmoraCaptureCore/capture/BleedMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace velmora {
namespace {

// Frames per envelope window: 5 ms at the 16 kHz mix rate, so 20 s of audio (16000 × 20 samples)
// gives 4000 windows.
constexpr size_t window = 80;

/// Samples whose 5 ms envelope is exactly levels: each window holds its level 80 times.
std::vector<float> windowsAt(const std::vector<float> &levels)
{
    std::vector<float> samples;
    // A run of 80 equal samples has an RMS equal to |level|, so the envelope reproduces levels
    // window for window.
    for (float level : levels)
        samples.insert(samples.end(), window, level);
    return samples;
}

/// Noise whose loudness comes and goes: bursts of varying length and level over a quiet floor, so that the
/// gate finds both activity and background.
std::vector<float> burstyNoise(size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.05f, 0.5f);
    // Runs of 800 to 8000 samples, that is 10 to 100 windows or 50 to 500 ms, each loud or quiet
    // as a whole.
    std::uniform_int_distribution<size_t> span(800, 8000);
    std::vector<float> samples(frames);
    size_t i = 0;
    bool loud = false;
    while (i < frames) {
        const size_t end = std::min(frames, i + span(random));
        // Quiet runs sit at 0.001, far under the loud 0.05 to 0.5, which spreads the gate's
        // percentiles widely; the first run is always quiet.
        const float amplitude = loud ? level(random) : 0.001f;
        for (; i < end; ++i)
            samples[i] = amplitude * noise(random);
        loud = !loud;
    }
    return samples;
}

/// Feeds samples in the mixer's chunks of 16384, whose ends fall inside envelope windows.
void ingestInChunks(BleedMeter &meter, SourceKind kind, const std::vector<float> &samples)
{
    // 16384 is not a multiple of 80 (16384 / 80 = 204.8), so the first chunk ends 64 samples into
    // window 204 and windows straddle chunk ends.
    for (size_t start = 0; start < samples.size(); start += 16384)
        meter.ingest(kind, samples.data() + start, std::min<size_t>(16384, samples.size() - start));
}

TEST(BleedMeterTest, WindowIsFiveMillisecondsAtTheMixRate)
{
    EXPECT_EQ(BleedMeter::windowFrames(), 80);
}

TEST(BleedMeterTest, CopyDelayedByThreeWindowsCorrelatesFullyAtThatLag)
{
    const std::vector<float> system = burstyNoise(16000 * 20, 1);
    // The microphone hears the system audio 15 ms late, and its recording is no longer than the system's.
    std::vector<float> microphone(system.size(), 0.0f);
    // Shifts by 240 samples: the first 240 microphone samples stay zero and the last 240 system
    // samples are dropped, so both envelopes hold 4000 windows.
    std::copy_n(system.begin(), system.size() - 3 * window, microphone.begin() + 3 * window);

    BleedMeter chunked;
    ingestInChunks(chunked, SourceKind::systemAudio, system);
    ingestInChunks(chunked, SourceKind::microphone, microphone);
    const std::optional<MixResult::Bleed> bleed = chunked.measure();
    ASSERT_TRUE(bleed);
    // Apart from its three leading silent windows, the microphone envelope is the system envelope
    // moved by three windows.
    EXPECT_NEAR(bleed->correlation, 1.0, 1e-12);

    // The pairs at lag +3 are the active windows whose partner lies inside the microphone envelope.
    const std::optional<double> gate = BleedMeter::gate([&] {
        std::vector<double> levels;
        for (size_t w = 0; w + window <= system.size(); w += window) {
            double sum = 0;
            for (size_t i = w; i < w + window; ++i)
                sum += double(system[i]) * double(system[i]);
            levels.push_back(std::sqrt(sum / double(window)));
        }
        return levels;
    }());
    ASSERT_TRUE(gate);
    size_t pairs = 0;
    const size_t windows = system.size() / window;
    // w + 3 < 4000 keeps windows 0 to 3996, whose lag-3 partner lies inside the microphone's 4000
    // windows; the last three system windows have none.
    for (size_t w = 0; w + 3 < windows; ++w) {
        double sum = 0;
        for (size_t i = w * window; i < (w + 1) * window; ++i)
            sum += double(system[i]) * double(system[i]);
        // The comparison adds 1 for each window strictly above the gate.
        pairs += std::sqrt(sum / double(window)) > *gate;
    }
    // Each counted pair stands for one 5 ms window, so for example 1500 pairs give 7.5 s.
    EXPECT_DOUBLE_EQ(bleed->gatedSeconds, double(pairs) * 0.005);

    // Windows that straddle chunk ends are counted once: feeding everything at once measures the same.
    BleedMeter whole;
    whole.ingest(SourceKind::systemAudio, system.data(), system.size());
    whole.ingest(SourceKind::microphone, microphone.data(), microphone.size());
    // Optional equality compares the whole Bleed, so correlation and gated seconds must match
    // exactly, not just closely.
    EXPECT_EQ(whole.measure(), bleed);
}

TEST(BleedMeterTest, IndependentNoiseCorrelatesWeakly)
{
    BleedMeter meter;
    ingestInChunks(meter, SourceKind::systemAudio, burstyNoise(16000 * 20, 2));
    ingestInChunks(meter, SourceKind::microphone, burstyNoise(16000 * 20, 3));
    const std::optional<MixResult::Bleed> bleed = meter.measure();
    ASSERT_TRUE(bleed);
    // Envelopes from separate seeds share no burst pattern, so the correlation stays within ±0.2.
    EXPECT_LT(std::abs(bleed->correlation), 0.2);
}

TEST(BleedMeterTest, NoMeasurementWithoutUsableAudio)
{
    // 800 quiet windows at 0.01 form the floor; the 200 active levels alternate 0.25 and 0.5.
    const std::vector<float> quiet(800, 0.01f);
    std::vector<float> active(200);
    for (size_t i = 0; i < active.size(); ++i)
        active[i] = i % 2 ? 0.5f : 0.25f;
    // envelope(n) appends the first n active levels to the floor. For n = 200 the sorted 1000
    // levels put 0.25 at p90 and 0.01 at p10, so the gate is 0.025 and all 200 active windows pass
    // it.
    const auto envelope = [&](size_t activeWindows) {
        std::vector<float> levels(quiet);
        levels.insert(levels.end(), active.begin(), active.begin() + ptrdiff_t(activeWindows));
        return levels;
    };
    // Levels cycle through 0.10 to 0.16, so p90 ≤ 0.16 falls short of 4 × p10 = 0.40 and the gate
    // fails.
    std::vector<float> varied(1000);
    for (size_t i = 0; i < varied.size(); ++i)
        varied[i] = 0.1f + 0.01f * float(i % 7);

    struct Case
    {
        const char *name;
        std::optional<std::vector<float>> system;
        std::optional<std::vector<float>> microphone;
    };
    // Each case fails in a different way: a source never ingested, a p90 of 0 not above 0.003, a
    // flat spread, 199 gated windows (0.995 s) one short, and a microphone envelope that never
    // changes although the gate passes.
    const std::vector<Case> cases {
        { "dictation: microphone only", std::nullopt, varied },
        { "system audio only", varied, std::nullopt },
        { "silent system audio", std::vector<float>(1000, 0.0f), varied },
        { "steady system noise (p90 < 4 × p10)", varied, varied },
        { "199 active windows", envelope(199), envelope(199) },
        { "constant microphone envelope", envelope(200), std::vector<float>(1000, 0.125f) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BleedMeter meter;
        // A missing source is not ingested at all, not even as silence.
        if (c.system)
            ingestInChunks(meter, SourceKind::systemAudio, windowsAt(*c.system));
        if (c.microphone)
            ingestInChunks(meter, SourceKind::microphone, windowsAt(*c.microphone));
        EXPECT_FALSE(meter.measure());
    }

    // One more active window is enough.
    BleedMeter meter;
    ingestInChunks(meter, SourceKind::systemAudio, windowsAt(envelope(200)));
    ingestInChunks(meter, SourceKind::microphone, windowsAt(envelope(200)));
    const std::optional<MixResult::Bleed> bleed = meter.measure();
    ASSERT_TRUE(bleed);
    EXPECT_NEAR(bleed->correlation, 1.0, 1e-12);
    // 200 gated windows × 0.005 s = 1.0 s, and the identical envelopes correlate fully.
    EXPECT_DOUBLE_EQ(bleed->gatedSeconds, 1.0);
}

TEST(BleedMeterTest, PercentileAndGate)
{
    std::vector<double> values(1000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double(i);
    // For 1000 values the results fit index round(p × (n − 1)): 0.9 × 999 = 899.1 gives 899, and
    // 0.1 × 999 = 99.9 gives 100.
    EXPECT_EQ(BleedMeter::percentile(values, 0.9), 899.0);
    EXPECT_EQ(BleedMeter::percentile(values, 0.1), 100.0);
    EXPECT_EQ(BleedMeter::percentile(std::vector<double> { 7.0 }, 0.9), 7.0);

    // An empty envelope has no percentiles and so no gate.
    EXPECT_FALSE(BleedMeter::gate({}));
    // Unsorted input: the gate sorts (or ranks) a copy.
    std::vector<double> levels(1000, 0.001);
    // Every fifth level is 0.04, so p90 lands on 0.04 and p10 on 0.001. Since 0.04 ≥ 0.004 the
    // gate passes and is 0.1 × 0.04.
    for (size_t i = 0; i < 200; ++i)
        levels[i * 5] = 0.04;
    EXPECT_DOUBLE_EQ(*BleedMeter::gate(levels), 0.004);
    std::vector<double> loudFloor(1000, 0.02);
    for (size_t i = 0; i < 200; ++i)
        loudFloor[i * 5] = 0.04;
    // With a floor of 0.02, 4 × p10 = 0.08 exceeds p90 = 0.04.
    EXPECT_FALSE(BleedMeter::gate(loudFloor)) << "p90 below 4 × p10";
    // The 0.003 bound is strict: a p90 equal to it gives no gate.
    EXPECT_FALSE(BleedMeter::gate(std::vector<double>(1000, 0.003))) << "p90 not above 0.003";

    // The gate ranks without sorting; it must pick what a sorted copy gives, ties and all.
    std::mt19937 random(5);
    std::exponential_distribution<double> spread(20.0);
    // Sizes from 1 to 72001 cover single values, pairs and long envelopes.
    for (size_t count : { 1u, 2u, 10u, 999u, 72001u }) {
        SCOPED_TRACE(count);
        std::vector<double> envelope(count);
        for (double &value : envelope)
            value = std::round(spread(random) * 1000.0) / 1000.0 + (random() % 4 == 0 ? 0.0 : 0.01);
        std::vector<double> sorted = envelope;
        std::sort(sorted.begin(), sorted.end());
        const double p90 = BleedMeter::percentile(sorted, 0.9);
        const double p10 = BleedMeter::percentile(sorted, 0.1);
        const std::optional<double> gate = BleedMeter::gate(envelope);
        ASSERT_EQ(gate.has_value(), p90 > 0.003 && p90 >= 4.0 * p10);
        if (gate) {
            // Exact equality: the gate must yield the very double 0.1 × p90, not a close one.
            EXPECT_EQ(*gate, 0.1 * p90);
        }
    }
}

} // namespace
} // namespace velmora
