#pragma once

#include <cstdint>

namespace velmora {

/// A borrowed view of one buffer of 32-bit float audio as a capture callback receives it: either
/// interleaved (one block of frames × channels samples) or planar (one block per channel). It owns
/// nothing; the samples belong to the caller for the duration of the call.
struct PCMBufferView
{
    /// Interleaved samples; null for a planar buffer.
    const float *interleavedSamples = nullptr;
    /// One pointer per channel; null for an interleaved buffer.
    const float *const *planes = nullptr;
    uint32_t channelCount = 0;
    uint32_t frameLength = 0;

    static PCMBufferView interleaved(const float *samples, uint32_t channels, uint32_t frames)
    {
        return { samples, nullptr, channels, frames };
    }
    static PCMBufferView planar(const float *const *planes, uint32_t channels, uint32_t frames)
    {
        return { nullptr, planes, channels, frames };
    }

    bool isInterleaved() const { return planes == nullptr; }
    /// Whether the view carries any samples to read at all.
    bool hasFloatData() const
    {
        if (interleavedSamples)
            return true;
        if (!planes || channelCount == 0)
            return false;
        for (uint32_t c = 0; c < channelCount; ++c)
            if (!planes[c])
                return false;
        return true;
    }
    /// Samples between two frames of one channel: the channel count when interleaved, 1 when planar.
    uint32_t stride() const { return isInterleaved() ? channelCount : 1; }
};

} // namespace velmora
