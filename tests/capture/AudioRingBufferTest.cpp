/*
 * Checks that AudioRingBuffer, a fixed-capacity ring of float samples, takes a write whole or
 * refuses it while counting the refused samples, reads only what it holds, wraps around its end,
 * and keeps silence as runs that take no room but are read back at their place among the samples,
 * up to silenceRuns separate runs.
 */
#include "VelmoraCaptureCore/capture/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using velmora::AudioRingBuffer;

namespace {

// Yields count values starting at first and rising by one.
std::vector<float> counting(int64_t count, float first)
{
    std::vector<float> samples(static_cast<size_t>(count));
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

} // namespace

TEST(AudioRingBufferTest, TakesWholeWritesOrRefusesAndCountsThem)
{
    AudioRingBuffer ring(10);
    EXPECT_TRUE(ring.write(counting(8, 0).data(), 8));
    // 8 held plus 3 exceeds 10, so the whole write is refused and all 3 samples count as dropped.
    EXPECT_FALSE(ring.write(counting(3, 100).data(), 3));
    EXPECT_EQ(ring.dropped(), 3);
    EXPECT_EQ(ring.filled(), 8);
    EXPECT_TRUE(ring.write(counting(2, 8).data(), 2));
    EXPECT_EQ(ring.filled(), 10);

    // Nothing of the refused write went in: the ring holds 0…9 in order.
    std::vector<float> out(10, -1.0f);
    EXPECT_EQ(ring.read(out.data(), 10), 10);
    EXPECT_EQ(out, counting(10, 0));
}

TEST(AudioRingBufferTest, AnEmptyWriteIsRefusedWithoutCounting)
{
    AudioRingBuffer ring(10);
    const float sample = 1.0f;
    // Zero and negative lengths are refused without adding to dropped.
    EXPECT_FALSE(ring.write(&sample, 0));
    EXPECT_FALSE(ring.write(&sample, -4));
    EXPECT_EQ(ring.dropped(), 0);
    EXPECT_EQ(ring.filled(), 0);
}

TEST(AudioRingBufferTest, WritesAndReadsWrapAroundTheEnd)
{
    AudioRingBuffer ring(10);
    std::vector<float> out(10);
    ASSERT_TRUE(ring.write(counting(8, 0).data(), 8));
    ASSERT_EQ(ring.read(out.data(), 8), 8);
    // The write index is now 8: four samples fill positions 8, 9, 0 and 1.
    ASSERT_TRUE(ring.write(counting(4, 50).data(), 4));
    ASSERT_TRUE(ring.write(counting(6, 54).data(), 6));
    EXPECT_EQ(ring.filled(), 10);
    EXPECT_EQ(ring.read(out.data(), 10), 10);
    EXPECT_EQ(out, counting(10, 50));
}

TEST(AudioRingBufferTest, ReadsAtMostWhatIsThere)
{
    AudioRingBuffer ring(10);
    std::vector<float> out(10);
    EXPECT_EQ(ring.read(out.data(), 10), 0);
    ASSERT_TRUE(ring.write(counting(3, 7).data(), 3));
    EXPECT_EQ(ring.read(out.data(), 10), 3);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), counting(3, 7));
    EXPECT_EQ(ring.read(out.data(), 10), 0);
}

TEST(AudioRingBufferTest, ARingOfNoCapacityRefusesEverything)
{
    // With no capacity, every write is dropped and every read returns nothing.
    AudioRingBuffer ring(0);
    const float sample = 1.0f;
    EXPECT_FALSE(ring.write(&sample, 1));
    EXPECT_EQ(ring.dropped(), 1);
    float out = 0;
    EXPECT_EQ(ring.read(&out, 1), 0);
}

TEST(AudioRingBufferTest, SilenceTakesNoRoomAndIsReadAtItsPlaceAmongTheSamples)
{
    AudioRingBuffer ring(10);
    ASSERT_TRUE(ring.write(counting(4, 1).data(), 4));
    // Far more silence than the ring holds, in two parts that join, then audio that still fits whole.
    ASSERT_TRUE(ring.writeSilence(25));
    ASSERT_TRUE(ring.writeSilence(5));
    ASSERT_TRUE(ring.write(counting(6, 5).data(), 6));
    ASSERT_TRUE(ring.writeSilence(3));
    EXPECT_EQ(ring.filled(), 10);
    EXPECT_EQ(ring.pendingSilence(), 33);
    EXPECT_EQ(ring.dropped(), 0);

    // Read in steps that cut across every boundary.
    std::vector<float> expected = counting(4, 1);
    expected.insert(expected.end(), 30, 0.0f);
    const std::vector<float> tail = counting(6, 5);
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected.insert(expected.end(), 3, 0.0f);
    std::vector<float> read;
    std::vector<float> step(7, -1.0f);
    // Steps of 7 never line up with the parts of 4, 30, 6 and 3, so every read crosses a boundary;
    // 43 values come out.
    while (const int64_t n = ring.read(step.data(), 7))
        read.insert(read.end(), step.begin(), step.begin() + n);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(ring.pendingSilence(), 0);
    EXPECT_EQ(ring.filled(), 0);
}

TEST(AudioRingBufferTest, MoreSeparateSilencesThanItTracksAreRefusedAndCounted)
{
    AudioRingBuffer ring(1000);
    const float sample = 0.5f;
    // A sample after each silence keeps the runs apart, so the loop uses up every tracked run.
    for (int i = 0; i < AudioRingBuffer::silenceRuns; ++i) {
        ASSERT_TRUE(ring.writeSilence(2));
        ASSERT_TRUE(ring.write(&sample, 1));
    }
    // A refused silence counts its 4 samples as dropped; a zero-length one is refused without
    // counting.
    EXPECT_FALSE(ring.writeSilence(4));
    EXPECT_EQ(ring.dropped(), 4);
    EXPECT_FALSE(ring.writeSilence(0));
    EXPECT_EQ(ring.dropped(), 4);
    // Once one is read, there is room for another.
    std::vector<float> out(3);
    // Reading 3 takes the first run's 2 zeros and its sample 0.5, freeing one run.
    EXPECT_EQ(ring.read(out.data(), 3), 3);
    EXPECT_EQ(out, (std::vector<float> { 0.0f, 0.0f, 0.5f }));
    EXPECT_TRUE(ring.writeSilence(4));
}
