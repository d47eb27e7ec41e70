#pragma once

#include <cstdint>

namespace velmora {

/// The host clock the capture path stamps buffers with: CLOCK_MONOTONIC in nanoseconds, converted to
/// seconds through a time base (numerator / denominator). The time base is 1/1 on Linux; tests may
/// replace it to exercise other clocks.
class HostTime
{
public:
    struct TimeBase
    {
        uint32_t numer = 0;
        uint32_t denom = 0;
    };

    /// Host-clock ticks now (monotonic; stops while the computer sleeps).
    static uint64_t now();
    /// Nanoseconds on the continuous clock (CLOCK_BOOTTIME; counts through sleep).
    static uint64_t continuousNow();

    /// Ticks to seconds: 0.0 when the denominator is 0, else ticks * numer / denom / 1e9, in double.
    static double seconds(uint64_t ticks);
    /// Seconds to ticks, the inverse of seconds() (0 for a zero numerator or a negative value).
    static uint64_t ticks(double seconds);

    static TimeBase timeBase();
    static void setTimeBase(TimeBase base);
    /// Restores the platform's own time base.
    static void resetTimeBase();
};

} // namespace velmora
