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
    if (m_capacity - m_filled < count) {
        m_dropped += count;
        return false;
    }
    const int64_t first = std::min(m_capacity - m_writeIndex, count);
    std::memcpy(m_storage.get() + m_writeIndex, samples, size_t(first) * sizeof(float));
    if (first < count)
        std::memcpy(m_storage.get(), samples + first, size_t(count - first) * sizeof(float));
    m_writeIndex = (m_writeIndex + count) % m_capacity;
    m_filled += count;
    return true;
}

int64_t AudioRingBuffer::read(float *destination, int64_t maximum)
{
    std::lock_guard guard(m_lock);
    const int64_t n = std::min(maximum, m_filled);
    if (n <= 0)
        return 0;
    const int64_t first = std::min(n, m_capacity - m_readIndex);
    std::memcpy(destination, m_storage.get() + m_readIndex, size_t(first) * sizeof(float));
    if (first < n)
        std::memcpy(destination + first, m_storage.get(), size_t(n - first) * sizeof(float));
    m_readIndex = (m_readIndex + n) % m_capacity;
    m_filled -= n;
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

} // namespace velmora
