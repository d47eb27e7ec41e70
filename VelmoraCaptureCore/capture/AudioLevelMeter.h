#pragma once

#include "VelmoraCaptureCore/capture/PCMBufferView.h"
#include "VelmoraCaptureCore/capture/UnfairLock.h"

namespace velmora {

/// One source's smoothed level, linear amplitude (full scale 1.0): it rises at once to a louder buffer
/// and falls back gently. The real-time callback feeds it; the source zeroes it while it refuses audio;
/// the live level display reads it. Every operation may run on any thread and none allocates.
class AudioLevelMeter final
{
public:
    /// Measures one buffer's RMS over all its channels and updates the level. A buffer without float
    /// data, without frames or without channels changes nothing.
    void ingest(const PCMBufferView &buffer);

    float value() const;
    /// Sets the level to 0, as when the source pauses or refuses a buffer.
    void reset();

private:
    mutable UnfairLock m_lock;
    float m_value = 0.0f;
};

} // namespace velmora
