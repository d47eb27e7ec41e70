#include "VelmoraCaptureCore/capture/BleedMeter.h"

#include "VelmoraCaptureCore/capture/AudioMixer.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double windowSeconds = 0.005;
// Fewer active windows (or pairs) than a second's worth say nothing about bleed.
constexpr size_t minimumWindows = 200;
constexpr int maximumLag = 6;

size_t percentileIndex(size_t count, double p)
{
    const auto last = int64_t(count) - 1;
    return size_t(std::clamp<int64_t>(std::llround(double(last) * p), 0, last));
}

} // namespace

int64_t BleedMeter::windowFrames()
{
    static const int64_t frames = std::llround(AudioMixer::targetFormat().sampleRate * windowSeconds);
    return frames;
}

void BleedMeter::ingest(SourceKind kind, const float *samples, size_t count)
{
    Envelope &envelope = m_envelopes[kind];
    const int64_t window = windowFrames();
    size_t index = 0;
    while (index < count) {
        const size_t take = std::min<size_t>(count - index, size_t(window - envelope.frames));
        double sum = envelope.sumOfSquares;
        for (size_t i = index; i < index + take; ++i)
            sum += double(samples[i]) * double(samples[i]);
        index += take;
        envelope.frames += int64_t(take);
        if (envelope.frames == window) {
            envelope.values.push_back(std::sqrt(sum / double(window)));
            envelope.sumOfSquares = 0.0;
            envelope.frames = 0;
        } else {
            envelope.sumOfSquares = sum;
        }
    }
}

void BleedMeter::reserve(SourceKind kind, int64_t frames)
{
    if (frames > 0)
        m_envelopes[kind].values.reserve(size_t(frames / windowFrames()) + 1);
}

double BleedMeter::percentile(const std::vector<double> &sorted, double p)
{
    return sorted[percentileIndex(sorted.size(), p)];
}

std::optional<double> BleedMeter::gate(const std::vector<double> &values)
{
    if (values.empty())
        return std::nullopt;
    // Only two ranks are needed; selecting them keeps a full sort out of an hour-long mix.
    std::vector<double> ranked = values;
    const auto rank = [&](double p) {
        const auto nth = ranked.begin() + ptrdiff_t(percentileIndex(ranked.size(), p));
        std::nth_element(ranked.begin(), nth, ranked.end());
        return *nth;
    };
    const double p90 = rank(0.9);
    const double p10 = rank(0.1);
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
    const std::vector<double> &sys = system->second.values;
    const std::vector<double> &mic = microphone->second.values;
    const std::optional<double> threshold = gate(sys);
    if (!threshold)
        return std::nullopt;
    const auto active = [&](size_t i) { return sys[i] > *threshold; };
    if (size_t(std::count_if(sys.begin(), sys.end(), [&](double v) { return v > *threshold; })) < minimumWindows)
        return std::nullopt;

    std::optional<MixResult::Bleed> best;
    for (int lag = -maximumLag; lag <= maximumLag; ++lag) {
        // The pairs (i, i + lag) that fall inside the microphone envelope.
        const int64_t first = std::max<int64_t>(0, -lag);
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
        if (n < minimumWindows)
            continue;
        const double meanSys = sumSys / double(n);
        const double meanMic = sumMic / double(n);
        double covariance = 0.0;
        double varianceSys = 0.0;
        double varianceMic = 0.0;
        for (int64_t i = first; i < end; ++i) {
            if (!active(size_t(i)))
                continue;
            const double ds = sys[size_t(i)] - meanSys;
            const double dm = mic[size_t(i + lag)] - meanMic;
            covariance += ds * dm;
            varianceSys += ds * ds;
            varianceMic += dm * dm;
        }
        if (!(varianceSys > 0.0) || !(varianceMic > 0.0))
            continue;
        const double r = covariance / std::sqrt(varianceMic * varianceSys);
        if (!best || r > best->correlation)
            best = MixResult::Bleed { r, double(n) * windowSeconds };
    }
    return best;
}

} // namespace velmora
