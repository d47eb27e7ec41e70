/*
 * Reads nanosecond ticks from the monotonic clock, or from the boot-time clock that keeps counting
 * through suspend, and converts between ticks and seconds through a process-wide numer/denom time
 * base, 1/1 by default.
 */
#include "Platform/HostTime.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace velmora {

namespace {

// Packed numer/denom so that a conversion reads one consistent pair without a lock.
std::atomic<uint64_t> &packedBase()
{
    // numer sits in the high 32 bits and denom in the low, so {1, 1} packs to (1 << 32) | 1.
    static std::atomic<uint64_t> base { (uint64_t(1) << 32) | 1 };
    return base;
}

uint64_t read(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

} // namespace

uint64_t HostTime::now()
{
    return read(CLOCK_MONOTONIC);
}

uint64_t HostTime::continuousNow()
{
    return read(CLOCK_BOOTTIME);
}

HostTime::TimeBase HostTime::timeBase()
{
    const uint64_t packed = packedBase().load(std::memory_order_relaxed);
    return { uint32_t(packed >> 32), uint32_t(packed & 0xffffffffu) };
}

void HostTime::setTimeBase(TimeBase base)
{
    packedBase().store((uint64_t(base.numer) << 32) | base.denom, std::memory_order_relaxed);
}

void HostTime::resetTimeBase()
{
    setTimeBase({ 1, 1 });
}

double HostTime::seconds(uint64_t ticks)
{
    const TimeBase base = timeBase();
    if (base.denom == 0)
        return 0.0;
    return double(ticks) * double(base.numer) / double(base.denom) / 1'000'000'000.0;
}

uint64_t HostTime::ticks(double seconds)
{
    const TimeBase base = timeBase();
    // Zero numer and non-positive, NaN or infinite seconds answer 0; at base 1/1, 1.5 seconds
    // gives 1'500'000'000 ticks.
    if (base.numer == 0 || !(seconds > 0.0) || !std::isfinite(seconds))
        return 0;
    const double ticks = seconds * 1'000'000'000.0 * double(base.denom) / double(base.numer);
    return ticks >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(std::llround(ticks));
}

} // namespace velmora
