/*
 * Tests HostTime's conversion between ticks and seconds under a settable time base, and that its
 * monotonic and continuous clocks move forward; TearDown resets the time base so one case's
 * setting never leaks into the next test.
 */
#include "Platform/HostTime.h"

#include <gtest/gtest.h>

#include <thread>

using velmora::HostTime;

class HostTimeTest : public ::testing::Test
{
protected:
    void TearDown() override { HostTime::resetTimeBase(); }
};

TEST_F(HostTimeTest, ConvertsTicksThroughTheTimeBase)
{
    struct Case
    {
        HostTime::TimeBase base;
        uint64_t ticks;
        double seconds;
    };
    // seconds = ticks × numer / denom / 1e9, so 24,000,000 × 125 / 3 is 1,000,000,000, one second.
    // A denominator of 0 gives 0 rather than dividing, and UINT64_MAX under 1/1 must convert
    // without overflow.
    const Case cases[] = {
        { { 1, 1 }, 0, 0.0 },
        { { 1, 1 }, 1'000'000'000, 1.0 },
        { { 125, 3 }, 24'000'000, 1.0 },
        { { 1, 0 }, 1'000'000'000, 0.0 },
        { { 1, 1 }, UINT64_MAX, 18446744073.709551615 },
    };
    for (const Case &c : cases) {
        HostTime::setTimeBase(c.base);
        EXPECT_DOUBLE_EQ(HostTime::seconds(c.ticks), c.seconds)
            << c.base.numer << "/" << c.base.denom << " " << c.ticks;
    }
}

TEST_F(HostTimeTest, TicksInvertSeconds)
{
    HostTime::setTimeBase({ 125, 3 });
    EXPECT_EQ(HostTime::ticks(1.0), 24'000'000u);
    // Negative and NaN seconds both clamp to 0 ticks.
    EXPECT_EQ(HostTime::ticks(-1.0), 0u);
    EXPECT_EQ(HostTime::ticks(std::numeric_limits<double>::quiet_NaN()), 0u);
}

TEST_F(HostTimeTest, ClocksAdvance)
{
    const uint64_t monotonic = HostTime::now();
    const uint64_t continuous = HostTime::continuousNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(HostTime::seconds(HostTime::now() - monotonic), 0.019);
    // This difference is compared in raw ticks, so the 19,000,000 bound reads as 19 ms only when
    // one tick is one nanosecond.
    EXPECT_GE(HostTime::continuousNow() - continuous, 19'000'000u);
}
