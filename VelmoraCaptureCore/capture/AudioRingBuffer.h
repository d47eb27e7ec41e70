#pragma once

#include "VelmoraCaptureCore/capture/UnfairLock.h"

#include <cstdint>
#include <memory>

namespace velmora {

/// The fixed-size sample queue between a source's real-time callback (one writer) and its capture
/// buffer's writer queue (one reader). It stores raw samples and knows nothing of frames; a write is
/// taken whole or refused and counted, so the reader never sees part of a buffer. Silence is kept as a
/// count at its place among the samples, so that however long a gap is, it never takes room from audio.
/// Nothing allocates after construction, and the lock is held only for the index arithmetic and at most
/// two block copies.
class AudioRingBuffer
{
public:
    /// capacity in samples; a negative one is a programming error.
    explicit AudioRingBuffer(int64_t capacity);
    AudioRingBuffer(const AudioRingBuffer &) = delete;
    AudioRingBuffer &operator=(const AudioRingBuffer &) = delete;

    int64_t capacity() const { return m_capacity; }

    /// Stores all count samples, or none when they do not fit (then counts them as dropped). A count
    /// below 1 is refused without counting.
    bool write(const float *samples, int64_t count);
    /// Queues count samples of silence after what was written so far, taking no room. Refused and counted
    /// as dropped only when more separate silences wait than the ring keeps track of; a count below 1
    /// is refused without counting.
    bool writeSilence(int64_t count);
    /// Moves up to maximum of the oldest samples into destination, silence as zeros; returns how many it
    /// moved.
    int64_t read(float *destination, int64_t maximum);

    /// Samples refused since construction.
    int64_t dropped() const;
    /// Samples written and not yet read, silence not included.
    int64_t filled() const;
    /// Samples of silence queued and not yet read.
    int64_t pendingSilence() const;

    /// Separate silences that may wait at once; one that follows another with no audio between joins it.
    static constexpr int silenceRuns = 64;

private:
    const int64_t m_capacity;
    const std::unique_ptr<float[]> m_storage;
    mutable UnfairLock m_lock;
    int64_t m_readIndex = 0;
    int64_t m_writeIndex = 0;
    int64_t m_filled = 0;
    int64_t m_dropped = 0;

    struct SilenceRun
    {
        /// Samples written before the run, counted from construction.
        int64_t at = 0;
        int64_t count = 0;
    };
    /// Samples written and read since construction.
    int64_t m_writtenTotal = 0;
    int64_t m_readTotal = 0;
    /// A fixed circular list of the silences not yet read, oldest first.
    SilenceRun m_runs[silenceRuns];
    int m_firstRun = 0;
    int m_runCount = 0;
};

} // namespace velmora
