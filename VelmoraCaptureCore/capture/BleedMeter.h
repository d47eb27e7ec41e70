#pragma once

#include "VelmoraCaptureCore/capture/HugePageAllocator.h"
#include "VelmoraCaptureCore/model/MixResult.h"
#include "VelmoraCaptureCore/model/SourceKind.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

/// Measures, during a mix, how closely the microphone's loudness follows the system audio's while the
/// system audio is active: the Pearson correlation of the two 5 ms RMS envelopes at the best of thirteen
/// lags (±30 ms), over the windows where the system audio stands clearly above its own quiet level. A
/// high value means the microphone picked up what the computer played. Used by one mix on one thread.
class BleedMeter
{
public:
    /// Samples per envelope window: 5 ms at the mix rate (80 at 16 kHz).
    static int64_t windowFrames();

    /// Adds mono mix-rate samples to kind's envelope; windows run on across calls.
    void ingest(SourceKind kind, const float *samples, size_t count);
    /// Room for the envelope of a source expected to deliver frames samples, so that an hour's envelope
    /// is allocated once rather than grown by doubling.
    void reserve(SourceKind kind, int64_t frames);

    /// Absent without both sources, without a gate, or with too few active windows or pairs.
    std::optional<MixResult::Bleed> measure() const;

    /// 0.1 × p90 of values when the system audio is loud enough (p90 > 0.003) and dynamic enough
    /// (p90 ≥ 4 × p10); absent otherwise.
    static std::optional<double> gate(std::span<const double> values);
    /// The value at index round((count − 1) × p), held within the list; sorted must not be empty.
    static double percentile(std::span<const double> sorted, double p);

private:
    /// A window's sum of squares is kept in eight lanes (sample i of the window goes to lane i mod 8) and
    /// added up in a fixed order when the window completes: independent lanes are several times faster
    /// than one running sum, and a window's value still does not depend on how its samples were chunked.
    struct Envelope
    {
        std::vector<double, HugePageAllocator<double>> values;
        std::array<double, 8> sumsOfSquares {};
        int64_t frames = 0;
    };

    static void completeWindow(Envelope &envelope);
    /// The k-th smallest of values (0-based), which must not be negative; values are left as they are.
    static double nthSmallest(std::span<const double> values, size_t k);

    std::map<SourceKind, Envelope> m_envelopes;
};

} // namespace velmora
