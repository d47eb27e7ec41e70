/*
 * Builds a 5 ms RMS loudness envelope for each source as samples arrive, then compares the
 * microphone's envelope with the system audio's. ingest() fills eight per-window lanes, and
 * completeWindow() turns each full window into one value; reserve() can size an envelope up front.
 * measure() gets a threshold from gate(), which uses the system envelope's 10th and 90th
 * percentiles found by nthSmallest() without sorting. It then keeps the windows above that
 * threshold and returns the highest Pearson correlation over every lag in range. Both sources must
 * have been ingested before measure() gives a result.
 */
#include "VelmoraCaptureCore/capture/BleedMeter.h"

#include "VelmoraCaptureCore/capture/AudioMixer.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora {

namespace {

constexpr double windowSeconds = 0.005;
// Fewer active windows (or pairs) than a second's worth say nothing about bleed.
constexpr size_t minimumWindows = 200;
// Counted in envelope windows, not samples; measure() tries every lag from -maximumLag to
// +maximumLag.
constexpr int maximumLag = 6;

// Rounds (count − 1) × p to the nearest index and clamps it into the list. For example, 10 values
// and p = 0.9 give 9 × 0.9 = 8.1, so index 8. Callers pass a non-empty count.
size_t percentileIndex(size_t count, double p)
{
    const auto last = int64_t(count) - 1;
    return size_t(std::clamp<int64_t>(std::llround(double(last) * p), 0, last));
}

} // namespace

int64_t BleedMeter::windowFrames()
{
    // A function-local static, so the rate is read on the first call only, and the same frame
    // count is used afterwards.
    static const int64_t frames = std::llround(AudioMixer::targetFormat().sampleRate * windowSeconds);
    return frames;
}

void BleedMeter::completeWindow(Envelope &envelope)
{
    const std::array<double, 8> &lanes = envelope.sumsOfSquares;
    // Pairwise sums in a fixed order, so a window's value is the same whichever ingest path filled
    // its lanes.
    const double sum
        = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    // Runs only on a complete window, so dividing by the window length is dividing by the frames
    // summed.
    envelope.values.push_back(std::sqrt(sum / double(windowFrames())));
    envelope.sumsOfSquares = {};
    envelope.frames = 0;
}

void BleedMeter::ingest(SourceKind kind, const float *samples, size_t count)
{
    Envelope &envelope = m_envelopes[kind];
    const auto window = size_t(windowFrames());
    size_t index = 0;
    while (index < count) {
        // The fast path needs three things: no partial window pending, a window length divisible
        // by eight so lanes line up with i mod 8, and a whole window left in this call. With
        // 80-sample windows, a 200-sample call takes two fast windows and then sends the last 40
        // samples through the per-sample branch. The next call finishes that window sample by
        // sample.
        if (envelope.frames == 0 && window % 8 == 0 && count - index >= window) {
            // A whole window at once, lane by lane.
            std::array<double, 8> lanes {};
            for (size_t i = 0; i < window; i += 8)
                for (size_t lane = 0; lane < 8; ++lane)
                    lanes[lane] += double(samples[index + i + lane]) * double(samples[index + i + lane]);
            envelope.sumsOfSquares = lanes;
            envelope.frames = int64_t(window);
            index += window;
        } else {
            const double sample = samples[index++];
            // frames mod 8 is the sample's position in its window mod 8, the same lane the fast
            // path gives it.
            envelope.sumsOfSquares[size_t(envelope.frames) % 8] += sample * sample;
            ++envelope.frames;
        }
        if (envelope.frames == int64_t(window))
            completeWindow(envelope);
    }
}

void BleedMeter::reserve(SourceKind kind, int64_t frames)
{
    // One value per complete window, plus one. An hour at 16 kHz (57,600,000 frames) reserves
    // 720,001 values; zero or negative frames reserve nothing.
    if (frames > 0)
        m_envelopes[kind].values.reserve(size_t(frames / windowFrames()) + 1);
}

double BleedMeter::percentile(std::span<const double> sorted, double p)
{
    return sorted[percentileIndex(sorted.size(), p)];
}

