/*
 * Samples go into a circular float array, tracked by m_writeIndex and m_readIndex. Silences are
 * kept apart as (position, count) runs in a small circular list, where position is the running
 * total of samples written when the silence began. read walks both in order: when the oldest run's
 * position equals the samples read so far, it emits zeros; otherwise it copies audio up to that
 * run. Every method takes the lock, so the writer and the reader can call them from their own
 * threads.
 */
#include "VelmoraCaptureCore/capture/AudioRingBuffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>

namespace velmora {

AudioRingBuffer::AudioRingBuffer(int64_t capacity)
    : m_capacity(capacity)
    , m_storage(new float[size_t(std::max<int64_t>(capacity, 0))]())
{
    assert(capacity >= 0);
}

bool AudioRingBuffer::write(const float *samples, int64_t count)
{
    if (count < 1)
        return false;
    std::lock_guard guard(m_lock);
    // A write that does not fit is refused whole. For example, with capacity 8 and 6 filled, a
    // write of 3 is refused and adds 3 to m_dropped. A zero capacity refuses every write here, so
    // the modulo below never divides by zero.
    if (m_capacity - m_filled < count) {
        m_dropped += count;
        return false;
    }
    // The copy splits at the end of the array. With capacity 8, m_writeIndex 6 and count 5, it
    // copies 2 at the end, then 3 at the start, leaving m_writeIndex at 11 % 8 = 3.
    const int64_t first = std::min(m_capacity - m_writeIndex, count);
    std::memcpy(m_storage.get() + m_writeIndex, samples, size_t(first) * sizeof(float));
    if (first < count)
        std::memcpy(m_storage.get(), samples + first, size_t(count - first) * sizeof(float));
    m_writeIndex = (m_writeIndex + count) % m_capacity;
    m_filled += count;
    m_writtenTotal += count;
    return true;
}

bool AudioRingBuffer::writeSilence(int64_t count)
{
    if (count < 1)
        return false;
    std::lock_guard guard(m_lock);
    if (m_runCount > 0) {
        SilenceRun &last = m_runs[(m_firstRun + m_runCount - 1) % silenceRuns];
        // No audio was written since the last silence, so this silence extends it and uses no new
        // slot.
        if (last.at == m_writtenTotal) {
            last.count += count;
            return true;
        }
    }
    if (m_runCount == silenceRuns) {
        m_dropped += count;
        return false;
    }
    // The run is placed by the total written so far, not by an array index, so it keeps its place
    // however the array wraps.
    m_runs[(m_firstRun + m_runCount) % silenceRuns] = { m_writtenTotal, count };
    ++m_runCount;
    return true;
}

int64_t AudioRingBuffer::read(float *destination, int64_t maximum)
{
    std::lock_guard guard(m_lock);
    int64_t n = 0;
    while (n < maximum) {
        // The reader has reached the oldest silence's position, so zeros come before any further
        // audio.
        if (m_runCount > 0 && m_runs[m_firstRun].at == m_readTotal) {
            SilenceRun &run = m_runs[m_firstRun];
            const int64_t zeros = std::min(run.count, maximum - n);
            std::fill(destination + n, destination + n + zeros, 0.0f);
            n += zeros;
            run.count -= zeros;
            if (run.count == 0) {
                m_firstRun = (m_firstRun + 1) % silenceRuns;
                --m_runCount;
            }
            continue;
        }
        // Samples up to the next silence, if one waits.
        const int64_t before = m_runCount > 0 ? m_runs[m_firstRun].at - m_readTotal : m_filled;
        // Audio is copied only up to the next silence, so a silence lands exactly between the
        // samples written before and after it.
        const int64_t take = std::min({ before, m_filled, maximum - n });
        if (take <= 0)
            break;
        const int64_t first = std::min(take, m_capacity - m_readIndex);
        std::memcpy(destination + n, m_storage.get() + m_readIndex, size_t(first) * sizeof(float));
        if (first < take)
            std::memcpy(destination + n + first, m_storage.get(), size_t(take - first) * sizeof(float));
        m_readIndex = (m_readIndex + take) % m_capacity;
        m_filled -= take;
        m_readTotal += take;
        n += take;
    }
    return n;
}

int64_t AudioRingBuffer::dropped() const
{
    std::lock_guard guard(m_lock);
    return m_dropped;
}

int64_t AudioRingBuffer::filled() const
{
    std::lock_guard guard(m_lock);
    return m_filled;
}

int64_t AudioRingBuffer::pendingSilence() const
{
    std::lock_guard guard(m_lock);
    int64_t total = 0;
    for (int i = 0; i < m_runCount; ++i)
        total += m_runs[(m_firstRun + i) % silenceRuns].count;
    return total;
}

} // namespace velmora
