/*
 * Checks that AudioLevelMeter takes the RMS over all channels, jumps up to a louder level at once,
 * decays by a release factor on quieter buffers, measures interleaved and planar views alike and
 * ignores buffers that hold no usable audio.
 */
#include "VelmoraCaptureCore/capture/AudioLevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using velmora::AudioLevelMeter;
using velmora::PCMBufferView;

TEST(AudioLevelMeterTest, RisesAtOnceAndFallsByTheReleaseFactor)
{
    AudioLevelMeter meter;
    // Alternating +1 and -1 has an RMS of exactly 1.
    std::vector<float> square(512);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? 1.0f : -1.0f;
    const std::vector<float> silence(512, 0.0f);

    meter.ingest(PCMBufferView::interleaved(square.data(), 1, 512));
    EXPECT_FLOAT_EQ(meter.value(), 1.0f);
    meter.ingest(PCMBufferView::interleaved(silence.data(), 2, 256));
    // Each silent buffer multiplies the level by 0.85: 1 then 0.85 then 0.85 * 0.85 = 0.7225.
    EXPECT_FLOAT_EQ(meter.value(), 0.85f);
    meter.ingest(PCMBufferView::interleaved(silence.data(), 2, 256));
    EXPECT_FLOAT_EQ(meter.value(), 0.7225f);

    meter.reset();
    EXPECT_EQ(meter.value(), 0.0f);
}

TEST(AudioLevelMeterTest, MeasuresAllChannelsAlikeInterleavedOrPlanar)
{
    const std::vector<float> left(100, 0.5f), right(100, 0.0f);
    std::vector<float> interleaved;
    for (size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    const float *planes[] = { left.data(), right.data() };

    AudioLevelMeter fromInterleaved, fromPlanar;
    fromInterleaved.ingest(PCMBufferView::interleaved(interleaved.data(), 2, 100));
    fromPlanar.ingest(PCMBufferView::planar(planes, 2, 100));
    // 100 frames of 0.5 and 100 of 0 give a mean square of 25 / 200 = 0.125, so the level is its
    // square root, about 0.354.
    EXPECT_FLOAT_EQ(fromInterleaved.value(), std::sqrt(0.125f));
    EXPECT_FLOAT_EQ(fromPlanar.value(), std::sqrt(0.125f));
}

TEST(AudioLevelMeterTest, ABufferWithoutAudioChangesNothing)
{
    AudioLevelMeter meter;
    const std::vector<float> loud(64, 0.5f);
    meter.ingest(PCMBufferView::interleaved(loud.data(), 1, 64));
    const float before = meter.value();

    // Zero frames, null data, zero channels and a planar view with a null plane each leave the
    // level as it was, without even a decay step.
    meter.ingest(PCMBufferView::interleaved(loud.data(), 1, 0));
    meter.ingest(PCMBufferView::interleaved(nullptr, 1, 64));
    meter.ingest(PCMBufferView::interleaved(loud.data(), 0, 64));
    const float *missing[] = { loud.data(), nullptr };
    meter.ingest(PCMBufferView::planar(missing, 2, 32));
    EXPECT_EQ(meter.value(), before);
}