double BleedMeter::nthSmallest(std::span<const double> values, size_t k)
{
    // Non-negative doubles order like their bit patterns, so the k-th smallest can be found a byte at a
    // time by counting, without the copy a sort would need (megabytes for an hour's envelope).
    uint64_t prefix = 0;
    uint64_t known = 0;
    // Makes eight passes, most significant byte first. Each pass counts the next byte only among
    // values whose earlier bytes match the prefix so far, then walks the buckets, subtracting
    // counts until k falls inside one. For {0.25, 0.5, 1.0} with k = 1, all three share their top
    // byte. The second pass finds one value in each of three buckets, skips the lowest (k becomes
    // 0) and takes the middle, so the result is 0.5. k must be below values.size().
    for (int shift = 56; shift >= 0; shift -= 8) {
        std::array<size_t, 256> counts {};
        for (double value : values) {
            const auto bits = std::bit_cast<uint64_t>(value);
            if ((bits & known) == prefix)
                ++counts[(bits >> shift) & 0xff];
        }
        uint64_t digit = 0;
        while (k >= counts[digit]) {
            k -= counts[digit];
            ++digit;
        }
        prefix |= digit << shift;
        known |= uint64_t(0xff) << shift;
    }
    return std::bit_cast<double>(prefix);
}

std::optional<double> BleedMeter::gate(std::span<const double> values)
{
    if (values.empty())
        return std::nullopt;
    // The ranks percentile() would pick from a sorted copy.
    const double p90 = nthSmallest(values, percentileIndex(values.size(), 0.9));
    const double p10 = nthSmallest(values, percentileIndex(values.size(), 0.1));
    // With p90 = 0.05 and p10 = 0.01, 0.05 ≥ 0.04 passes and the threshold is 0.005. With p10 =
    // 0.02 the spread test fails.
    if (p90 > 0.003 && p90 >= 4.0 * p10)
        return 0.1 * p90;
    return std::nullopt;
}

std::optional<MixResult::Bleed> BleedMeter::measure() const
{
    const auto system = m_envelopes.find(SourceKind::systemAudio);
    const auto microphone = m_envelopes.find(SourceKind::microphone);
    if (system == m_envelopes.end() || microphone == m_envelopes.end())
        return std::nullopt;
    const std::span<const double> sys = system->second.values;
    const std::span<const double> mic = microphone->second.values;
    const std::optional<double> threshold = gate(sys);
    if (!threshold)
        return std::nullopt;
    const auto active = [&](size_t i) { return sys[i] > *threshold; };
    // Counts active windows over the whole system envelope before any lag is tried; 200 windows of
    // 5 ms make one second.
    if (size_t(std::count_if(sys.begin(), sys.end(), [&](double v) { return v > *threshold; })) < minimumWindows)
        return std::nullopt;

    std::optional<MixResult::Bleed> best;
    // A positive lag pairs system window i with microphone window i + lag, the microphone coming
    // later. The strict > below keeps the earliest lag on ties.
    for (int lag = -maximumLag; lag <= maximumLag; ++lag) {
        // The pairs (i, i + lag) that fall inside the microphone envelope.
        const int64_t first = std::max<int64_t>(0, -lag);
        // first and end keep i + lag inside the microphone envelope. For lag −3, i starts at 3;
        // for lag +3, i stops three short of the microphone's end.
        const int64_t end = std::min<int64_t>(int64_t(sys.size()), int64_t(mic.size()) - lag);
        size_t n = 0;
        double sumSys = 0.0;
        double sumMic = 0.0;
        for (int64_t i = first; i < end; ++i) {
            if (!active(size_t(i)))
                continue;
            ++n;
            sumSys += sys[size_t(i)];
            sumMic += mic[size_t(i + lag)];
        }
        // Trimming at the edges can drop active pairs, so one lag may fall short of the minimum
        // even though the overall count passed.
        if (n < minimumWindows)
            continue;
        const double meanSys = sumSys / double(n);
        const double meanMic = sumMic / double(n);
        double covariance = 0.0;
        double varianceSys = 0.0;
        double varianceMic = 0.0;
        // A second pass over the same pairs, using deviations from the means found above.
        for (int64_t i = first; i < end; ++i) {
            if (!active(size_t(i)))
                continue;
            const double ds = sys[size_t(i)] - meanSys;
            const double dm = mic[size_t(i + lag)] - meanMic;
            covariance += ds * dm;
            varianceSys += ds * ds;
            varianceMic += dm * dm;
        }
        // A flat envelope on either side gives no correlation; the negated test also skips a NaN
        // variance.
        if (!(varianceSys > 0.0) || !(varianceMic > 0.0))
            continue;
        const double r = covariance / std::sqrt(varianceMic * varianceSys);
        if (!best || r > best->correlation)
            best = MixResult::Bleed { r, double(n) * windowSeconds };
    }
    return best;
}

} // namespace velmora
