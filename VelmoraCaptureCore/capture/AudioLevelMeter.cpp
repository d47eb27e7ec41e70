/*
 * Computes each buffer's RMS level and folds it into a smoothed value guarded by a lock, for the
 * live level display.
 */
#include "VelmoraCaptureCore/capture/AudioLevelMeter.h"

#include <cmath>
#include <mutex>

namespace velmora {

void AudioLevelMeter::ingest(const PCMBufferView &buffer)
{
    // Only float buffers with at least one frame and channel are measured, which also keeps the
    // division below from being by zero.
    if (!buffer.hasFloatData() || buffer.frameLength == 0 || buffer.channelCount == 0)
        return;
    const uint32_t channels = buffer.channelCount;
    const uint32_t frames = buffer.frameLength;
    const size_t stride = buffer.stride();
    float sum = 0.0f;
    for (uint32_t c = 0; c < channels; ++c) {
        // Interleaved data starts channel c at offset c; planar data has a plane per channel. Both
        // are stepped by stride().
        const float *samples = buffer.isInterleaved() ? buffer.interleavedSamples + c : buffer.planes[c];
        for (uint32_t i = 0; i < frames; ++i) {
            const float x = samples[size_t(i) * stride];
            sum += x * x;
        }
    }
    // Mean over every sample of every channel; for example, 480 frames of 2 channels divide the
    // sum by 960. The widening avoids overflow in the product.
    const float rms = std::sqrt(sum / float(uint64_t(frames) * channels));

    // Only the update holds the lock; the sum is computed outside it. For example, a level of 0.5
    // followed by a buffer of 0.1 falls to 0.85 × 0.5 + 0.15 × 0.1 = 0.44.
    std::lock_guard guard(m_lock);
    // Instant attack, slow release: a word shows at once, and the meter does not flicker between words.
    if (m_value < rms)
        m_value = rms;
    else
        m_value = 0.85f * m_value + 0.15f * rms;
}

float AudioLevelMeter::value() const
{
    std::lock_guard guard(m_lock);
    return m_value;
}

void AudioLevelMeter::reset()
{
    std::lock_guard guard(m_lock);
    m_value = 0.0f;
}

} // namespace velmora
