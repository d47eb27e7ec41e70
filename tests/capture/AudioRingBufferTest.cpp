#include "VelmoraCaptureCore/capture/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using velmora::AudioRingBuffer;

namespace {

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
    AudioRingBuffer ring(0);
    const float sample = 1.0f;
    EXPECT_FALSE(ring.write(&sample, 1));
    EXPECT_EQ(ring.dropped(), 1);
    float out = 0;
    EXPECT_EQ(ring.read(&out, 1), 0);
}
