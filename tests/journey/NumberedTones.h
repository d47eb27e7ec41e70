#pragma once

#include <cmath>
#include <cstdint>

namespace velmora::test {

/// The two sides of a visit as the capture journeys play them: second n of each side is a tone of a
/// pitch of its own for three quarters of the second, then quiet, so that where each second of each side
/// landed can be read back from a mix of both. The clinician's pitches lie below the patient's.
struct NumberedTones
{
    static constexpr int rate = 48000;
    static constexpr double toneSeconds = 0.75;
    static constexpr double amplitude = 0.4;

    /// A long visit's seconds come round again after this many, so that every pitch stays well inside what
    /// a 16 kHz mix carries; a second is looked for after the one before it, so the two never meet.
    static constexpr int pitches = 200;

    static double frequency(bool clinician, int second)
    {
        return (clinician ? 400.0 : 3400.0) + 15.0 * (second % pitches);
    }

    static float sample(bool clinician, int64_t frame)
    {
        const int second = int(frame / rate);
        const int64_t within = frame % rate;
        if (within >= int64_t(toneSeconds * rate))
            return 0.0f;
        return float(amplitude * std::sin(2.0 * M_PI * frequency(clinician, second) * double(within) / rate));
    }
};

} // namespace velmora::test
